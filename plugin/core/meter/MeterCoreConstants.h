#pragma once

#include <cmath>
#include <limits>

namespace kirvo {

// Internal figures shared by the meter core's translation units.
inline constexpr double kMinusInf = -std::numeric_limits<double>::infinity();
inline constexpr double kLoudnessOffset = 0.691;   // L = 10 log10(p) - 0.691
inline constexpr int kProcessChunk = 256;          // samples per pass of the channel kernel
inline constexpr int kMaxAvailabilityChannels = 32;

// Loudness of a mean power; minus infinity when the power is not above 0.
inline double loudnessOf(double power) noexcept {
    return power > 0.0 ? 10.0 * std::log10(power) - kLoudnessOffset : kMinusInf;
}

// 20 log10 of a linear magnitude; minus infinity when it is not above 0.
inline double decibelsOf(double linear) noexcept {
    return linear > 0.0 ? 20.0 * std::log10(linear) : kMinusInf;
}

// A non-finite input sample reads as silence in every measurement of the core.
inline float finiteOrZero(float x) noexcept {
    return std::fabs(x) <= std::numeric_limits<float>::max() ? x : 0.0f;
}

// "max(itself, v)": keeps the current value unless v is larger.
inline double raiseTo(double current, double v) noexcept { return v > current ? v : current; }

}  // namespace kirvo
