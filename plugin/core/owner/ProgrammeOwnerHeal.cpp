/*
 * Carries out the two commands that change the selection's heal restriction: clearing it and
 * replacing it with a newly planned one. Both work in the same order: prepare a clock history
 * edit, compare revisions and epoch with what the command was built on, change the selection, then
 * commit the edit. Failures return before the commit, so clock history and selection move
 * together. Each step reports through its own field of the result, and status turns to
 * kResultStale when the selection, ingester or epoch moved in between.
 */
#include "owner/ProgrammeOwner.h"

#include "programme/ProgrammeHeal.h"

#include <algorithm>
#include <cmath>

namespace kirvo::owner {
namespace {

// Whether the clock's coordinate evidence proves where the current epoch sits on the host's native
// clock: a known epoch with a readable frontier and unbroken, undrifted evidence of that epoch that
// reaches at least the frontier.
bool coordinatesProven(const ClockHistory& h) noexcept {
    // Proof needs the evidence to belong to this epoch and to reach the raw frontier: with
    // captureEnd 48000, a nextCaptureBegin of 48000 passes and 47999 fails.
    std::uint64_t epoch = 0;
    if (!h.currentClockEpoch(epoch)) return false;
    RawFrontier frontier;
    if (h.rawFrontier(epoch, frontier) != kFrontierOk) return false;
    const CoordinateEvidence& e = h.coordinateEvidence();
    return e.observed && e.offsetKnown && !e.broken && !e.drifted && e.stepSequence == epoch &&
           e.nextCaptureBegin >= frontier.captureEnd;
}

// Real frames per second: base 30 gives 30.0, or about 29.97 with pulldown.
double windowRate(const ProgrammeHealWindow& w) noexcept {
    return w.pulldown ? static_cast<double>(w.base) / 1.001 : static_cast<double>(w.base);
}

// The edit was prepared against the epoch that is still current.
bool editStillCurrent(const ClockHistory& h, const ClockHistory::PreparedEdit& edit) noexcept {
    // An edit without an edited epoch counts as stale, as does an unknown current epoch.
    std::uint64_t epoch = 0;
    return h.currentClockEpoch(epoch) && edit.edited != nullptr && edit.edited->epoch == epoch;
}

} // namespace

void ProgrammeOwner::executeClear_(const Command& c, OwnedResult& out) {
    Selection& selection = query_->selection();
    ClockHistory::PreparedEdit edit;
    bool prepared = false;
    out.status = kResultOk;
    if (selection.healRestrictionActive() && clockHistory_ != nullptr) {
        // Answer 1 means there is an edit to commit, while 0 and 2 let the clear go on without
        // one. Higher answers end the command with status still kResultOk, so the refusal shows in
        // clearEditStatus.
        const std::int32_t answer = clockHistory_->prepareHistoryEdit(0.0, 0.0, edit, true, false, false);
        out.clearEditStatus = static_cast<std::uint32_t>(answer);
        if (answer > 2) return;  // nothing cleared
        prepared = answer == 1;
    }
    // Last check before anything changes. prepared implies a non-null clockHistory_, which is why
    // the dereference needs no test of its own.
    if (selection.revision() != c.selectionRevision || (prepared && !editStillCurrent(*clockHistory_, edit))) {
        out.status = kResultStale;
        return;
    }
    out.kind = kKindSelectionEdit;
    out.editStatus = selection.clearHealRestriction();
    if (out.editStatus == kSelectionOk) {
        // Committed after the clear so that the history is given the selection's revision as it
        // stands once the restriction is gone.
        if (prepared) clockHistory_->commitHistoryEdit_(edit, selection.revision());
        out.cleared = true;
    }
    out.selectionRevision = selection.revision();
    fillRestriction_(out);
    out.clearSelectionRevision = selection.revision();
    out.clearRevision = ingester_->revision();
}

void ProgrammeOwner::executeHeal_(const Command& c, OwnedResult& out) {
    Selection& selection = query_->selection();
    const ProgrammeHealWindow& w = c.healWindow;
    out.healAttempted = true;
    out.status = kResultOk;
    out.kind = kKindNone;
    ClockHistory::PreparedEdit edit;
    bool prepared = false;
    double coordinateOffset = 0.0;

    // A native window counts frames on the host's clock, so it needs proven coordinates and a
    // newest transport span of the same format before the history can be asked for an edit.
    if (w.nativeClock) {
        if (w.base < 1 || w.base > 255 || w.endFrame < w.firstFrame) {
            out.planStatus = kHealInvalidWindow;
            return;
        }
        const double rate = windowRate(w);
        // Base 30 with pulldown gives 29.97, rounded to 30, so the limit is 10,800,000 and an
        // endFrame of 10,799,999 still passes. Base 1 with pulldown falls below 1.0 and is raised
        // to 1.
        const double frames = rate < 1.0 ? 1.0 : std::round(std::min(rate, 120.0));
        if (static_cast<double>(w.endFrame) >= frames * 360000.0) {
            out.planStatus = kHealInvalidWindow;
            return;
        }
        if (clockHistory_ == nullptr || !coordinatesProven(*clockHistory_)) {
            out.clockEditStatus = 7;
            out.planStatus = kHealTransportIncomplete;
            return;
        }
        // An empty journal has to be ruled out first, because size() - 1 would wrap around.
        if (journal_.empty()) {
            out.planStatus = kHealMissingClock;
            return;
        }
        const ProgrammeTransportSpan& newest = journal_.at(journal_.size() - 1);
        if (newest.gap || newest.frameRateBase < 1 || newest.frameRateBase > 255) {
            out.planStatus = kHealMissingClock;
            return;
        }
        // Frame numbers are meaningful just for the format they were counted in, so base, pulldown
        // and drop must all match.
        if (newest.frameRateBase != w.base || newest.frameRatePulldown != w.pulldown ||
            newest.frameRateDrop != w.drop) {
            out.planStatus = kHealChangedFormat;
            return;
        }
        float spanRate = static_cast<float>(newest.frameRatePulldown ? newest.frameRateBase / 1.001
                                                                     : static_cast<double>(newest.frameRateBase));
        // Held to the same 1 to 120 bounds as the frame limit above. At base 30 without pulldown,
        // firstFrame 300 becomes 10 seconds.
        spanRate = std::clamp(spanRate, 1.0f, 120.0f);
        const std::int32_t answer =
            clockHistory_->prepareHistoryEdit(static_cast<double>(w.firstFrame) / spanRate,
                                              static_cast<double>(w.endFrame) / spanRate, edit, false, false, true);
        out.clockEditStatus = static_cast<std::uint32_t>(answer);
        // Stricter than the non-native path below: without a prepared edit a native heal stops
        // here.
        if (answer != 1) {
            out.planStatus = answer == 9 ? kHealAllocationFailed : answer == 10 ? kHealNoOverlap : kHealMissingClock;
            return;
        }
        prepared = true;
        // The planner gets the offset for native windows; for others it stays 0.0 and is added to
        // the clock edit's times instead.
        coordinateOffset = clockHistory_->coordinateEvidence().offsetSeconds;
    }

    ProgrammeHealPlanPins pins;
    pins.sourceId = config_.envelope.sourceId;
    pins.producerGeneration = config_.envelope.producerGeneration;
    // Taken before planning and compared again before the commit, so a plan made from an older
    // ingester revision is not applied.
    pins.ingesterRevision = ingester_->revision();
    pins.selectionRevision = c.selectionRevision;
    std::unique_ptr<ProgrammeHealPlan> plan;
    try {
        plan = std::make_unique<ProgrammeHealPlan>();
    } catch (const std::bad_alloc&) {
        out.planStatus = kHealAllocationFailed;
        return;
    }
    // A failed plan returns while selection and history are still untouched.
    out.planStatus = planProgrammeHeal(*ingester_, journal_, selection, pins, w, *plan, coordinateOffset);
    if (out.planStatus != kHealOk) return;

    if (!w.nativeClock && clockHistory_ != nullptr) {
        const double rate = windowRate(w);
        double from = static_cast<double>(w.firstFrame) / rate;
        double to = static_cast<double>(w.endFrame) / rate;
        // Programme seconds are shifted onto the native clock by the offset: frame 900 at 30 fps
        // is 30 s, and an offset of 5 s makes it 35 s. With no evidence observed the times are
        // used unshifted.
        if (clockHistory_->coordinateEvidence().observed) {
            if (coordinatesProven(*clockHistory_)) {
                from += clockHistory_->coordinateEvidence().offsetSeconds;
                to += clockHistory_->coordinateEvidence().offsetSeconds;
            } else {
                // The offset is unproven, so a trial with an empty window asks whether the history
                // has anything to edit. Answers 0, 2 and 3 let the heal go on; others, including
                // 1, refuse it because the window could not be placed.
                ClockHistory::PreparedEdit trial;
                const std::int32_t t = clockHistory_->prepareHistoryEdit(0.0, 0.0, trial, false, false, false);
                if (t != 0 && t != 2 && t != 3) {
                    out.clockEditStatus = 7;
                    out.planStatus = kHealTransportIncomplete;
                    return;
                }
            }
        }
        const std::int32_t answer = clockHistory_->prepareHistoryEdit(from, to, edit, false, false, false);
        out.clockEditStatus = static_cast<std::uint32_t>(answer);
        // Answers 0, 2 and 3 continue with no edit to commit, so the selection alone is healed.
        if (answer > 3) {
            out.planStatus = answer == 9 ? kHealAllocationFailed : kHealTransportIncomplete;
            return;
        }
        prepared = answer == 1;
    }

    if (pins.ingesterRevision != ingester_->revision() || selection.revision() != c.selectionRevision ||
        (prepared && !editStillCurrent(*clockHistory_, edit))) {
        out.status = kResultStale;
        return;
    }

    out.summary = plan->summary;
    out.existingKeptHops = plan->existingKeptHops;
    out.newKeptHops = plan->newKeptHops;
    out.newDroppedHops = plan->newDroppedHops;
    // The first change to live state. If it fails, the prepared edit is dropped uncommitted and
    // healCommitted is not set, although the summary and hop counts are already filled in.
    out.restoreResult = static_cast<std::int32_t>(selection.restore(plan->checkpoint));
    if (out.restoreResult != 0) return;

    if (prepared) {
        // The window is copied out before the commit is handed the edit.
        out.clockWindowPresent = edit.hasWindow;
        out.clockWindow = edit.window;
        clockHistory_->commitHistoryEdit_(edit, selection.revision());
    }
    out.healCommitted = true;
    out.healSelectionRevision = selection.revision();
    out.healRevision = ingester_->revision();
    out.selectionRevision = selection.revision();
    fillRestriction_(out);
    out.queryStatus = 0;
    out.kind = kKindSummary;
}

} // namespace kirvo::owner
