#pragma once

// The peer's video window for follow mode: which window titles name one, and which of the peer's
// windows the panel lies over.

#include "host/OverlayPanelFrame.h"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kirvo::overlay {

struct ExternalOverlayVideoWindow {
    static constexpr std::array<std::string_view, 4> windowTitles{"video", "video window", "movie", "movie window"};
    static constexpr double minimumWidth = 160, minimumHeight = 120;

    std::string title;  // as the window reports it
    OverlayRect bounds; // top-left origin at the primary screen's top-left, y growing downwards
    bool minimized = false;

    // Folded without a locale (case and diacritics), trimmed: one of windowTitles, alone or
    // followed by ":".
    static bool matches(std::string_view title);

    // The largest matching window that is shown, finite and at least 160 × 120 (the earliest on a
    // tie), in bottom-left coordinates; nothing when none is.
    static std::optional<OverlayRect> select(std::span<const ExternalOverlayVideoWindow> windows, double primaryHeight);
};

} // namespace kirvo::overlay
