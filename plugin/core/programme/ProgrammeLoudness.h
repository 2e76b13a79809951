#pragma once

#include <cmath>
#include <limits>

namespace kirvo::programme_loudness {

// Conversions shared by the programme query's translation units. They must stay the same
// expressions as the meter core's, so that recomputed values match its own to the bit.
inline constexpr double kMinusInf = -std::numeric_limits<double>::infinity();
inline constexpr double kOffset = 0.691;

/// 10 log10(power) − 0.691; minus infinity when the power is not above 0.
inline double loudnessOf(double power) noexcept {
    return power > 0.0 ? 10.0 * std::log10(power) - kOffset : kMinusInf;
}

/// 20 log10 of a linear peak; minus infinity when it is not above 0.
inline double decibelsOf(double linear) noexcept {
    return linear > 0.0 ? 20.0 * std::log10(linear) : kMinusInf;
}

} // namespace kirvo::programme_loudness
