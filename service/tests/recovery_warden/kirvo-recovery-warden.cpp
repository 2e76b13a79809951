// The room service as the crash test runs it: the shipped program with a short recovery interval.
//   kirvo-recovery-warden PRIVATE_DIR INTERVAL_MS

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "master_services/MasterProgrammeServices.h"
#include "warden/WardenRun.h"

int main(int argc, char** argv) {
    const long interval = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 0;
    if (interval <= 0) {
        std::fputs("usage: kirvo-recovery-warden PRIVATE_DIR INTERVAL_MS\n", stderr);
        return static_cast<int>(kirvo::WardenExit::Usage);
    }
    kirvo::WardenOptions options;
    options.privateDir = argv[1];
    options.recoveryInterval = std::chrono::milliseconds(interval);
    return static_cast<int>(kirvo::runWarden(options, std::make_unique<kirvo::MasterProgrammeServices>()));
}
