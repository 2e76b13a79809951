/*
 * Computes the panel's launch rectangle from its arguments alone. launchPanelFrame first decides
 * whether the saved list is usable and falls back to defaultPanelFrame if not. Otherwise it picks
 * a reference screen, fits the size to it and only then the position, which depends on the fitted
 * size.
 */
#include "host/OverlayPanelFrame.h"

#include <algorithm>
#include <cmath>

namespace kirvo::overlay {

// The comparisons are strict, so rectangles that only touch along an edge do not meet.
bool OverlayRect::intersects(const OverlayRect& o) const noexcept {
    return width > 0 && height > 0 && o.width > 0 && o.height > 0 && x < o.maxX() && o.x < maxX() && y < o.maxY() &&
           o.y < maxY();
}

OverlayRect defaultPanelFrame(const OverlayRect& visible) {
    // The outer min lets a small screen win over the minimum: widths of 1920, 800 and 300 give
    // 576, 320 and 300.
    const double width = std::min(std::max(0.3 * visible.width, kDefaultMinimumWidth), visible.width);
    const double height = std::min(std::max(0.3 * visible.height, kDefaultMinimumHeight), visible.height);
    return {visible.maxX() - width - kDefaultMargin, visible.y + kDefaultMargin, width, height};
}

OverlayRect launchPanelFrame(const std::optional<std::vector<double>>& saved, const std::vector<OverlayRect>& screens) {
    const OverlayRect main = screens.empty() ? kNoScreenArea : screens.front();
    const bool usable = saved && saved->size() == 4 &&
                        std::all_of(saved->begin(), saved->end(), [](double v) { return std::isfinite(v); }) &&
                        (*saved)[2] > 0 && (*saved)[3] > 0;
    if (!usable) return defaultPanelFrame(main);
    const OverlayRect wanted{(*saved)[0], (*saved)[1], (*saved)[2], (*saved)[3]};
    OverlayRect reference = main;
    for (const OverlayRect& screen : screens) {
        if (screen.intersects(wanted)) {
            reference = screen;
            break;
        }
    }
    const double width = std::min(std::max(wanted.width, kMinimumPanelWidth), reference.width);
    const double height = std::min(std::max(wanted.height, kMinimumPanelHeight), reference.height);
    // On a screen from 0 to 1920, a saved x of 1900 with width 400 becomes min(1520, 1900) = 1520.
    return {std::min(reference.maxX() - width, std::max(reference.x, wanted.x)),
            std::min(reference.maxY() - height, std::max(reference.y, wanted.y)), width, height};
}

} // namespace kirvo::overlay
