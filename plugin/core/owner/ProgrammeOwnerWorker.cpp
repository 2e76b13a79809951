/*
 * Runs the worker thread, the one place where queued events enter the ingester, journal and clock
 * history while the owner runs. Each round reads the request flags, drains the three sources up to
 * a quota, serves snapshots, runs commands and calls the update hooks. Parking and exiting both
 * require a round that drained nothing. The first slot the ingester rejects faults the owner for
 * good, after which slots are still consumed but dropped.
 */
#include "owner/ProgrammeOwner.h"

#include <algorithm>

namespace kirvo::owner {
namespace {

// Epoch carried by a hop or mapping slot; false for anything else or an unreadable payload.
bool slotEpoch(const Slot& slot, std::uint64_t& epoch) noexcept {
    // Returning false leaves epoch unset, so callers must test the result before using it.
    if (slot.kind != kSlotKindData) return false;
    if (slot.type == kSlotTypeHop) {
        ProgrammeHopEvent e;
        if (!readHopPayload(slot.payload, e)) return false;
        epoch = e.epoch;
        return true;
    }
    if (slot.type == kSlotTypeMapping) {
        ProgrammeMappingEvent e;
        if (!readMappingPayload(slot.payload, e)) return false;
        epoch = e.epoch;
        return true;
    }
    return false;
}

} // namespace

void ProgrammeOwner::workerMain_() noexcept {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return started_ || stopRequested_; });
        // A start that was unwound sets stopRequested_ alone, and the thread ends without touching
        // the queues.
        if (!started_) return;
    }
    const std::uint64_t quota = config_.drainQuota;
    for (;;) {
        bool stop = false;
        std::uint8_t suspend = 0;
        bool takeLive = false, takeHost = false;
        std::uint64_t liveId = 0, hostId = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop = stopRequested_;
            suspend = suspendRequest_;
            // Cleared before the work begins, so a wake arriving during this round survives to the
            // wait at the bottom.
            wakePending_ = false;
        }

        // Each source has its own quota, so a busy one cannot hold up the others. With a quota of
        // 64 and 150 slots waiting, rounds take 64, 64 and 22, and the next one finds the queue
        // empty.
        const std::uint64_t d = drainOnce_(quota);
        const std::uint64_t t = drainTransportOnce_(quota);
        const std::uint64_t c = clockHistory_ != nullptr ? clockHistory_->drain(quota) : 0;
        const bool clockIdle = c == 0;
        if (stop && d > 0) drainedAfterStop_.fetch_add(d, std::memory_order_relaxed);

        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Claimed after the drain, so the copy includes what this round took in. The copying
            // itself happens with the mutex released.
            if (liveSnapshot_.requested) {
                liveSnapshot_.requested = false;
                liveSnapshot_.inProgress = true;
                liveId = liveSnapshot_.requestedId;
                takeLive = true;
            }
            if (hostSnapshot_.requested) {
                hostSnapshot_.requested = false;
                hostSnapshot_.inProgress = true;
                hostId = hostSnapshot_.requestedId;
                takeHost = true;
            }
        }
        // While quiet, snapshot requests are answered with status 2 and commands stay in their
        // ring for collectQuiescentOutbox_ to close.
        const bool quiet = stop || suspend != 0;
        if (takeLive) executeSnapshot_(liveId, quiet, false);
        if (takeHost) executeSnapshot_(hostId, quiet, true);

        bool noCommands = true;
        if (quiet) {
            std::lock_guard<std::mutex> lock(mutex_);
            releaseHeldResultLocked_();
        } else {
            noCommands = executeCommands_(config_.cmdQuota) == 0;
        }

        // Both hooks run on this thread without mutex_. The clock hook continues during quiet and
        // faulted rounds, while the programme hook is held back.
        if (clockHistory_ != nullptr && config_.clockUpdated != nullptr)
            config_.clockUpdated(config_.clockUpdatedContext, *clockHistory_);
        if (!quiet && !quiescing_.load() && state() != kOwnerFaulted && config_.programmeUpdated != nullptr)
            config_.programmeUpdated(config_.programmeUpdatedContext, *ingester_, *query_, journal_);

        // The request was read before draining, so an empty round under stage 2 proves that
        // everything flushed by suspend has been consumed.
        if (suspend == 2 && !stop && d == 0 && t == 0 && clockIdle) {
            std::unique_lock<std::mutex> lock(mutex_);
            parked_ = true;
            if (state() != kOwnerFaulted) state_.store(kOwnerSuspended, std::memory_order_release);
            wake_.notify_all();
            wake_.wait(lock, [this] { return suspendRequest_ == 0 || stopRequested_; });
            parked_ = false;
            // Tells resume, which waits for parked_ to become false, that the worker is running
            // again.
            wake_.notify_all();
            continue;
        }
        if (stop && d == 0 && t == 0 && clockIdle) return;
        // Any work done means another round at once, since a quota may have left more behind.
        if (takeLive || takeHost || stop || d > 0 || t > 0 || !clockIdle || !noCommands) continue;

        std::unique_lock<std::mutex> lock(mutex_);
        // The timeout bounds how long queued events wait when nobody calls wakeLocked_.
        wake_.wait_for(lock, std::chrono::milliseconds(config_.waitMs), [this] { return wakePending_; });
    }
}

std::uint64_t ProgrammeOwner::drainOnce_(std::uint64_t quota) noexcept {
    std::uint64_t taken = 0;
    Slot slot;
    while (taken < quota && observerQueue_->tryConsume(slot)) {
        ++taken;
        // Slots are still taken after a fault so that the queue can run empty and suspend or stop
        // can finish. If the third of five is rejected, all five count as taken and two as
        // dropped.
        if (fault_.faulted) {
            droppedAfterFault_.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        std::uint64_t epoch = 0;
        // The history learns of the epoch before the ingester sees the slot, even if the slot is
        // then rejected.
        if (clockHistory_ != nullptr && slotEpoch(slot, epoch)) clockHistory_->noteEpoch_(epoch);
        const std::uint32_t answer = ingester_->consume(slot);
        if (answer != kIngestAccepted) {
            fault_.faulted = true;
            fault_.rejectedSlot = slot;
            fault_.rejectedSequence = slot.sequence;
            fault_.rejectedStatus = answer;
            state_.store(kOwnerFaulted, std::memory_order_release);
        }
    }
    return taken;
}

std::uint64_t ProgrammeOwner::drainTransportOnce_(std::uint64_t quota) noexcept {
    std::uint64_t taken = 0;
    ProgrammeTransportSlot slot;
    while (taken < quota && transportQueue_->consume(slot)) {
        ++taken;
        journal_.append(slot);
        if (clockHistory_ == nullptr) continue;
        // A loss breaks the chain of coordinate evidence, and native heals are then refused
        // because the coordinates no longer count as proven.
        if (slot.loss)
            clockHistory_->markCoordinatesBroken_();
        else
            clockHistory_->observeCoordinates_(slot.step, config_.envelope.sampleRate);
    }
    return taken;
}

// Clones without the lock, since this thread is the one changing the data, and takes the lock just
// to publish.
void ProgrammeOwner::executeSnapshot_(std::uint64_t requestId, bool quiet, bool host) noexcept {
    std::unique_ptr<StoppedProgrammeSegment> segment;
    std::uint32_t status = 2;
    if (!quiet) {
        segment = cloneSegment_();
        status = segment != nullptr ? 0 : 1;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    SnapshotSlot& slot = host ? hostSnapshot_ : liveSnapshot_;
    // Only live snapshots can be cancelled, and the id must match, so a cancellation for another
    // request has no effect here.
    if (!host && slot.cancelPending && slot.cancelId == requestId) {
        slot.requestedId = 0;
        slot.resultId = 0;
        slot.resultStatus = 1;
        slot.resultSegment.reset();
        slot.ready = false;
        slot.inProgress = false;
        slot.cancelPending = false;
        slot.cancelId = 0;
        // The discarded copy is released below, outside the slot.
    } else {
        slot.resultId = requestId;
        slot.resultStatus = status;
        slot.resultSegment = std::move(segment);
        slot.ready = true;
        slot.inProgress = false;
    }
    wake_.notify_all();
}

// Returns a complete copy or null; exceptions end here as well. It must run on the worker or while
// the worker is parked, because it reads live data without a lock.
std::unique_ptr<StoppedProgrammeSegment>
ProgrammeOwner::cloneSegment_(ClockHistory::GridReserve* reserve) const noexcept {
    try {
        auto segment = std::make_unique<StoppedProgrammeSegment>();
        segment->ingester = ingester_->cloneCompacted_();
        if (segment->ingester == nullptr) return nullptr;
        ProgrammeQuery::Options options;
        options.maxIntervals = 4096;
        // The query is built on the copied ingester rather than the live one, then given the live
        // selection through its checkpoint.
        segment->query = ProgrammeQuery::make(*segment->ingester, options);
        if (segment->query == nullptr) return nullptr;
        if (segment->query->selection().restore(query_->selection().checkpoint()) != 0) return nullptr;
        std::vector<ProgrammeTransportSpan> spans = journal_.snapshot();
        segment->journal.restore(std::move(spans), journal_.spansEvicted());
        if (clockHistory_ != nullptr) segment->clockHistory = clockHistory_->cloneRetained_(reserve);
        segment->compacted = true;
        // Marks a copy of data that may still grow, where takeStoppedSegment sets false.
        segment->livePrefix = true;
        segment->fault = fault_;
        return segment;
    } catch (...) {
        return nullptr;
    }
}

} // namespace kirvo::owner
