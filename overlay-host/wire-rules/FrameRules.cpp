/*
 * Stateless checks of single frame values, each answering false for a value that breaks its rule.
 */
#include "wire-rules/FrameRules.h"

#include "limits/CoreLimits.h"
#include "wire-rules/OverlayLimits.h"
#include "wire-rules/ControlFormat.h"

#include <cmath>
#include <limits>

namespace kirvo::overlay {

bool isValidChannelLabel(std::string_view label) noexcept {
    // The limit counts bytes, not characters, and is tested first so that an overlong label is
    // never scanned.
    return !label.empty() && label.size() <= limits::kMaxLabelBytes && isFreeOfControlAndFormat(label);
}

bool isValidFrameSampleRate(double hz) noexcept {
    return isValidDocumentSampleRate(hz);
}

bool isValidTransportSpan(std::int64_t hostSample, std::int64_t frames) noexcept {
    // Adding the two could overflow; subtracting a positive frames from the maximum cannot, hence
    // the order of the tests. With frames 1, the maximum itself is refused as hostSample.
    return frames > 0 && hostSample <= std::numeric_limits<std::int64_t>::max() - frames;
}

bool isValidFrameRate(std::int64_t base, bool pulldown, bool drop, bool hasSessionTimecode) noexcept {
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

} // namespace kirvo::overlay
