/*
 * Decides whether the label, readings, sample span and frame rate of a meter frame are acceptable:
 * small stateless predicates over plain values, which the channel and transport `valid()` methods
 * chain with `&&`, stopping at the first refusal.
 */
#include "model/frame/FrameRules.h"

#include "model/rules/OverlayLimits.h"

#include "limits/CoreLimits.h"
#include "model/frame/ExternalOverlayFrame.h"
#include "model/rules/DecimalText.h"
#include "model/text/ControlFormat.h"

#include <cmath>
#include <limits>

namespace kirvo::overlay {

namespace {

// NaN fails the comparison and is refused; positive infinity passes.
bool absentOrNonNegative(const std::optional<double>& v) noexcept {
    return !v || *v >= 0.0;
}

} // namespace

bool isValidChannelLabel(std::string_view label) noexcept {
    return !label.empty() && label.size() <= limits::kMaxLabelBytes && isFreeOfControlAndFormat(label);
}

bool isValidFrameSampleRate(double hz) noexcept {
    return isValidDocumentSampleRate(hz);
}

bool isValidTransportSpan(std::int64_t hostSample, std::int64_t frames) noexcept {
    // The sign test goes first so that the subtraction cannot overflow, as hostSample + frames
    // could. With frames = 512 the highest start accepted is 2^63 - 513.
    return frames > 0 && hostSample <= std::numeric_limits<std::int64_t>::max() - frames;
}

bool isValidFrameRate(std::int64_t base, bool pulldown, bool drop, bool hasSessionTimecode) noexcept {
    // Without session timecode the two flags are not looked at and any base from 0 up passes.
    if (!hasSessionTimecode) return base >= 0;
    switch (base) {
    case 24:
        return !drop;
    case 25:
    case 50:
        return !pulldown && !drop;
    case 30:
    case 60:
        return true;
    default:
        return false;
    }
}

bool ExternalOverlayFrame::Channel::valid() const noexcept {
    return isValidChannelLabel(label) && absentOrNonNegative(peak) && absentOrNonNegative(tp) &&
           absentOrNonNegative(rms);
}

bool ExternalOverlayFrame::Transport::valid() const noexcept {
    const auto start = signedDecimal(hostSample);
    return start && isValidTransportSpan(*start, frames) && std::isfinite(editOriginSeconds) &&
           isValidFrameRate(frameRateBase, frameRatePulldown, frameRateDrop, hasSessionTimecode);
}

} // namespace kirvo::overlay
