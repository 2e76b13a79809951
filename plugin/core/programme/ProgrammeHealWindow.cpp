/*
 * Decides whether a heal window is well formed, with separate rules for native-clock and timecode
 * windows, and gives its frame rate in single precision.
 */
#include "programme/ProgrammeHealWindow.h"

#include <algorithm>
#include <cmath>

namespace kirvo {
namespace {

// 100 hours of 3,600 seconds at one frame per second; the limit scales with the rate.
constexpr std::uint64_t kFramesPerHundredHoursAtOne = 360000;
constexpr std::uint32_t kMaxNativeBase = 255;
constexpr double kMaxNativeRate = 120.0;

bool validNative(const ProgrammeHealWindow& w) noexcept {
    if (w.base < 1 || w.base > kMaxNativeBase) return false;
    if (w.endFrame < w.firstFrame) return false;
    const float r = programmeHealWindowRate(w);
    if (r < 1.0f) return w.endFrame < kFramesPerHundredHoursAtOne;
    // Base 30 with pulldown is about 29.97 and rounds to 30, so endFrame must stay below
    // 10,800,000.
    const auto perSecond = static_cast<std::uint64_t>(std::round(std::min(static_cast<double>(r), kMaxNativeRate)));
    return w.endFrame < perSecond * kFramesPerHundredHoursAtOne;
}

bool validTimecode(const ProgrammeHealWindow& w) noexcept {
    if (w.firstFrame >= w.endFrame) return false;
    switch (w.base) {
    case 24: case 25: case 30: case 50: case 60: break;
    default: return false;
    }
    if (w.pulldown && w.base != 24 && w.base != 30 && w.base != 60) return false;
    if (w.drop && w.base != 30 && w.base != 60) return false;
    return true;
}

} // namespace

// Divides in double and narrows once at the end, so the validity limit and the native frame grid
// start from the same value.
float programmeHealWindowRate(const ProgrammeHealWindow& window) noexcept {
    const double base = static_cast<double>(window.base);
    return static_cast<float>(window.pulldown ? base / 1.001 : base);
}

bool validProgrammeHealWindow(const ProgrammeHealWindow& window) noexcept {
    return window.nativeClock ? validNative(window) : validTimecode(window);
}

} // namespace kirvo
