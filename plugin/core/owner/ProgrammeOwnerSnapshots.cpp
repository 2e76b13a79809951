/*
 * Passes copies of the owner's data to other threads through two slots, one live and one for the
 * host. A request marks its slot under mutex_, the worker claims it, clones the data and publishes
 * the result, and a poll moves that result out and frees the slot. Requests and polls only try the
 * lock, so they do not wait for the worker. The suspended calls skip the slots and work directly
 * on the caller's thread, which relies on the worker being parked.
 */
#include "owner/ProgrammeOwner.h"

namespace kirvo::owner {

// Returns 0 when accepted, 1 when the lock was busy, 2 when the slot is occupied, 3 when
// quiescing, suspended or stopped, and 4 in other states. A faulted owner can still be copied.
std::uint32_t ProgrammeOwner::requestSnapshot_(SnapshotSlot& slot, std::uint64_t requestId) {
    if (quiescing_.load() || stopped_.load()) return 3;
    const std::uint32_t s = state();
    if (s == kOwnerSuspended) return 3;
    if (s != kOwnerRunning && s != kOwnerFaulted) return 4;
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return 1;
    if (quiescing_.load() || stopped_.load()) return 3; // the worker may already have taken its last request
    // A finished result occupies the slot until it is polled or cancelled.
    if (slot.requested || slot.inProgress || slot.ready) return 2;
    slot.requested = true;
    slot.requestedId = requestId;
    // Drops an earlier cancellation, which would otherwise discard this copy if the same id were
    // used again.
    slot.cancelPending = false;
    slot.cancelId = 0;
    wakeLocked_();
    return 0;
}

bool ProgrammeOwner::pollSnapshot_(SnapshotSlot& slot, const std::uint64_t* requestId, LiveSnapshotResult& out) {
    // The caller's previous segment may be hundreds of MB: it is released after the lock, which the
    // worker needs.
    std::unique_ptr<StoppedProgrammeSegment> previous;
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    // False covers a busy lock, no result yet and a result for another id, so the caller can
    // simply poll again. A null requestId accepts whichever result is ready.
    if (!lock.owns_lock() || !slot.ready || (requestId != nullptr && slot.resultId != *requestId)) return false;
    previous = std::move(out.segment);
    out.requestId = slot.resultId;
    out.status = slot.resultStatus;
    out.segment = std::move(slot.resultSegment);
    slot.resultId = 0;
    slot.resultStatus = 1;
    slot.ready = false;
    return true;
}

std::uint32_t ProgrammeOwner::requestLiveSnapshot(std::uint64_t requestId) {
    return requestSnapshot_(liveSnapshot_, requestId);
}

std::uint32_t ProgrammeOwner::requestHostSnapshot(std::uint64_t requestId) {
    return requestSnapshot_(hostSnapshot_, requestId);
}

bool ProgrammeOwner::pollLiveSnapshot(LiveSnapshotResult& out) {
    return pollSnapshot_(liveSnapshot_, nullptr, out);
}

bool ProgrammeOwner::pollLiveSnapshotFor(std::uint64_t requestId, LiveSnapshotResult& out) {
    return pollSnapshot_(liveSnapshot_, &requestId, out);
}

bool ProgrammeOwner::pollHostSnapshot(LiveSnapshotResult& out) {
    return pollSnapshot_(hostSnapshot_, nullptr, out);
}

void ProgrammeOwner::cancelLiveSnapshot(std::uint64_t requestId) {
    // Declared before the lock and so destroyed after it: a large copy is freed without holding up
    // the worker.
    std::unique_ptr<StoppedProgrammeSegment> released;
    std::lock_guard<std::mutex> lock(mutex_);
    SnapshotSlot& slot = liveSnapshot_;
    // Not yet claimed, so clearing the request is enough to keep the worker from starting it.
    if (slot.requested && slot.requestedId == requestId) {
        slot.cancelPending = true;
        slot.cancelId = requestId;
        slot.requested = false;
        slot.requestedId = 0;
    } else if (slot.inProgress && slot.requestedId == requestId) {
        // The worker is copying without the lock and cannot be interrupted; executeSnapshot_ sees
        // this mark and discards the copy instead of publishing it.
        slot.cancelPending = true;
        slot.cancelId = requestId;
    } else if (slot.ready && slot.requestedId == requestId) {
        slot.cancelPending = true;
        slot.cancelId = requestId;
        released = std::move(slot.resultSegment);
        slot.resultId = 0;
        slot.resultStatus = 1;
        slot.ready = false;
        slot.requestedId = 0;
    }
}

LiveSnapshotResult ProgrammeOwner::snapshotSuspended(std::uint64_t requestId, ClockHistory::GridReserve* reserve) {
    LiveSnapshotResult result;
    result.requestId = requestId;
    // Status 2 means the owner is not suspended, 1 that the copy failed.
    if (stopped_.load() || state() != kOwnerSuspended) {
        result.status = 2;
        return result;
    }
    result.segment = cloneSegment_(reserve);
    result.status = result.segment != nullptr ? 0 : 1;
    return result;
}

std::uint32_t ProgrammeOwner::previewClockGraphSuspended(double start, double end, GraphWindow& out) const {
    // An owner that observes the programme is refused, so clock edits here cannot bypass the heal
    // path, which changes selection and history together.
    if (observeProgramme_ || stopped_.load() || state() != kOwnerSuspended) return 6;
    if (clockHistory_ == nullptr) return 0;
    return static_cast<std::uint32_t>(clockHistory_->previewNativeGraphEdit(start, end, out));
}

std::uint32_t ProgrammeOwner::editClockSuspended(double start, double end, bool clear, bool nativeWindow,
                                                 GraphWindow* out, ClockHistory::GridReserve* reserve) {
    if (observeProgramme_ || stopped_.load() || state() != kOwnerSuspended) return 6;
    if (clockHistory_ == nullptr) return 0;
    ClockHistory::PreparedEdit edit;
    const std::int32_t answer =
        clockHistory_->prepareHistoryEdit(start, end, edit, clear, clear, nativeWindow, reserve);
    // Answer 1 alone carries an edit to commit. The window is copied first, and out is left
    // untouched when the edit has none.
    if (answer == 1) {
        const bool hasWindow = edit.hasWindow;
        const GraphWindow window = edit.window;
        clockHistory_->commitHistoryEdit_(edit, query_->selection().revision());
        if (out != nullptr && hasWindow) *out = window;
    }
    return static_cast<std::uint32_t>(answer);
}

} // namespace kirvo::owner
