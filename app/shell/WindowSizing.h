#pragma once

// "boardPresetWindowSize": the main window's frame for the content size a Board preset asks for,
// within what the monitor's work area can show. All coordinates are GTK's (origin top left,
// y down); the content is the page's web view.

#include "platform/WindowServices.h"
#include "json/JsonValue.h"

#include <optional>

namespace kirvo {

/// The new frame for body's "width" and "height" (content size in pixels), or nothing when either
/// is missing, not a number (booleans included), not finite or not above 0.
///
/// Content size: each dimension raised to the smallest content size, then lowered to the largest
/// (the work area less the decorations). Frame: the content plus the decorations. Place: the
/// top-left corner stays where it can, x = max(V.x, min(current x, V.right − frame width)) and
/// y = max(V.y, min(current y, V.bottom − frame height)), so the window never leaves the work
/// area V at the top or the left.
std::optional<OverlayRect> boardPresetWindowFrame(const JsonValue& body, const MainWindowGeometry& geometry);

} // namespace kirvo
