/*
 * Turns a reported project frame rate into a base rate and a pulldown flag through a run of
 * checks, each of which returns the all-zero reading when it fails.
 */
#include "common/ProjectClock.h"

#include <cmath>

namespace kirvo::plugin {

ProjectClockReading projectClockFrom(double rate, bool drop, double offset) noexcept {
    if (!std::isfinite(rate) || rate < 23.0 || rate > 61.0 || !std::isfinite(offset)) return {};
    const long base = std::lround(rate);
    if (base != 24 && base != 25 && base != 30 && base != 50 && base != 60) return {};
    const bool pulldown = std::fabs(rate - static_cast<double>(base)) > 1e-6;
    // A rate of 29.97 rounds to 30 and is compared with about 29.97003, so it passes; 29.5 also
    // rounds to 30 but is 0.47 away.
    const double nominal = static_cast<double>(base) * (pulldown ? 1000.0 / 1001.0 : 1.0);
    if (std::fabs(rate - nominal) >= 0.001) return {};
    if (pulldown && base != 24 && base != 30 && base != 60) return {};
    if (drop && base != 30 && base != 60) return {};
    return {true, static_cast<std::uint32_t>(base), pulldown, drop};
}

} // namespace kirvo::plugin
