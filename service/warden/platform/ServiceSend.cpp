/*
 * Ties the shared whole-text send to the process-wide stop flag.
 */
#include "warden/platform/ServiceSend.h"

#include "warden/platform/StopSignal.h"

namespace kirvo::platform {

bool sendAll(int fd, std::string_view text) {
    return sendWhole(fd, text, &stopRequested);
}

} // namespace kirvo::platform
