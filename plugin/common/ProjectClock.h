#pragma once

#include <cstdint>

namespace kirvo::plugin {

/// The project frame rate the host reports outside its play head (the timer reads it, the audio
/// thread takes it as a fallback). An invalid reading has every field zero.
struct ProjectClockReading {
    bool valid = false;
    std::uint32_t frameRateBase = 0;
    bool frameRatePulldown = false;
    bool frameRateDrop = false;
};

/// The reading for a project frame rate and time offset as REAPER reports them: valid only for a
/// finite rate of 23 … 61 that rounds to 24, 25, 30, 50 or 60 and lies within 0.001 of that base
/// (times 1000/1001 with pulldown), with pulldown only on 24, 30, 60, drop only on 30, 60, and a
/// finite offset.
ProjectClockReading projectClockFrom(double rate, bool drop, double offset) noexcept;

/// REAPER's VST3 host extension interface id, as four 32-bit words.
inline constexpr std::uint32_t kReaperHostApplicationId[4] = {0x79655E36u, 0x77EE4267u, 0xA573FEF7u, 0x4912C27Cu};
/// Selector of REAPER's "parent object" call that gives the current project.
inline constexpr std::uint32_t kReaperCurrentProjectSelector = 3;

} // namespace kirvo::plugin
