// The room service as the recovery tests run it: the shipped program with a short recovery
// interval and, optionally, image decoding made slow by a pause after each decode.
//   kirvo-recovery-warden PRIVATE_DIR INTERVAL_MS [DECODE_PAUSE_MS]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "master_services/MasterProgrammeServices.h"
#include "warden/WardenRun.h"

int main(int argc, char** argv) {
    const long interval = argc == 3 || argc == 4 ? std::strtol(argv[2], nullptr, 10) : 0;
    const long pause = argc == 4 ? std::strtol(argv[3], nullptr, 10) : 0;
    if (interval <= 0 || pause < 0) {
        std::fputs("usage: kirvo-recovery-warden PRIVATE_DIR INTERVAL_MS [DECODE_PAUSE_MS]\n", stderr);
        return static_cast<int>(kirvo::WardenExit::Usage);
    }
    kirvo::WardenOptions options;
    options.privateDir = argv[1];
    options.recoveryInterval = std::chrono::milliseconds(interval);
    auto services = std::make_unique<kirvo::MasterProgrammeServices>();
    if (pause > 0) services->slowDecode = [pause] { std::this_thread::sleep_for(std::chrono::milliseconds(pause)); };
    return static_cast<int>(kirvo::runWarden(options, std::move(services)));
}
