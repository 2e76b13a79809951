// The room service as the crash test runs it: the shipped program with a short recovery interval.
//   kirvo-recovery-warden PRIVATE_DIR INTERVAL_MS

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "master_services/MasterProgrammeServices.h"
#include "warden/WardenService.h"
#include "warden/platform/StopSignal.h"

int main(int argc, char** argv) {
    using kirvo::WardenExit;
    const long interval = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 0;
    if (interval <= 0) {
        std::fputs("usage: kirvo-recovery-warden PRIVATE_DIR INTERVAL_MS\n", stderr);
        return static_cast<int>(WardenExit::Usage);
    }
    kirvo::WardenOptions options;
    options.privateDir = argv[1];
    options.recoveryInterval = std::chrono::milliseconds(interval);

    kirvo::WardenService service(std::make_unique<kirvo::MasterProgrammeServices>());
    const WardenExit started = service.start(options);
    if (started != WardenExit::Stopped) return static_cast<int>(started);
    kirvo::platform::installStopHandler();
    ::signal(SIGPIPE, SIG_IGN);
    service.loadRecovery();
    std::printf("AUTHORITY_READY %s\n", service.socketPath().c_str());
    std::fflush(stdout);
    return static_cast<int>(service.run());
}
