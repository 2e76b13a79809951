/*
 * Turns the panel's stored percentages into a screen rectangle and takes new percentages from a
 * JSON body.
 */
#include "shell/OverlayGeometry.h"

#include <algorithm>
#include <cmath>

namespace kirvo {

namespace {

double placeFraction(double percent) noexcept {
    if (percent <= 0) return 0;
    if (percent > 100) return 1;
    return percent / 100;
}

double sizeFraction(double percent) noexcept {
    if (percent <= 5) return 0.05;
    if (percent > 100) return 1;
    return percent / 100;
}

} // namespace

OverlayRect overlayFrameRect(const OverlayScene& scene, const OverlayRect& area) noexcept {
    OverlayRect rect;
    // In an area 1000 wide, width 30 gives 300, while width 5 gives 50 and is raised to 120. The
    // minimum also wins in an area narrower than itself.
    rect.width = std::max(sizeFraction(scene.width) * area.width, kMinOverlayWidth);
    rect.height = std::max(sizeFraction(scene.height) * area.height, kMinOverlayHeight);
    // The panel's own size is not subtracted: left 62 with width 30 ends at 92 percent, and left
    // 100 starts at the area's right edge.
    rect.x = area.x + area.width * placeFraction(scene.left);
    rect.y = area.y + area.height * placeFraction(scene.top);
    return rect;
}

void storeSceneMembers(OverlayScene& scene, const JsonValue& body) noexcept {
    const auto store = [&body](const char* key, double& into) {
        const JsonValue* member = body.find(key);
        if (!member) return;
        // A NaN would pass both comparisons of the fraction functions and end up in the rectangle,
        // so it must not be stored.
        if (const auto number = member->number(); number && std::isfinite(*number)) into = *number;
    };
    store("left", scene.left);
    store("top", scene.top);
    store("width", scene.width);
    store("height", scene.height);
}

} // namespace kirvo
