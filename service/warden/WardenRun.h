#pragma once
// The service process from its parsed command line to its exit: start, stop handler, recovery
// load, ready line, accept loop.

#include <memory>

#include "warden/ProgrammeServices.h"
#include "warden/WardenService.h"

namespace kirvo {

/** Starts the service on `options` with `services`, prints "AUTHORITY_READY <socket>" once it
    listens and runs it until it stops; the exit status (a start failure's, or Stopped). */
WardenExit runWarden(const WardenOptions& options, std::unique_ptr<ProgrammeServices> services);

} // namespace kirvo
