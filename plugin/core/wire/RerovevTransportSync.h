#pragma once

// The room's transport-sync mode, parsed the same way by both plug-ins and room-warden.

#include <cstdint>
#include <string_view>

namespace kirvo {

class RerovevTransportSync {
public:
    enum class Mode : std::int32_t {
        Continuous = 0, // "continuous"
        Pause = 1,      // "pause" (a room where nothing was set)
        PauseReset = 2, // "pause-reset"
    };

    static constexpr std::string_view kContinuous = "continuous";
    static constexpr std::string_view kPause = "pause";
    static constexpr std::string_view kPauseReset = "pause-reset";

    // True and mode set for exactly "continuous", "pause" or "pause-reset"; false and
    // mode unchanged for anything else (case and surrounding blanks count).
    static bool parse(std::string_view text, Mode& mode) noexcept;

    // The text form of a mode ("pause" for a value outside the enumeration).
    static std::string_view text(Mode mode) noexcept;
};

} // namespace kirvo
