/*
 * Checks the two requested numbers, clamps the content size to the work area, then moves the
 * window's corner only as far as the new frame size forces.
 */
#include "shell/WindowSizing.h"

#include <algorithm>
#include <cmath>

namespace kirvo {

namespace {

std::optional<double> positiveFinite(const JsonValue& body, std::string_view key) {
    const JsonValue* member = body.find(key);
    const auto number = member ? member->number() : std::nullopt;
    if (!number || !std::isfinite(*number) || *number <= 0) return std::nullopt;
    return number;
}

} // namespace

std::optional<OverlayRect> boardPresetWindowFrame(const JsonValue& body, const MainWindowGeometry& g) {
    const auto width = positiveFinite(body, "width");
    const auto height = positiveFinite(body, "height");
    if (!width || !height) return std::nullopt;
    const OverlayRect& v = g.workArea;
    // Raised first, then lowered: a work area smaller than the minimum wins.
    const double largestWidth = std::max(v.width - g.decorationWidth, 1.0);
    // The floor of 1 keeps the limit positive even when the decorations alone fill the work area.
    const double largestHeight = std::max(v.height - g.decorationHeight, 1.0);
    const double contentWidth = std::min(std::max(*width, g.minContentWidth), largestWidth);
    const double contentHeight = std::min(std::max(*height, g.minContentHeight), largestHeight);
    OverlayRect frame;
    frame.width = contentWidth + g.decorationWidth;
    frame.height = contentHeight + g.decorationHeight;
    // In a work area from 0 to 1920, a 1000 wide frame at x 1200 moves to 920. If the frame is
    // wider than the area, the outer max holds it at the left edge.
    frame.x = std::max(v.x, std::min(g.frame.x, v.x + v.width - frame.width));
    frame.y = std::max(v.y, std::min(g.frame.y, v.y + v.height - frame.height));
    return frame;
}

} // namespace kirvo
