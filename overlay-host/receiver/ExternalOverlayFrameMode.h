#pragma once

// The panel modes a connection may ask for with a FRAME line, and that the host applies.

#include <array>
#include <optional>
#include <string_view>

namespace kirvo::overlay {

enum class ExternalOverlayFrameMode { manual, locked, follow };

inline constexpr std::array<std::string_view, 3> kFrameModeNames{"manual", "locked", "follow"};

constexpr std::string_view rawValue(ExternalOverlayFrameMode mode) noexcept {
    return kFrameModeNames[static_cast<std::size_t>(mode)];
}

// Exactly one of the raw values, case-sensitive, nothing added; else nothing.
constexpr std::optional<ExternalOverlayFrameMode> frameModeFromText(std::string_view text) noexcept {
    for (std::size_t k = 0; k < kFrameModeNames.size(); ++k)
        if (kFrameModeNames[k] == text) return static_cast<ExternalOverlayFrameMode>(k);
    return std::nullopt;
}

} // namespace kirvo::overlay
