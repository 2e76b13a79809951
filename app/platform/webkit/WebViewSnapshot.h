#pragma once

// A PNG image of what a web view shows. Main thread only.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kirvo {

/// Takes the visible region of view; done runs later on the main thread with the PNG bytes, or
/// nothing when the snapshot or its encoding failed. A null view answers nothing at once.
void snapshotWebViewPng(WebKitWebView* view, std::function<void(std::optional<std::vector<std::uint8_t>>)> done);

} // namespace kirvo
