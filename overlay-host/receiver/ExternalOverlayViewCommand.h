#pragma once

// One view command of a connection: its serial and the view it is addressed to. The receiver
// keeps the newest per action; the host hands them to its page as JSON objects.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kirvo::overlay {

struct ExternalOverlayViewCommand {
    static constexpr std::size_t maximumViewBytes = 64;

    std::string serial; // canonical decimal, at least 1
    std::string view;   // 1 to 64 bytes of UTF-8, opaque here

    // {"serial":…,"view":…}, in that order.
    std::string encode() const;
    // A JSON object with those two strings, each valid; nothing otherwise.
    static std::optional<ExternalOverlayViewCommand> decode(std::string_view json);

    bool operator==(const ExternalOverlayViewCommand&) const = default;
};

// The newest command of each action, by action name.
using ExternalOverlayViewActions = std::map<std::string, ExternalOverlayViewCommand, std::less<>>;

inline constexpr std::array<std::string_view, 7> kViewActionNames{
    "resetRtaMax",           "resetSpectrogramHistory", "clearLoudnessClock", "resetGoniometerHistory",
    "clearVectorscopeTrace", "resetCorrelationHistory", "clearMeterReadings",
};

inline bool isViewActionName(std::string_view name) noexcept {
    for (std::string_view known : kViewActionNames)
        if (known == name) return true;
    return false;
}

} // namespace kirvo::overlay
