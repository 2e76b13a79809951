#pragma once

// The peer's windows through XCB on a connection of its own (used on the video queue only):
// errors come back per request, so a window that vanishes mid-query is only skipped and GDK's
// Xlib error handler is never involved.

#include "host/ExternalOverlayVideoWindow.h"

#include <cstdint>
#include <optional>
#include <vector>

struct xcb_connection_t;

namespace kirvo::overlay {

class X11VideoQuery {
public:
    static constexpr std::size_t maximumWindows = 24;

    // primaryLeft, primaryTop: the primary monitor's origin in root coordinates.
    X11VideoQuery(int primaryLeft, int primaryTop) : left_(primaryLeft), top_(primaryTop) {}
    ~X11VideoQuery();
    X11VideoQuery(const X11VideoQuery&) = delete;
    X11VideoQuery& operator=(const X11VideoQuery&) = delete;

    // The peer's top-level windows whose titles name a video window; nothing when no display
    // opens or the connection broke.
    std::optional<std::vector<ExternalOverlayVideoWindow>> windows(std::int32_t pid);

private:
    bool connect();

    int left_, top_;
    xcb_connection_t* connection_ = nullptr;
};

} // namespace kirvo::overlay
