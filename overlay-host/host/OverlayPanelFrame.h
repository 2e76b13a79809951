#pragma once

// Where the overlay panel goes at launch: the default frame in the bottom-right corner of the
// main screen's visible area, or the saved manual frame pulled onto a screen. Rectangles use a
// bottom-left origin, as the saved frame does; the GTK layer converts them at its boundary.

#include <optional>
#include <vector>

namespace kirvo::overlay {

struct OverlayRect {
    double x = 0, y = 0, width = 0, height = 0;

    double maxX() const noexcept { return x + width; }
    double maxY() const noexcept { return y + height; }
    // True when the two share an area (an empty rectangle meets nothing).
    bool intersects(const OverlayRect& other) const noexcept;
    bool operator==(const OverlayRect&) const = default;
};

// The area used when no screen is known.
inline constexpr OverlayRect kNoScreenArea{0, 0, 1024, 768};
// Smallest restored panel, and the default panel's minimum and margin.
inline constexpr double kMinimumPanelWidth = 160, kMinimumPanelHeight = 120;
inline constexpr double kDefaultMinimumWidth = 320, kDefaultMinimumHeight = 180, kDefaultMargin = 24;

// 30 % of the visible area each way (at least 320 × 180, at most the area), 24 points in from its
// right and bottom edges.
OverlayRect defaultPanelFrame(const OverlayRect& visible);

// The launch frame: screens are the visible frames, the main screen first (none: kNoScreenArea).
// A saved list counts only with exactly four finite values and a positive width and height; it is
// sized up to 160 × 120 and into the first screen it meets (else the main one), and moved inside.
OverlayRect launchPanelFrame(const std::optional<std::vector<double>>& saved, const std::vector<OverlayRect>& screens);

} // namespace kirvo::overlay
