#pragma once

// The overlay host's platform on GTK 3, WebKitGTK 4.1 and X11: the main loop's one FIFO and its
// timers, the screens, and the transparent panel with its web view. Rectangles cross this
// boundary in bottom-left coordinates, converted through the primary monitor. Main thread only,
// except post.

#include "host/OverlayHostPorts.h"

#include <functional>
#include <memory>
#include <string>

namespace kirvo::overlay {

class GtkOverlayHostPlatform;

struct GtkPanelEvents {
    std::function<void()> pageLoaded; // the page's first finished load
};

// page: the file URL of the page, the only one the web view may load.
std::shared_ptr<GtkOverlayHostPlatform> makeGtkOverlayHostPlatform(std::string page, GtkPanelEvents events);

class GtkOverlayHostPlatform : public OverlayHostPlatform {
public:
    static constexpr const char* kTitle = "KIRVO Meter \u00b7 External Overlay";
};

} // namespace kirvo::overlay
