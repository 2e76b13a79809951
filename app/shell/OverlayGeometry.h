#pragma once

// Where the overlay panel sits. The page keeps the panel's place as percentages of the visible
// area of the screen (without panels and docks); the rectangle is computed from them whenever it
// is needed. All rectangles are in GTK's screen coordinates: origin at the top left, y down.

#include "overlay-frame/FrameGeometry.h"
#include "json/JsonValue.h"

namespace kirvo {

using OverlayRect = FrameRect;

/// The panel's place in percent of the visible area: "top" runs down from the area's top edge to
/// the panel's top edge. Out-of-range values are kept as they are and limited only when the
/// rectangle is computed.
struct OverlayScene {
    double left = 62;
    double top = 62;
    double width = 30;
    double height = 30;
    bool operator==(const OverlayScene&) const = default;
};

/// The visible area used when there is no screen at all.
inline constexpr OverlayRect kNoScreenArea{0, 0, 640, 360};
inline constexpr double kMinOverlayWidth = 120;
inline constexpr double kMinOverlayHeight = 90;

/// The panel's rectangle in area: left and top fractions 0 for values ≤ 0, 1 above 100, else
/// value / 100; width and height fractions 0.05 for values ≤ 5, 1 above 100, else value / 100;
/// size max(fraction × area size, 120 × 90); x = area.x + area.width × left fraction,
/// y = area.y + area.height × top fraction.
OverlayRect overlayFrameRect(const OverlayScene& scene, const OverlayRect& area) noexcept;

/// Stores each of "left", "top", "width", "height" of body that is a finite number into scene;
/// the other members keep their value.
void storeSceneMembers(OverlayScene& scene, const JsonValue& body) noexcept;

} // namespace kirvo
