/*
 * Connects the meter core to its two observers, one for programme hops and mapping spans and one
 * for clock hops, and closes an epoch at a reset. Both attach calls refuse once audio has run
 * since the last boundary, so an observer's first record begins at a known position. Detaching the
 * programme observer and resetting both report the unfinished hop before they change any state.
 */
#include "meter/MeterCore.h"
#include "meter/MeterCoreConstants.h"

namespace kirvo {

// A refusal returns a negative code and changes nothing. Either callback may be null, because each
// is tested before its use.
std::int32_t MeterCore::attachProgrammeObserver(HopCallback hopCallback, MappingCallback mappingCallback,
                                                void* context) noexcept {
    // Each channel's presence takes one bit of the availability mask, so a wider core cannot be
    // observed.
    if (channels_ > kMaxAvailabilityChannels) return -1;
    if (observerAttached_) return -2;
    if (audioSinceBoundary_) return -3;
    hopCallback_ = hopCallback;
    mappingCallback_ = mappingCallback;
    observerContext_ = context;
    observerAttached_ = true;
    // No audio ran since the boundary, so the last hop end is the epoch start.
    spanCapture_ = lastHopCapture_;
    spanProgramme_ = lastHopProgramme_;
    spanAvailability_ = 0;
    obsResetPartial_();
    return 0;
}

// Refuses a null callback, a second observer and a late attach alike with false.
bool MeterCore::attachClockObserver(ClockCallback clockCallback, void* context) noexcept {
    if (clockCallback == nullptr || clockCallback_ != nullptr || audioSinceBoundary_) return false;
    clockCallback_ = clockCallback;
    clockContext_ = context;
    clockSequence_ = 0;
    clockFill_ = 0;
    clockHeld_ = 0;
    clockTpMax_ = 0.0;
    // The base stays put while the hop start moves on with each clock hop; endClockHop_ measures
    // window support from the base.
    clockBase_ = capturePosition;
    clockHopStart_ = capturePosition;
    return true;
}

// The last event covers the samples after the last hop end. It goes out before the callbacks are
// cleared, and without the reset flag, as the epoch goes on.
void MeterCore::detachProgrammeObserver() noexcept {
    if (!observerAttached_) return;
    if (mappingCallback_ != nullptr) {
        ProgrammeMappingEvent ev;
        ev.epoch = epoch_;
        ev.channels = channels_;
        ev.captureBegin = lastHopCapture_;
        ev.captureEnd = capturePosition;
        ev.programmeBegin = lastHopProgramme_;
        ev.programmeEnd = programmePosition_;
        ev.running = running;
        ev.availability = hopAcc_.availability;
        mappingCallback_(observerContext_, ev);
    }
    hopCallback_ = nullptr;
    mappingCallback_ = nullptr;
    observerContext_ = nullptr;
    observerAttached_ = false;
    obsResetPartial_();
}

// An unfinished clock hop is dropped without a record; the next attach clears its counters.
void MeterCore::detachClockObserver() noexcept {
    clockCallback_ = nullptr;
    clockContext_ = nullptr;
}

// The boundary event must precede the epoch increment, so that it still carries the epoch it ends.
void MeterCore::obsReset_(bool emitBoundary) noexcept {
    if (emitBoundary && observerAttached_ && mappingCallback_ != nullptr) {
        ProgrammeMappingEvent ev;
        ev.epoch = epoch_;
        ev.channels = channels_;
        ev.captureBegin = lastHopCapture_;
        ev.captureEnd = capturePosition;
        ev.programmeBegin = lastHopProgramme_;
        ev.programmeEnd = programmePosition_;
        ev.running = running;
        ev.isResetBoundary = true;
        ev.availability = hopAcc_.availability;
        mappingCallback_(observerContext_, ev);
    }
    ++epoch_;
    hopSequence_ = 0;
    audioSinceBoundary_ = false;
}

void MeterCore::obsResetPartial_() noexcept { hopAcc_ = ProgrammeHopEvent{}; }

// Calls the mapping callback untested, so callers check it first. The span start is not moved
// here; endHop_ does that after the call.
void MeterCore::emitSpan_(std::int64_t captureEnd, std::int64_t programmeEnd, bool spanRunning,
                          bool hopBoundary, bool resetBoundary, std::uint64_t hopSequence) noexcept {
    ProgrammeMappingEvent ev;
    ev.epoch = epoch_;
    ev.channels = channels_;
    ev.captureBegin = spanCapture_;
    ev.captureEnd = captureEnd;
    ev.programmeBegin = spanProgramme_;
    ev.programmeEnd = programmeEnd;
    ev.running = spanRunning;
    ev.isHopBoundary = hopBoundary;
    ev.isResetBoundary = resetBoundary;
    ev.hopSequence = hopSequence;
    ev.availability = spanAvailability_;
    mappingCallback_(observerContext_, ev);
}

}  // namespace kirvo
