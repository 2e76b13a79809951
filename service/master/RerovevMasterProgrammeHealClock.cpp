/*
 * Reads where the running programme stands on the host's clock, previews native heal windows on
 * the clock history, and edits that history or restores it. liveHealClock gathers the current
 * position and format, and previewNativeHeal holds a window against them before it asks the
 * history owner for a graph. editClock_ changes or restores the owner's history, and
 * clearHealRestriction uses the restore before it drops the restriction. Preview and edit both
 * reach the owner through whileSuspended, and the owner's numeric answers are translated into
 * heal_status values here.
 */
#include "master/RerovevHealStatus.h"
#include "master/RerovevMasterProgramme.h"

#include "owner/OwnerReports.h"
#include "owner/ProgrammeOwner.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kirvo {

namespace {

// Limit on a span's frame rate base in native mode: liveHealClock takes 255 and answers 256 with
// kUnsupportedRate.
constexpr std::uint32_t kMaxNativeBase = 255;
// Bounds for the rate of a native window: healWindowRate_ turns 0.5 into 1 and 240 into 120.
constexpr float kMinNativeRate = 1.0f;
constexpr float kMaxNativeRate = 120.0f;

// Answers of the history owner's clock preview and edit.
constexpr std::uint32_t kClockEdited = 1;
// Codes 0, 2 and 3 mean different things to the two callers: the preview reports them as
// kMissingClock, while editClock_ returns nullptr and leaves `edited` as it was.
constexpr std::uint32_t kClockNoHistory = 0;
constexpr std::uint32_t kClockNothingToEdit = 2;
constexpr std::uint32_t kClockNoStart = 3;
constexpr std::uint32_t kClockAllocationFailed = 9;
constexpr std::uint32_t kClockNoOverlap = 10;

/// Runs `work` on the programme's history owner while it is suspended: the answers the suspension
/// hands back are offered to the statistics cache, then dropped. False when the owner did not
/// suspend (then `work` did not run) or did not resume. An owner suspended here is always resumed.
template <class Work>
bool whileSuspended(RerovevMasterProgramme& programme, Work work) noexcept {
    // Dereferenced without a check, so a caller must first make sure that historyOwner is set, as
    // both callers here do.
    owner::ProgrammeOwner& historyOwner = *programme.historyOwner;
    bool suspended = false;
    try {
        owner::SuspendReport report = historyOwner.suspend();
        if (report.status != 0) return false;
        suspended = true;
        // The outbox is emptied before resume gets the same report back, so answers already
        // offered to the cache are not in it a second time.
        for (const owner::OwnedResult& result : report.outbox) programme.offerStatistics(result);
        report.outbox.clear();
        work(historyOwner);
        const bool resumed = historyOwner.resume(&report);
        suspended = false;
        // False can also come after `work` has run. The callers then answer kClockUnavailable,
        // whatever code `work` stored.
        return resumed;
    } catch (...) {
        // If resume itself threw, the flag is still true and a second resume is tried, this time
        // without the report.
        if (suspended) {
            try {
                historyOwner.resume();
            } catch (...) {
                // Nothing is left to try: the owner stays parked and answers nothing.
            }
        }
        return false;
    }
}

} // namespace

double RerovevMasterProgramme::healWindowRate_(const ProgrammeHealWindow& window) noexcept {
    if (window.nativeClock)
        return static_cast<double>(std::clamp(programmeHealWindowRate(window), kMinNativeRate, kMaxNativeRate));
    const double base = static_cast<double>(window.base);
    // A base of 30 with pulldown gives 30 / 1.001, about 29.97 frames per second. The drop flag
    // plays no part, as it changes the labelling of frames and not their rate.
    return window.pulldown ? base / 1.001 : base;
}

// The checks run from the coarse to the fine and the first that fails sets the status. Selection
// revision, active window, ingester revision and run count are filled in before that, so they can
// be set on a clock whose status is not ok.
RerovevMasterProgramme::HealClock RerovevMasterProgramme::liveHealClock(bool native) const noexcept {
    HealClock clock;
    if (activeHeal) {
        clock.selectionRevision = activeHeal->selection.revision();
        if (activeHeal->selection.healRestrictionActive()) {
            clock.activeWindow = activeHeal->selection.healWindow();
            clock.hasActiveWindow = true;
        }
    }
    // Without an ingester or a retained hop the clock keeps the status that HealClock starts with.
    if (!ingester) return clock;
    const IngesterState state = ingester->state();
    if (state.hops.retained == 0) return clock;
    clock.ingesterRevision = ingester->revision();
    clock.earlierRuns = archive.size();

    // One evicted or dropped hop is enough to refuse: the transport must be known for the whole
    // live run, not just for its newest part.
    if (historyFailed || state.hops.evicted != 0 || state.droppedHops != 0 || state.droppedMappings != 0) {
        clock.status = heal_status::kTransportIncomplete;
        return clock;
    }
    if (!journal) {
        clock.status = heal_status::kMissingClock;
        return clock;
    }
    // A journal is complete only without evicted spans and without a gap span.
    if (!journal->complete()) {
        clock.status = heal_status::kTransportIncomplete;
        return clock;
    }
    // Set ahead of the checks below, so that each plain return up to the final kOk reports
    // kMissingClock unless a more exact status was set.
    clock.status = heal_status::kMissingClock;
    if (journal->empty()) return clock;
    const ProgrammeTransportSpan& newest = journal->at(journal->size() - 1);
    // The last two tests guarantee a non-negative begin and a later end, so the span length used
    // further down is positive and its subtraction cannot overflow.
    if (newest.gap || !newest.hasHostSample || !newest.hasEditOrigin || !std::isfinite(newest.editOriginSeconds) ||
        newest.frameRateBase == 0 || newest.captureBegin < 0 || newest.captureEnd <= newest.captureBegin)
        return clock;

    if (native) {
        if (newest.frameRateBase > kMaxNativeBase) {
            clock.status = heal_status::kUnsupportedRate;
            return clock;
        }
        if (!coordinatesKnown || coordinatesMissing || coordinatesDrift) {
            clock.status = heal_status::kTransportIncomplete;
            return clock;
        }
        // Leaves with kMissingClock, set above: a native clock needs the measured end time as well
        // as sound coordinates.
        if (!endClockSecondsKnown) return clock;
        clock.originalSeconds = endClockSeconds;
        clock.hasOriginalSeconds = true;
        clock.coordinateOffset = coordinateOffset;
        clock.nativeClock = true;
    } else {
        // The span's rate fields must name a timecode rate a window can be given in.
        ProgrammeHealWindow rate{};
        // A range ending at frame 1 is enough here: the check is meant to turn on the three rate
        // fields copied from the span.
        rate.endFrame = 1;
        rate.base = newest.frameRateBase;
        rate.pulldown = newest.frameRatePulldown;
        rate.drop = newest.frameRateDrop;
        if (!validProgrammeHealWindow(rate)) {
            clock.status = heal_status::kUnsupportedRate;
            return clock;
        }
    }

    // Gives the host position at the end of the newest span. With hostSampleBegin 48000 and a
    // capture range of 1000 to 5000, a playing span ends at 52000, while a stopped one stays at
    // 48000. A sum that overflows is answered with kMissingClock.
    std::int64_t hostSample = newest.hostSampleBegin;
    if (newest.playing && __builtin_add_overflow(hostSample, newest.captureEnd - newest.captureBegin, &hostSample))
        return clock;
    clock.status = heal_status::kOk;
    clock.hasHost = true;
    clock.hostSample = hostSample;
    clock.base = newest.frameRateBase;
    clock.pulldown = newest.frameRatePulldown;
    clock.drop = newest.frameRateDrop;
    clock.origin = newest.editOriginSeconds;
    clock.sampleRate = sampleRate;
    return clock;
}

// Returns nullptr on success and a heal_status value otherwise. `out` is written only on success,
// from a local preview.
const char* RerovevMasterProgramme::previewNativeHeal(const ProgrammeHealWindow& window,
                                                      owner::GraphWindow& out) noexcept {
    if (!window.nativeClock || !validProgrammeHealWindow(window)) return heal_status::kInvalidWindow;
    const HealClock clock = liveHealClock(true);
    if (!heal_status::isOk(clock.status)) return clock.status;
    // Frame numbers mean nothing in another format, so base, pulldown and drop must all match the
    // live clock before frames are turned into seconds.
    if (clock.base != window.base || clock.pulldown != window.pulldown || clock.drop != window.drop)
        return heal_status::kChangedFormat;
    if (!historyOwner) return heal_status::kMissingClock;

    const double rate = healWindowRate_(window);
    // Frame 50 at 25 frames per second lies at 2.0 seconds; the owner is asked in seconds, not in
    // frames.
    const double first = static_cast<double>(window.firstFrame) / rate;
    const double end = static_cast<double>(window.endFrame) / rate;
    owner::GraphWindow preview{};
    std::uint32_t code = 0;
    if (!whileSuspended(*this,
                        [&](owner::ProgrammeOwner& o) { code = o.previewClockGraphSuspended(first, end, preview); }))
        return heal_status::kClockUnavailable;
    switch (code) {
    case kClockEdited:
        out = preview;
        return nullptr;
    case kClockNoHistory:
    case kClockNothingToEdit:
    case kClockNoStart:
        return heal_status::kMissingClock;
    case kClockNoOverlap:
        return heal_status::kNoOverlap;
    default:
        return heal_status::kClockUnavailable;
    }
}

// Returns nullptr both when the edit was made and when there was nothing to edit. `edited` tells
// the two apart: it is set to true here but not cleared, so the caller must start it at false.
const char* RerovevMasterProgramme::editClock_(double firstSeconds, double endSeconds, bool restore, bool& edited,
                                               bool native, owner::GraphWindow* window,
                                               owner::ClockHistory::GridReserve* reserve) noexcept {
    if (!historyOwner) return nullptr;
    std::uint32_t code = 0;
    if (!whileSuspended(*this, [&](owner::ProgrammeOwner& o) {
            code = o.editClockSuspended(firstSeconds, endSeconds, restore, native, window, reserve);
        }))
        return heal_status::kClockUnavailable;
    switch (code) {
    case kClockEdited:
        edited = true;
        return nullptr;
    case kClockNoHistory:
    case kClockNothingToEdit:
    case kClockNoStart:
        return nullptr;
    case kClockAllocationFailed:
        return heal_status::kAllocationFailed;
    case kClockNoOverlap:
        return heal_status::kNoOverlap;
    default:
        return heal_status::kClockUnavailable;
    }
}

// `revisionOut` is written on each path, also on refusal, so a caller with a stale revision learns
// the current one.
const char* RerovevMasterProgramme::clearHealRestriction(std::uint64_t expectedRevision,
                                                         std::uint64_t& revisionOut) noexcept {
    if (!activeHeal) {
        // Without an active heal the revision counts as 1, and clearing succeeds without changing
        // a thing.
        revisionOut = 1;
        return expectedRevision == 1 ? heal_status::kOk : heal_status::kStaleIdentity;
    }
    Selection& selection = activeHeal->selection;
    revisionOut = selection.revision();
    if (expectedRevision != revisionOut) return heal_status::kStaleIdentity;
    // No higher revision is left at the maximum, so clearing an active restriction is refused
    // before the clock is touched.
    if (revisionOut == std::numeric_limits<std::uint64_t>::max() && selection.healRestrictionActive())
        return heal_status::kRevisionExhausted;
    // The clock is restored before the selection changes, so a failed restore leaves restriction
    // and revision as they were.
    if (healClockEdited) {
        bool edited = false;
        if (const char* status = editClock_(0.0, 0.0, true, edited, false, nullptr)) return status;
        // The flag says an edit exists, so an answer of nothing to restore counts as a failure
        // here.
        if (!edited) return heal_status::kClockUnavailable;
    }
    selection.clearHealRestriction();
    // Statistics cached or awaited under the restriction do not describe the cleared selection.
    statisticsCached = statisticsPending = false;
    revisionOut = selection.revision();
    return heal_status::kOk;
}

} // namespace kirvo
