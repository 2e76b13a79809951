#pragma once
// The per-user folder of the overlay socket, shared by the overlay host and the plug-ins.

#include <string>

namespace kirvo::platform {

/** "/tmp/kirvo-overlay-" followed by the effective user id in decimal. */
std::string overlaySocketDirectory();

} // namespace kirvo::platform
