#include "warden/WardenRun.h"

#include <signal.h>

#include <cstdio>

#include "warden/platform/StopSignal.h"

namespace kirvo {

WardenExit runWarden(const WardenOptions& options, std::unique_ptr<ProgrammeServices> services) {
    WardenService service(std::move(services));
    const WardenExit started = service.start(options);
    if (started != WardenExit::Stopped) return started;
    platform::installStopHandler();
    // Every socket send already suppresses the signal; a launcher that closed our standard output
    // must not kill the service with the ready line either.
    ::signal(SIGPIPE, SIG_IGN);
    service.loadRecovery();
    std::printf("AUTHORITY_READY %s\n", service.socketPath().c_str());
    std::fflush(stdout);
    return service.run();
}

} // namespace kirvo
