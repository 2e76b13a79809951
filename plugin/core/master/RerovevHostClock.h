#pragma once

#include <cstdint>

namespace kirvo {

/// Host clock reading of one hop or one timeline row, derived from the host-transport spans that
/// cover it. The zero value is an invalid clock without marks.
struct RerovevHostClock {
    bool valid = false;              ///< a host position is known
    std::int64_t hostSample = 0;     ///< host timeline sample at the start of the hop's (row's) programme part
    std::uint32_t frameRateBase = 0; ///< timecode frames per second, 0 = none
    std::uint8_t pulldown = 0;       ///< 1000/1001 rate (0 or 1)
    std::uint8_t drop = 0;           ///< drop-frame counting (0 or 1)
    std::uint8_t hasEditOrigin = 0;  ///< editOriginSeconds is valid (0 or 1)
    double editOriginSeconds = 0.0;  ///< timeline seconds of the edit origin
    double sampleRate = 0.0;         ///< Hz; filled by the user of the clock
    std::uint8_t marks = 0;          ///< transport mark bits seen during the hop or row (kMark*)

    friend bool operator==(const RerovevHostClock&, const RerovevHostClock&) = default;
};

/// Transport mark bits of RerovevHostClock::marks.
inline constexpr std::uint8_t kHostClockMarkSeek = 1;       ///< a host position jump
inline constexpr std::uint8_t kHostClockMarkPlaying = 2;    ///< play state changed
inline constexpr std::uint8_t kHostClockMarkTimecode = 4;   ///< frame rate or edit origin changed
inline constexpr std::uint8_t kHostClockMarkHostSample = 8; ///< host position gained or lost
inline constexpr std::uint8_t kHostClockMarkBreak = 16;     ///< first step, invalid step, capture jump or gap

} // namespace kirvo
