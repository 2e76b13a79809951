#pragma once
// The service's whole sends: the shared socket send, given up as soon as the service is asked to stop.

#include <string_view>

#include "unix/UnixSocket.h"

namespace kirvo::platform {

/** Sends the whole text (see `sendWhole`); a stop request ends the send between chunks. */
bool sendAll(int fd, std::string_view text);

} // namespace kirvo::platform
