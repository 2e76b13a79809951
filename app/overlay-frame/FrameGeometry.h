#pragma once

// Points and window frames in GTK's screen coordinates: origin at the top left, y down.

namespace kirvo {

struct FramePoint {
    double x = 0;
    double y = 0;
    bool operator==(const FramePoint&) const = default;
};

/// A window's frame on the screen.
struct FrameRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const FrameRect&) const = default;
};

} // namespace kirvo
