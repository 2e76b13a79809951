#pragma once

#include <cstdint>

namespace kirvo {

/// A window of the workstation's timeline that a heal confines a programme to: frames
/// firstFrame ≤ frame < endFrame, counted in project timecode or, with `nativeClock`, in frames of
/// the host's native clock.
struct ProgrammeHealWindow {
    std::uint64_t firstFrame = 0;
    std::uint64_t endFrame = 0;
    std::uint32_t base = 0;   ///< frame rate in frames per second
    bool pulldown = false;    ///< the rate is base / 1.001
    bool drop = false;        ///< drop-frame timecode (ignored for native-clock windows)
    bool nativeClock = false; ///< frames of the host's native clock instead of project timecode

    friend bool operator==(const ProgrammeHealWindow&, const ProgrammeHealWindow&) = default;
};

/// Wire keys of the window's fields.
inline constexpr const char* kHealWindowKeyFirstFrame = "firstFrame";
inline constexpr const char* kHealWindowKeyEndFrame = "endFrame";
inline constexpr const char* kHealWindowKeyBase = "base";
inline constexpr const char* kHealWindowKeyPulldown = "pulldown";
inline constexpr const char* kHealWindowKeyDrop = "drop";
inline constexpr const char* kHealWindowKeyNativeClock = "nativeClock";

/// Native-clock windows: base 1..255, endFrame ≥ firstFrame (an empty window is valid), and endFrame
/// below 100 hours of frames at the rate rounded to single precision (360,000 frames when that rate is
/// below 1, else round(min(rate, 120)) × 360,000).
/// Timecode windows: firstFrame < endFrame; base 24, 25, 30, 50 or 60; pulldown only at 24, 30, 60;
/// drop only at 30 and 60.
bool validProgrammeHealWindow(const ProgrammeHealWindow& window) noexcept;

/// The window's frame rate rounded to single precision (base, or base / 1.001 with pulldown).
float programmeHealWindowRate(const ProgrammeHealWindow& window) noexcept;

} // namespace kirvo
