#pragma once

// The limits every entry point of the native core shares: sample rates, channel counts, label and
// source-id sizes. Each entry point checks outside input against these, never against a copy.

#include <cmath>
#include <cstddef>

namespace kirvo::limits {

/// Sample rates a core can be created for, in Hz (inclusive).
inline constexpr double kMinSampleRateHz = 8000.0;
inline constexpr double kMaxSampleRateHz = 192000.0;

/// Channels of one measurement, packet or stored programme.
inline constexpr int kMaxChannels = 32;

/// Bytes of one channel label (UTF-8, not empty).
inline constexpr std::size_t kMaxLabelBytes = 32;

/// Bytes of one source identifier.
inline constexpr std::size_t kMaxSourceIdBytes = 128;

/// A finite rate inside the supported range.
inline bool isSupportedSampleRate(double hz) noexcept {
    return std::isfinite(hz) && hz >= kMinSampleRateHz && hz <= kMaxSampleRateHz;
}

} // namespace kirvo::limits
