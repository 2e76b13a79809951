/*
 * Finds, for one hop of captured audio, the host sample at which its programme part begins and the
 * transport events that fall inside it. Both hostClock overloads run the same search, one over a
 * live journal and one over a plain list, through a shared at(i) access. Spans must be sorted by
 * captureBegin, oldest first. Marks are gathered before the position is worked out, so a clock
 * with valid still unset can carry marks.
 */
#include "master/RerovevMasterProgramme.h"

#include <algorithm>

namespace kirvo {
namespace {

// The spans of a journal ring or a list, indexed from the oldest.
template <class Spans>
RerovevHostClock hostClockOver(const Spans& spans, std::size_t count, const ProgrammeHopEvent& hop) noexcept {
    RerovevHostClock clock{};
    const std::int64_t a = hop.captureBegin;
    const std::int64_t b = hop.captureEnd;
    if (count == 0 || a >= b) return clock;

    // Index of the first span whose captureBegin is not below `position` (spans sorted by it).
    const auto firstAtOrAfter = [&spans, count](std::int64_t position) {
        // Halves the range until low is the answer; low equals count when every span begins before
        // the position.
        std::size_t low = 0;
        std::size_t high = count;
        while (low < high) {
            const std::size_t mid = low + (high - low) / 2;
            if (spans.at(mid).captureBegin < position) {
                low = mid + 1;
            } else {
                high = mid;
            }
        }
        return low;
    };

    // Only spans that begin inside the hop add marks. One beginning exactly at a belongs to this
    // hop, one beginning at b to the next.
    const std::size_t markBegin = firstAtOrAfter(a);
    const std::size_t markEnd = std::min(count, markBegin + RerovevMasterProgramme::kMaxMarkSpans);
    for (std::size_t i = markBegin; i < markEnd && spans.at(i).captureBegin < b; ++i)
        clock.marks |= RerovevMasterProgramme::spanMarks(spans.at(i));

    // The span before this index is the last to begin ahead of b, so it alone can cover the hop's
    // final sample.
    const std::size_t after = firstAtOrAfter(b);
    if (after == 0) return clock;
    const ProgrammeTransportSpan& span = spans.at(after - 1);
    std::int64_t programmeLength = 0;
    std::int64_t captureLength = 0;
    // A gap, a missing host sample or a stopped transport gives no position, nor does a programme
    // part longer than the capture that should contain it.
    if (span.gap || !span.hasHostSample || !span.playing ||
        __builtin_sub_overflow(hop.programmeEnd, hop.programmeBegin, &programmeLength) || programmeLength < 0 ||
        __builtin_sub_overflow(b, a, &captureLength) || captureLength < programmeLength) {
        return clock;
    }
    // The hop's programme part is its last programmeLength capture samples.
    const std::int64_t programmeStart = b - programmeLength;
    std::int64_t hostSample = 0;
    // One span must cover the whole programme part, since host samples are counted straight on
    // from its start. With capture 0 to 480, a programme length of 300 and a span from 80 at host
    // sample 1000, the part starts at 180 and the host sample is 1100.
    if (span.captureBegin > programmeStart || span.captureEnd < b ||
        __builtin_add_overflow(span.hostSampleBegin, programmeStart - span.captureBegin, &hostSample)) {
        return clock;
    }
    clock.valid = true;
    clock.hostSample = hostSample;
    clock.frameRateBase = span.frameRateBase;
    clock.pulldown = span.frameRatePulldown ? 1 : 0;
    clock.drop = span.frameRateDrop ? 1 : 0;
    clock.hasEditOrigin = span.hasEditOrigin ? 1 : 0;
    clock.editOriginSeconds = span.editOriginSeconds;
    return clock;
}

// Borrows the list without copying it, so the spans must stay alive during the call.
struct ListSpans {
    std::span<const ProgrammeTransportSpan> list;
    const ProgrammeTransportSpan& at(std::size_t i) const noexcept { return list[i]; }
};

} // namespace

std::uint8_t RerovevMasterProgramme::spanMarks(const ProgrammeTransportSpan& span) noexcept {
    std::uint8_t marks = 0;
    switch (span.boundary) {
    case kTransportFirst:
    case kTransportInvalid:
    case kTransportCaptureJump:
        marks = kHostClockMarkBreak;
        break;
    case kTransportHostSampleLost:
    case kTransportHostSampleGained:
        marks = kHostClockMarkHostSample;
        break;
    case kTransportPlayingChanged:
        marks = kHostClockMarkPlaying;
        break;
    case kTransportFrameRateChanged:
    case kTransportEditOriginChanged:
        marks = kHostClockMarkTimecode;
        break;
    case kTransportHostJump:
        marks = kHostClockMarkSeek;
        break;
    default:
        break; // continuous, or a kind this reader does not know
    }
    // A gap adds the break mark to whatever the boundary gave, so a playing change after a gap
    // carries both.
    return span.gap ? static_cast<std::uint8_t>(marks | kHostClockMarkBreak) : marks;
}

RerovevHostClock RerovevMasterProgramme::hostClock(std::span<const ProgrammeTransportSpan> spans,
                                                   const ProgrammeHopEvent& hop) noexcept {
    return hostClockOver(ListSpans{spans}, spans.size(), hop);
}

RerovevHostClock RerovevMasterProgramme::hostClock(const ProgrammeTransportJournal& journal,
                                                   const ProgrammeHopEvent& hop) noexcept {
    return hostClockOver(journal, journal.size(), hop);
}

} // namespace kirvo
