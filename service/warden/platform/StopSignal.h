#pragma once
// The service's stop request: set by SIGINT, SIGTERM or a free lease, read by every thread.

namespace kirvo::platform {

/** Installs the handler of SIGINT and SIGTERM; it only sets the stop request. */
bool installStopHandler();

/** True once a stop was requested. Safe from any thread. */
bool stopRequested();

/** Sets the stop request (async-signal-safe). */
void requestStop();

/** Clears the stop request (for a service object run again in the same process, e.g. in tests). */
void clearStopRequest();

} // namespace kirvo::platform
