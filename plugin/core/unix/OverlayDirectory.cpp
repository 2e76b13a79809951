/*
 * Only builds the path; it neither creates nor checks the folder.
 */
#include "unix/OverlayDirectory.h"

#include <unistd.h>

namespace kirvo::platform {

std::string overlaySocketDirectory() {
    return "/tmp/kirvo-overlay-" + std::to_string(static_cast<unsigned>(::geteuid()));
}

} // namespace kirvo::platform
