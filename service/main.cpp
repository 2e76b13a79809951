// room-warden: the per-user room authority service.
//   room-warden PRIVATE_DIR [--managed]

#include <signal.h>

#include <cstdio>
#include <cstring>

#include "master_services/MasterProgrammeServices.h"
#include "warden/WardenService.h"
#include "warden/platform/StopSignal.h"

int main(int argc, char** argv) {
    using kirvo::WardenExit;
    const bool argumentsOk = (argc == 2) || (argc == 3 && std::strcmp(argv[2], "--managed") == 0);
    if (!argumentsOk) {
        std::fputs("usage: room-warden PRIVATE_DIR [--managed]\n", stderr);
        return static_cast<int>(WardenExit::Usage);
    }
    kirvo::WardenOptions options;
    options.privateDir = argv[1];
    options.managed = argc == 3;

    kirvo::WardenService service(std::make_unique<kirvo::MasterProgrammeServices>());
    const WardenExit started = service.start(options);
    if (started != WardenExit::Stopped) return static_cast<int>(started);
    kirvo::platform::installStopHandler();
    // Every socket send already suppresses the signal; a launcher that closed our standard output
    // must not kill the service with the ready line either.
    ::signal(SIGPIPE, SIG_IGN);
    service.loadRecovery();
    std::printf("AUTHORITY_READY %s\n", service.socketPath().c_str());
    std::fflush(stdout);
    return static_cast<int>(service.run());
}
