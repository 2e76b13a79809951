/*
 * Turns pointer presses and drags into window frames. A press on the top right grip starts
 * resizing, any other starts moving; while resizing, each drag applies its step since last_ to
 * window_, so beginResize must supply the starting frame before the first drag.
 */
#include "overlay-frame/OverlayFrameGesture.h"

#include <algorithm>

namespace kirvo {

bool OverlayFrameGesture::onGrip(FramePoint inView, double viewWidth) noexcept {
    using L = OverlayFrameLook;
    return inView.x >= viewWidth - L::kGripHitSize && inView.x <= viewWidth && inView.y >= 0 &&
           inView.y <= L::kGripHitSize;
}

OverlayFrameGesture::Mode OverlayFrameGesture::press(FramePoint inView, double viewWidth, FramePoint atScreen) {
    last_ = atScreen;
    if (!onGrip(inView, viewWidth)) return mode_ = Mode::moving;
    mode_ = Mode::resizing;
    if (onResize) onResize();
    return mode_;
}

void OverlayFrameGesture::beginResize(const FrameRect& window) noexcept {
    window_ = window;
}

std::optional<FrameRect> OverlayFrameGesture::drag(FramePoint atScreen) noexcept {
    if (mode_ != Mode::resizing) return std::nullopt;
    const double dx = atScreen.x - last_.x;
    const double dy = atScreen.y - last_.y;
    last_ = atScreen;
    window_ = resizedFrame(window_, dx, dy);
    return window_;
}

FrameRect resizedFrame(const FrameRect& window, double dx, double dy) noexcept {
    using L = OverlayFrameLook;
    FrameRect out = window;
    out.width = std::max(window.width + dx, L::kMinWidth);
    // Upward movement is a negative dy and grows the height: y 100, height 50 and dy -10 give
    // height 60 and y 90, provided the minimum is no more than 60.
    out.height = std::max(window.height - dy, L::kMinHeight);
    out.y = window.y + window.height - out.height; // the bottom edge stays
    return out;
}

} // namespace kirvo
