// ClockHistory: replaying rows into the tracked history, history edits and seeding.

#include "clock/ClockHistory.h"

#include <cmath>
#include <new>

namespace kirvo::owner {

void ClockHistory::trackRow_(const Row& row) noexcept {
    if (!tracked_) return;
    if (!trackedPresent_ || tracked_->epoch != row.epoch) {
        // A new epoch: the old edit no longer applies.
        edited_.reset();
        editBase_ = 0;
        tracked_->reset(row.epoch);
        trackedPresent_ = true;
        replayStatus_ = kReplayAppended;
    } else if (replayStatus_ != kReplayAppended) {
        return;  // a failed replay waits for the next epoch
    }
    replayStatus_ = tracked_->append(row);
}

std::int32_t ClockHistory::trackedHistory(std::uint64_t clockEpoch, const ReplayedHistory*& out) const noexcept {
    std::uint64_t current = 0;
    if (!currentClockEpoch(current) || current != clockEpoch) return 2;
    if (!tracked_ || !trackedPresent_ || tracked_->epoch != clockEpoch) return 1;
    if (replayStatus_ != kReplayAppended) return replayStatus_;
    out = tracked_.get();
    return 0;
}

const ReplayedHistory* ClockHistory::editedBase(std::uint64_t clockEpoch,
                                                std::uint64_t& selectionRevision) const noexcept {
    std::uint64_t current = 0;
    if (!currentClockEpoch(current) || current != clockEpoch) return nullptr;
    if (!edited_ || edited_->epoch != clockEpoch) return nullptr;
    selectionRevision = editBase_;
    return edited_.get();
}

// Checks shared by the preview and the edit: the tracked history must be replayed up to the
// published frontier of a stable clock epoch. 0 when it is; else the edit's refusal code.
std::int32_t ClockHistory::checkTrackedForEdit_(std::uint64_t& clockEpoch, RawFrontier& frontier) const noexcept {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    if (!currentClockEpoch(first)) return 2;
    if (!currentClockEpoch(second) || second != first) return 5;
    if (!trackedPresent_ || tracked_->epoch != first) return 2;
    if (replayStatus_ == kReplayGridSize) return 2;
    if (replayStatus_ == kReplayEpoch) return 5;
    if (replayStatus_ != kReplayAppended) return 4;
    switch (rawFrontier(first, frontier)) {
    case kFrontierOk: break;
    case kFrontierEpochMismatch: return 5;
    case kFrontierBusy: return 6;
    default: return 7;
    }
    if (tracked_->displayCounter != frontier.displayCounter) return 4;
    clockEpoch = first;
    return 0;
}

// Codes: 0 no tracked history, 2 no current clock epoch, no tracked history of it or a grid of the
// wrong size, 4 replay failed or the tracked history is behind the frontier, 5 the clock epoch
// changed, 6 writer busy, 7 no frontier; otherwise the graph-window codes 1, 3, 8, 10.
std::int32_t ClockHistory::previewNativeGraphEdit(double from, double to, GraphWindow& window) const noexcept {
    if (!tracked_) return 0;
    std::uint64_t clockEpoch = 0;
    RawFrontier frontier;
    if (const std::int32_t refused = checkTrackedForEdit_(clockEpoch, frontier)) return refused;
    return tracked_->graphWindow(from, to, window);
}

// Codes: 0 nothing to do, 1 prepared, 2/4/5/6/7 as for the preview, 3 no timeline position (cut),
// 7 also when the cut cannot be bound or appended to, 8 bad window or failed crop, 9 allocation
// failure; with `nativeWindow` also the graph-window codes 3, 8, 10.
std::int32_t ClockHistory::prepareHistoryEdit(double from, double to, PreparedEdit& edit, bool clear, bool force,
                                              bool nativeWindow, GridReserve* reserve) const {
    if (!tracked_) return 0;
    if (clear && !force && !edited_) return 0;
    if (!std::isfinite(from) || !std::isfinite(to) || from > to) return 8;
    std::uint64_t clockEpoch = 0;
    RawFrontier frontier;
    if (const std::int32_t refused = checkTrackedForEdit_(clockEpoch, frontier)) return refused;

    GraphWindow window{};
    bool hasWindow = false;
    if (!clear) {
        if (!tracked_->lastRowTimelineBound || !std::isfinite(tracked_->placedSeconds) || tracked_->placedSeconds < 0.0)
            return 3;
        if (nativeWindow) {
            const std::int32_t code = tracked_->graphWindow(from, to, window);
            if (code != 1) return code;
            from = window.from;
            to = window.to;
            hasWindow = true;
        }
    }

    try {
        std::unique_ptr<ReplayedHistory> copy = copyHistory_(*tracked_, reserve);
        if (!copy->bindSourceCut(frontier)) return 7;
        PreparedEdit prepared;
        if (clear) {
            copy->cropActive = false;
            copy->cropFirst = 0;
            copy->cropLast = kHistoryCells - 1;
            copy->hasBase = true;
            copy->base = frontier;
            prepared.edited = copyHistory_(*copy, reserve);
            prepared.tracked = std::move(copy);
        } else {
            if (copy->crop(from, to) != 0) return 8;
            prepared.edited = copyHistory_(*copy, reserve);
            if (!copy->beginAppend()) return 7;
            prepared.tracked = std::move(copy);
        }
        prepared.hasWindow = hasWindow;
        prepared.window = window;
        edit = std::move(prepared);
        return 1;
    } catch (const std::bad_alloc&) {
        return 9;
    }
}

void ClockHistory::commitHistoryEdit_(PreparedEdit& edit, std::uint64_t editBase) noexcept {
    if (!edit.tracked) return;
    tracked_ = std::move(edit.tracked);
    edited_ = std::move(edit.edited);
    editBase_ = editBase;
    if (accumulator_ && edited_ && edited_->hasOrigin)
        restartAccumulatorAt_(edited_->origin.epoch, edited_->origin.sequence, edited_->origin.captureEnd);
    trackedPresent_ = true;
    replayStatus_ = kReplayAppended;
}

bool ClockHistory::seedHistory_(const ClockHistory& saved, std::uint64_t newEpoch) noexcept {
    if (!tracked_ || trackedPresent_) return false;
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    if (!saved.currentClockEpoch(first) || !saved.currentClockEpoch(second) || first != second) return false;
    const ReplayedHistory* source = saved.tracked_.get();
    if (!source || !saved.trackedPresent_ || source->epoch != first || saved.replayStatus_ != kReplayAppended ||
        !source->fullGrid() || !tracked_->gridAllocated())
        return false;

    tracked_->assignFrom(*source);
    evidence_ = saved.evidence_;
    if (!evidence_.observed) {
        evidence_.observed = true;
        evidence_.broken = true;
    }
    evidence_.stepSequence = newEpoch;
    evidence_.nextCaptureBegin = 0;

    // Cells and origin stay, so the timeline carries on where the saved history ended.
    ReplayedHistory& history = *tracked_;
    history.epoch = newEpoch;
    history.displayCounter = 0;
    history.sequence = 0;
    history.captureEnd = 0;
    history.lastPlacedCell = -1;
    history.settleCountdown = 0;
    history.lastMomentaryDb = history.lastShortTermDb = history.lastTruePeakDb = kClockFloorDb;
    history.lastTruePeakValid = false;
    history.hasOrigin = false;
    history.origin = {};
    history.hasBase = false;
    history.base = {};
    trackedPresent_ = true;
    replayStatus_ = kReplayAppended;
    return true;
}

} // namespace kirvo::owner
