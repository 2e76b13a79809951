/*
 * Takes the owner and its one worker thread through start, suspend, resume and stop, and finally
 * hands over the stopped data. The calling thread and the worker meet through mutex_, wake_ and a
 * few request flags: the caller sets a flag and wakes the worker, which answers by parking or
 * exiting. Shared rings, journal and ingester are touched here only after the worker has parked or
 * been joined. Stopping detaches the event sources first, then flushes, joins and collects the
 * answers, so events already queued still reach the worker.
 */
#include "owner/ProgrammeOwner.h"

#include <exception>

namespace kirvo::owner {

// The caller must hold mutex_. The flag keeps a wake that arrives while the worker is busy: its
// timed wait tests wakePending_ and returns at once.
void ProgrammeOwner::wakeLocked_() noexcept {
    wakePending_ = true;
    wake_.notify_all();
}

StartOutcome ProgrammeOwner::start() {
    StartOutcome outcome;
    // An owner stopped before it ever started stays stopped: starting it then would attach observers
    // that no later stop could detach.
    if (startAttempted_ || stopped_.load()) {
        outcome.code = 1;
        return outcome;
    }
    // Set before the thread is created, so a failed start cannot be tried again on the same owner.
    startAttempted_ = true;

    try {
        // The worker blocks until started_ or stopRequested_ is set, so it touches no queue while
        // the rest of the setup may still fail.
        worker_ = std::thread([this] { workerMain_(); });
    } catch (const std::exception& e) {
        // std::system_error when no thread can be had, std::bad_alloc for its state: either way the
        // owner fails to start rather than letting the exception out.
        state_.store(kOwnerFailed, std::memory_order_release);
        outcome.code = 2;
        writeErrorText(&outcome.message, e.what());
        return outcome;
    }

    // Tested before claiming anything: unwindStart_ then finds both claim flags false and leaves
    // the other user's attachments alone.
    if (observerQueue_->producerAttached() || observerQueue_->consumerAttached() || observerQueue_->lossPending()) {
        unwindStart_();
        outcome.code = 3;
        return outcome;
    }
    observerQueue_->setProducerAttached(true);
    observerQueue_->setConsumerAttached(true);
    producerClaimed_ = true;
    consumerClaimed_ = true;

    if (observeProgramme_) {
        // The core receives a raw pointer to the queue, so the observer has to be detached before
        // the queue is released.
        const std::int32_t answer = core_.attachProgrammeObserver(&ObserverQueue::HopAdapter,
                                                                  &ObserverQueue::MappingAdapter, observerQueue_.get());
        if (answer != 0) {
            unwindStart_();
            outcome.code = 5;
            outcome.coreStatus = answer;
            return outcome;
        }
        programmeObserverAttached_ = true;
    }
    if (clockHistory_ != nullptr) {
        if (!core_.attachClockObserver(&ClockHistory::sink, clockHistory_.get())) {
            unwindStart_();
            outcome.code = 6;
            return outcome;
        }
        clockObserverAttached_ = true;
    }

    // Stored before started_ lets the worker run; the other way round, this store could overwrite
    // a kOwnerFaulted set by its first drain.
    state_.store(kOwnerRunning, std::memory_order_release);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        started_ = true;
        wakeLocked_();
    }
    return outcome;
}

void ProgrammeOwner::requestStopAndJoin_() noexcept {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopRequested_ = true;
        wakeLocked_();
    }
    // Joined with the mutex released, since the worker needs it to see the request. The joinable
    // test covers an owner without a running thread.
    if (worker_.joinable()) worker_.join();
}

// Undoes whatever start had achieved, in reverse order, guided by the flags set after each
// successful step. started_ is still false here, so the worker leaves without draining.
void ProgrammeOwner::unwindStart_() noexcept {
    if (clockObserverAttached_) core_.detachClockObserver();
    clockObserverAttached_ = false;
    if (programmeObserverAttached_) core_.detachProgrammeObserver();
    programmeObserverAttached_ = false;
    if (consumerClaimed_) observerQueue_->setConsumerAttached(false);
    if (producerClaimed_) observerQueue_->setProducerAttached(false);
    consumerClaimed_ = false;
    producerClaimed_ = false;
    requestStopAndJoin_();
    state_.store(kOwnerFailed, std::memory_order_release);
}

// Computed afresh for each call, so two flushes in a row each get the full configured time.
std::chrono::steady_clock::time_point ProgrammeOwner::flushDeadline_() const noexcept {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(config_.flushDeadlineMs);
}

// True means no loss is left pending.
bool ProgrammeOwner::flushPendingLoss_() noexcept {
    // A queue whose producer is detached has nothing to flush into; its loss stays pending.
    if (!observerQueue_->lossPending()) return true;
    if (!observerQueue_->producerAttached()) return false;
    return observerQueue_->flushPendingLoss(flushDeadline_());
}

bool ProgrammeOwner::flushPendingGap_() noexcept { return transportQueue_->flushGap(flushDeadline_()); }

// Builds the final answers in order: finished results, then the held overflow result, then a
// kResultClosed answer for each command that was not run. Two results, one overflow and three
// commands make six entries.
void ProgrammeOwner::collectQuiescentOutbox_() noexcept {
    // The worker is halted (parked or joined): only this thread touches the rings now, but the lock
    // keeps pollers honest.
    std::lock_guard<std::mutex> lock(mutex_);
    outbox_.clear();
    // Normally reserved already (construction, resume); a stop straight after a suspend has handed
    // that storage out. Should even this fail, answers past the capacity are dropped, never thrown.
    try {
        outbox_.reserve(resultRing_.count + (overflowPending_ ? 1 : 0) + commandRing_.count);
    } catch (...) {
    }
    // Pushing only below capacity means the vector does not reallocate, which could throw inside
    // this noexcept function.
    auto keep = [this](OwnedResult&& r) {
        if (outbox_.size() < outbox_.capacity()) outbox_.push_back(std::move(r));
    };
    while (resultRing_.count > 0) {
        keep(std::move(resultRing_.slots[resultRing_.read]));
        // Resetting the slot drops whatever the moved-from result still holds; the index then
        // wraps, for example from 7 to 0 in a ring of eight.
        resultRing_.slots[resultRing_.read] = OwnedResult{};
        resultRing_.read = (resultRing_.read + 1) % resultRing_.slots.size();
        --resultRing_.count;
    }
    if (overflowPending_) {
        keep(std::move(overflowResult_));
        overflowResult_ = OwnedResult{};
        overflowPending_ = false;
    }
    while (commandRing_.count > 0) {
        const Command& c = commandRing_.slots[commandRing_.read];
        OwnedResult closed;
        // The request's ids are copied so the caller can match the closed answer to its command.
        closed.requestId = c.requestId;
        closed.cancelSequence = c.cancelSequence;
        closed.type = c.type;
        closed.pageKind = c.pageKind;
        closed.status = kResultClosed;
        closed.faulted = fault_.faulted;
        closed.faultOrdinal = fault_.rejectedSequence;
        closed.faultStatus = fault_.rejectedStatus;
        keep(std::move(closed));
        commandRing_.read = (commandRing_.read + 1) % commandRing_.slots.size();
        --commandRing_.count;
    }
}

// Status 0 is suspended, 1 already suspended, 2 not possible in this state, and 3 a flush that did
// not finish, after which the owner runs on.
SuspendReport ProgrammeOwner::suspend() {
    SuspendReport report;
    const std::uint32_t s = state();
    if (s == kOwnerSuspended && !stopped_.load()) {
        report.status = 1;
        return report;
    }
    if (stopped_.load() || s != kOwnerRunning || quiescing_.load()) {
        report.status = 2;
        return report;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quiescing_.store(true);
        // Stage 1 stops commands but keeps the worker draining, which makes room for the flushes
        // below. Parking waits for stage 2.
        suspendRequest_ = 1;
        wakeLocked_();
    }
    if (!flushPendingLoss_() || !flushPendingGap_()) {
        std::lock_guard<std::mutex> lock(mutex_);
        suspendRequest_ = 0;
        quiescing_.store(false);
        wakeLocked_();
        report.status = 3;
        return report;
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        suspendRequest_ = 2;
        wakeLocked_();
        // The worker parks after a round in which all its sources were empty, so everything
        // flushed above has been taken in by then.
        wake_.wait(lock, [this] { return parked_; });
        // A slot rejected during that drain faults the owner. The worker parks even so, and
        // clearing the request lets it go again.
        if (state() == kOwnerFaulted) {
            suspendRequest_ = 0;
            quiescing_.store(false);
            wakeLocked_();
            report.status = 2;
            return report;
        }
    }
    // The worker stays parked and quiescing_ stays true until resume or stop, so the rings can be
    // emptied here.
    collectQuiescentOutbox_();
    report.outbox = std::move(outbox_);
    outbox_ = std::vector<OwnedResult>{};
    report.state = ingester_->state();
    report.status = 0;
    return report;
}

bool ProgrammeOwner::resume(SuspendReport* report) {
    if (stopped_.load() || state() != kOwnerSuspended) return false;
    // Takes back the storage given out by suspend if the caller has emptied it. With 4 command and
    // 8 result slots it must hold at least 13, and then the reserve below allocates nothing.
    if (report != nullptr && report->outbox.empty() &&
        report->outbox.capacity() > std::size_t{config_.cmdSlots} + config_.resultSlots)
        outbox_.swap(report->outbox);
    // Done before any state changes, so running out of memory leaves the owner suspended.
    try {
        outbox_.reserve(std::size_t{config_.cmdSlots} + config_.resultSlots + 1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    quiescing_.store(false);
    state_.store(kOwnerRunning, std::memory_order_release);
    suspendRequest_ = 0;
    wakeLocked_();
    // Waits until the worker has left its park; otherwise a following suspend could see the old
    // parked_ and collect while the worker is running.
    wake_.wait(lock, [this] { return !parked_; });
    return true;
}

StopReport ProgrammeOwner::stop() {
    StopReport report;
    if (stopped_.load()) {
        report.status = 1;
        return report;
    }
    const std::uint32_t s = state();
    // There is nothing to drain or join here, but marking the owner stopped keeps a later start
    // from running.
    if (!startAttempted_ || s == kOwnerFailed || s == kOwnerCreated) {
        stopped_.store(true);
        report.status = 2;
        return report;
    }

    {
        std::lock_guard<std::mutex> lock(mutex_);
        quiescing_.store(true);
        // Releases a parked worker, so stopping a suspended owner also drains what is left.
        suspendRequest_ = 0;
        wakeLocked_();
    }
    if (clockObserverAttached_) core_.detachClockObserver();
    clockObserverAttached_ = false;
    if (programmeObserverAttached_) core_.detachProgrammeObserver();  // queues the detach mapping
    programmeObserverAttached_ = false;

    if (producerClaimed_) {
        // Must come before the producer is marked detached, because flushPendingLoss_ refuses a
        // detached producer. A loss that cannot be flushed goes into the report instead.
        if (!flushPendingLoss_() && observerQueue_->lossPending()) {
            report.pendingLoss = true;
            report.pendingLossDescriptor = observerQueue_->pendingLoss();
        }
        observerQueue_->setProducerAttached(false);
        producerClaimed_ = false;
    }
    transportQueue_->stopProducer();
    ProgrammeTransportSlot keptGap{};
    const bool gapKept = !flushPendingGap_();
    if (gapKept) keptGap = transportQueue_->pendingGap();

    requestStopAndJoin_();
    collectQuiescentOutbox_();
    report.outbox = std::move(outbox_);
    outbox_ = std::vector<OwnedResult>{};

    if (gapKept) {
        // Appended after the join, since until then the worker writes the journal. Breaking the
        // coordinates matches what the worker does for a loss slot.
        journal_.append(keptGap);
        if (clockHistory_ != nullptr) clockHistory_->markCoordinatesBroken_();
    }
    if (consumerClaimed_) observerQueue_->setConsumerAttached(false);
    consumerClaimed_ = false;

    report.drainedAfterStop = drainedAfterStop_.load();
    report.droppedAfterFault = droppedAfterFault_.load();
    report.fault = fault_;
    report.state = ingester_->state();
    report.status = 0;
    pendingLoss_ = report.pendingLoss;
    pendingLossDescriptor_ = report.pendingLossDescriptor;

    // Set near the end, so takeStoppedSegment refuses until the drain and join are done. A faulted
    // owner keeps its state.
    stopped_.store(true);
    if (state() != kOwnerFaulted) state_.store(kOwnerStopped, std::memory_order_release);
    return report;
}

// Works once: the moves leave ingester_ null, so a second call returns an empty segment, as does a
// call before stop or after a failed start.
StoppedProgrammeSegment ProgrammeOwner::takeStoppedSegment() {
    StoppedProgrammeSegment segment;
    if (!stopped_.load() || !startAttempted_ || state() == kOwnerFailed || ingester_ == nullptr || query_ == nullptr)
        return segment;
    segment.compacted = ingester_->compactForArchive_();
    if (clockHistory_ != nullptr) {
        try {
            clockHistory_->compactForArchive_();
        } catch (...) {
            // An uncompacted history is still a complete one.
        }
    }
    segment.ingester = std::move(ingester_);
    segment.query = std::move(query_);
    segment.journal = std::move(journal_);
    journal_ = ProgrammeTransportJournal{};
    segment.clockHistory = std::move(clockHistory_);
    segment.livePrefix = false;
    segment.pendingLoss = pendingLoss_;
    segment.pendingLossDescriptor = pendingLossDescriptor_;
    segment.fault = fault_;
    return segment;
}

} // namespace kirvo::owner
