#pragma once

// The frame line's value rules on plain values, for writers that hold native numbers rather
// than the record's texts. `ExternalOverlayFrame` applies the same functions.

#include <cstdint>
#include <string_view>

namespace kirvo::overlay {

// 1 to 32 bytes of well-formed UTF-8 without a scalar of category Cc or Cf.
bool isValidChannelLabel(std::string_view label) noexcept;

// 1000 Hz to 768000 Hz inclusive (NaN refused).
bool isValidFrameSampleRate(double hz) noexcept;

// frames > 0 and hostSample + frames does not pass 2^63 - 1.
bool isValidTransportSpan(std::int64_t hostSample, std::int64_t frames) noexcept;

// Without session timecode any base >= 0 with any flags; with it the base is one of 24, 25, 30,
// 50, 60, pulldown only with 24, 30 or 60, drop only with 30 or 60 (both together allowed).
bool isValidFrameRate(std::int64_t base, bool pulldown, bool drop, bool hasSessionTimecode) noexcept;

} // namespace kirvo::overlay
