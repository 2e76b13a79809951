#pragma once

// What a press on an overlay frame view does, without any toolkit: the frame view covers a
// borderless panel; a press on the grip in its top-right corner resizes the panel, a press
// anywhere else moves it. Coordinates are GTK's: origin at the top left, y down; points inside
// the view for presses, screen points for the pointer while dragging.
//
// Resizing keeps the panel's lower-left corner where it is, so the grip follows the pointer:
// width += dx, height −= dy, each at least 160 × 120, and the top edge moves by whatever the
// height lost or gained. One object per view; main thread only.

#include "overlay-frame/FrameGeometry.h"

#include <functional>
#include <optional>

namespace kirvo {

struct OverlayFrameLook {
    static constexpr double kRed = 90.0 / 255, kGreen = 200.0 / 255, kBlue = 250.0 / 255;
    static constexpr double kBorderAlpha = 0.9;
    static constexpr double kGripAlpha = 0.55;
    static constexpr double kBorderWidth = 1;
    /// The grip square: 12 × 12, 4 points from the top and right edges.
    static constexpr double kGripSize = 12;
    static constexpr double kGripInset = 4;
    /// Presses within 20 × 20 of the top-right corner land on the grip.
    static constexpr double kGripHitSize = 20;
    static constexpr double kMinWidth = 160;
    static constexpr double kMinHeight = 120;
};

class OverlayFrameGesture {
public:
    enum class Mode { idle = 0, moving = 1, resizing = 2 };

    /// Called once per press on the grip, before any movement (the owner may put the window
    /// back to a size and place of its own); may be empty.
    std::function<void()> onResize;

    /// Whether a point of a view of width viewWidth lies in the grip's hit area.
    static bool onGrip(FramePoint inView, double viewWidth) noexcept;

    /// A press at inView (screen point atScreen): on the grip the mode becomes resizing and
    /// onResize runs, else moving. Answers the mode.
    Mode press(FramePoint inView, double viewWidth, FramePoint atScreen);
    /// The window's frame when the resize drag starts (after onResize); only while resizing.
    void beginResize(const FrameRect& window) noexcept;
    /// The pointer moved to atScreen: while resizing, the window's new frame; else nothing.
    std::optional<FrameRect> drag(FramePoint atScreen) noexcept;
    /// The window's own move loop ended, or the button was released.
    void release() noexcept { mode_ = Mode::idle; }

    Mode mode() const noexcept { return mode_; }

private:
    Mode mode_ = Mode::idle;
    FramePoint last_{};
    FrameRect window_{};
};

/// The frame of window after the grip moved by (dx, dy): lower-left corner fixed, width + dx and
/// height − dy, at least 160 × 120.
FrameRect resizedFrame(const FrameRect& window, double dx, double dy) noexcept;

} // namespace kirvo
