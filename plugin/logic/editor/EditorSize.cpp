/*
 * Keeps editor sizes within fixed limits, for integer sizes and for optional doubles that may be
 * absent or unusable.
 */
#include "logic/editor/EditorSize.h"

#include <algorithm>
#include <cmath>

namespace kirvo::editor {

namespace {

bool usable(std::optional<double> v) {
    return v.has_value() && std::isfinite(*v) && *v > 0.0;
}

// Both limits apply before the cast, as converting a double outside the range of int is undefined.
// A width of 1e12 becomes 8000, and 6000.5 rounds to 6000. NaN must be filtered out beforehand.
int fitted(double v, int minimum, int maximum) {
    if (v < minimum) return minimum;
    // nearbyint rounds ties to even in the default rounding mode, which nothing here changes.
    return static_cast<int>(std::nearbyint(std::fmin(v, static_cast<double>(maximum))));
}

} // namespace

EditorSize clampEditorSize(EditorSize size) {
    return {std::clamp(size.width, kEditorMinWidth, kEditorMaxWidth),
            std::clamp(size.height, kEditorMinHeight, kEditorMaxHeight)};
}

std::optional<EditorSize> presetEditorSize(std::optional<double> width, std::optional<double> height) {
    if (!usable(width) || !usable(height)) return std::nullopt;
    return EditorSize{fitted(*width, kEditorMinWidth, kEditorMaxWidth),
                      fitted(*height, kEditorMinHeight, kEditorMaxHeight)};
}

} // namespace kirvo::editor
