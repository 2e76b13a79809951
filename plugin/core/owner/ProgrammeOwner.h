#pragma once

#include "clock/ClockHistory.h"
#include "meter/MeterCore.h"
#include "owner/Command.h"
#include "owner/Config.h"
#include "owner/FaultBlock.h"
#include "owner/OwnedResult.h"
#include "owner/OwnerReports.h"
#include "owner/StoppedProgrammeSegment.h"
#include "programme/ProgrammeIngester.h"
#include "programme/ProgrammeObserverQueue.h"
#include "programme/ProgrammeQuery.h"
#include "programme/ProgrammeTransportJournal.h"
#include "programme/ProgrammeTransportQueue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kirvo::owner {

/// Keeps the programme history of one metered source while it runs.
///
/// The owner holds the single-producer queues that the meter core's observers fill on the audio
/// thread, the ingester with its bounded rings, the query with its selection, the host-transport
/// journal, an optional 100 ms clock history, one worker thread, a command ring and a result ring.
/// Other threads never touch that state: they submit commands and poll answers without blocking,
/// request snapshots, and drive the lifecycle (start, suspend, resume, stop, takeStoppedSegment).
///
/// States (state()): 0 created → 1 running (start) or 4 failed; 1 → 2 faulted (the ingester refused
/// a slot; still serving, every answer carries the fault block); 1 ↔ 5 suspended; 1/5 → 3 stopped,
/// a faulted owner stays 2 through stop.
///
/// Threads: submit, pollResult, cancel, the snapshot requests and polls never block (they try the
/// lock and answer busy). start, suspend, resume, stop, cancelLiveSnapshot and takeStoppedSegment may
/// wait; call them from one controlling thread. The meter core must not process audio while suspend
/// or stop runs or while the owner is suspended: the owner then plays the queues' producer itself.
/// A started owner must be stopped before it is destroyed (asserted in debug builds); the destructor
/// joins the worker but does not detach the core's observers.
class ProgrammeOwner {
public:
    using ObserverQueue = ProgrammeObserverQueue<4096>;
    using TransportQueue = ProgrammeTransportQueue<4096>;

    // Error texts of make and makeClockProjection.
    static constexpr const char* kErrorCmdSlots = "cmdSlots";
    static constexpr const char* kErrorResultSlots = "resultSlots";
    static constexpr const char* kErrorDrainQuota = "drainQuota";
    static constexpr const char* kErrorCmdQuota = "cmdQuota";
    static constexpr const char* kErrorWaitMs = "waitMs";
    static constexpr const char* kErrorFlushDeadlineMs = "flushDeadlineMs";
    static constexpr const char* kErrorExtended24h = "Extended24h requires maxPayloadBytes >= 192 MiB";
    static constexpr const char* kErrorRingOverflow = "ring byte arithmetic overflow";
    static constexpr const char* kErrorRingsExceed = "rings exceed maxPayloadBytes";
    static constexpr const char* kErrorClockCapacity = "Clock history capacity";
    static constexpr const char* kErrorClockBudget = "Clock and programme history exceed maxPayloadBytes";
    static constexpr const char* kErrorSourceId = "envelope.sourceId empty";
    static constexpr const char* kErrorGeneration = "envelope.producerGeneration must be > 0";
    static constexpr const char* kErrorChannels = "envelope.channels != core.channels()";
    static constexpr const char* kErrorSampleRate = "envelope.sampleRate != core.sampleRate()";
    static constexpr const char* kErrorLabels = "envelope.measurementLabels.size() != channels";
    static constexpr const char* kErrorIngester = "ProgrammeIngester::make failed";
    static constexpr const char* kErrorQueue = "queue allocation failed";
    static constexpr const char* kErrorTransportQueue = "transport queue allocation failed";
    static constexpr const char* kErrorQuery = "ProgrammeQuery::make failed";
    static constexpr const char* kErrorAllocation = "allocation failed";
    static constexpr const char* kErrorUnknown = "unknown failure constructing ProgrammeOwner";
    static constexpr const char* kErrorSavedClock = "saved Clock is not a complete map for a fresh Core";
    static constexpr const char* kErrorProjectionCopy = "allocation failure copying Clock projection configuration";

    /// Validates `config` against `core` and builds an owner in state created (nothing attached, no
    /// thread). Null on failure with one of the texts above (or the ingester's or query's own word)
    /// in `error` when given. Never throws. `core` must outlive the owner.
    static std::unique_ptr<ProgrammeOwner> make(MeterCore& core, const Config& config,
                                                std::string* error = nullptr) noexcept;

    /// A clock-only owner: keeps a clock history and never attaches the programme observer. With
    /// `saved`, the core must not have processed audio yet and the new history must accept `saved`
    /// as the seed of the core's current epoch ("saved Clock is not a complete map for a fresh Core").
    static std::unique_ptr<ProgrammeOwner> makeClockProjection(MeterCore& core, const Config& config,
                                                               std::string* error = nullptr,
                                                               const ClockHistory* saved = nullptr) noexcept;

    ~ProgrammeOwner();
    ProgrammeOwner(const ProgrammeOwner&) = delete;
    ProgrammeOwner& operator=(const ProgrammeOwner&) = delete;

    /// Estimate in bytes, from figures fixed by make (a clock history is charged its rows, raw
    /// statistics and both replayed histories). Any thread, any state.
    MemoryEstimate memory() const noexcept;

    // ---- Lifecycle (blocking; one controlling thread) -------------------------------------------

    /// Starts the worker and attaches the observers; at most once.
    StartOutcome start();
    /// Quiesces the worker after flushing pending records into the queues.
    SuspendReport suspend();
    /// Back to running; may swap outbox storage with `report` (an empty outbox of enough capacity).
    /// False when not suspended, stopped, or on allocation failure (still suspended).
    bool resume(SuspendReport* report = nullptr);
    /// Detaches, flushes, drains every queue, joins the worker and reports. Never fails.
    StopReport stop();
    /// After stop: the programme as a segment (empty when there is none, and on a second call).
    StoppedProgrammeSegment takeStoppedSegment();

    // ---- Commands (never block) -----------------------------------------------------------------

    /// A SubmitStatus.
    std::uint32_t submit(const Command& command);
    /// Moves the oldest answer into `out`; false when the lock is busy or nothing is waiting.
    bool pollResult(OwnedResult& out);
    /// Raises the cancel watermark to `watermark` if higher; returns the watermark it found.
    std::uint32_t cancel(std::uint32_t watermark) noexcept;

    // ---- Snapshots --------------------------------------------------------------------------------

    /// 0 queued, 1 busy, 2 a live snapshot is already requested, in progress or waiting, 3 suspend or
    /// stop in progress or stopped, 4 neither running nor faulted. Never blocks.
    std::uint32_t requestLiveSnapshot(std::uint64_t requestId);
    /// True when a finished live snapshot was moved into `out` (its old segment is released).
    bool pollLiveSnapshot(LiveSnapshotResult& out);
    /// The same, only for the result of `requestId`; another result stays in place.
    bool pollLiveSnapshotFor(std::uint64_t requestId, LiveSnapshotResult& out);
    /// Withdraws or discards the live snapshot of `requestId` (takes the lock).
    void cancelLiveSnapshot(std::uint64_t requestId);
    /// A second, independent slot with the same codes and no cancel.
    std::uint32_t requestHostSnapshot(std::uint64_t requestId);
    bool pollHostSnapshot(LiveSnapshotResult& out);

    /// While suspended: a segment copy on the caller's thread (status 0, or 1 when it failed);
    /// otherwise status 2. The clock history's copies take grids from `reserve` while it has any.
    LiveSnapshotResult snapshotSuspended(std::uint64_t requestId, ClockHistory::GridReserve* reserve = nullptr);
    /// Clock projections while suspended only (else 6): 0 without a clock history, else the clock
    /// history's preview of a native-clock edit of [start, end] seconds.
    std::uint32_t previewClockGraphSuspended(double start, double end, GraphWindow& out) const;
    /// Clock projections while suspended only (else 6): 0 without a clock history, else the edit
    /// preparation's answer; an answer of 1 is committed and its window (if any) copied to `out`.
    /// The preparation's copies take grids from `reserve` while it has any.
    std::uint32_t editClockSuspended(double start, double end, bool clear, bool nativeWindow,
                                     GraphWindow* out = nullptr, ClockHistory::GridReserve* reserve = nullptr);

    // ---- Feeding and identity ---------------------------------------------------------------------

    /// Audio thread: one host transport step per processed block. Never blocks or allocates; a full
    /// queue folds steps into one pending gap; after stop nothing is taken.
    void pushTransport(const ProgrammeTransportStep& step) noexcept { transportQueue_->produce(step); }
    /// The clock history for the feeder's pending coordinates and next-hop flags (null without one).
    ClockHistory* clockHistory() noexcept { return clockHistory_.get(); }
    /// The observer queue, for feeders that produce programme events themselves instead of through
    /// the meter core's observer (same producer rules).
    ObserverQueue& observerQueue() noexcept { return *observerQueue_; }
    /// The transport queue, read-only: its fill and whether its producer is still on.
    const TransportQueue& transportQueue() const noexcept { return *transportQueue_; }

    /// An OwnerState; any thread.
    std::uint32_t state() const noexcept { return state_.load(std::memory_order_acquire); }
    const std::string& sourceId() const noexcept { return config_.envelope.sourceId; }
    std::uint64_t producerGeneration() const noexcept { return config_.envelope.producerGeneration; }
    const Config& config() const noexcept { return config_; }
    std::uint64_t ringBytes() const noexcept { return ringBytes_; }
    std::uint64_t droppedAfterFault() const noexcept { return droppedAfterFault_.load(std::memory_order_relaxed); }

private:
    struct SnapshotSlot {
        bool requested = false;
        bool inProgress = false;
        std::uint64_t requestedId = 0;
        bool ready = false;
        std::uint64_t resultId = 0;
        std::uint32_t resultStatus = 1;
        std::unique_ptr<StoppedProgrammeSegment> resultSegment;
        bool cancelPending = false;   // live slot only
        std::uint64_t cancelId = 0;
    };

    template <typename T>
    struct Ring {
        std::vector<T> slots;
        std::size_t write = 0;
        std::size_t read = 0;
        std::size_t count = 0;
        bool full() const noexcept { return count == slots.size(); }
    };

    ProgrammeOwner(MeterCore& core, Config&& config);
    static std::unique_ptr<ProgrammeOwner> build_(MeterCore& core, const Config& config, std::string* error);

    // Snapshot slots (any thread; never block).
    std::uint32_t requestSnapshot_(SnapshotSlot& slot, std::uint64_t requestId);
    bool pollSnapshot_(SnapshotSlot& slot, const std::uint64_t* requestId, LiveSnapshotResult& out);

    // Worker.
    void workerMain_() noexcept;
    std::uint64_t drainOnce_(std::uint64_t quota) noexcept;
    std::uint64_t drainTransportOnce_(std::uint64_t quota) noexcept;
    void executeSnapshot_(std::uint64_t requestId, bool quiet, bool host) noexcept;
    std::unique_ptr<StoppedProgrammeSegment> cloneSegment_(ClockHistory::GridReserve* reserve = nullptr) const noexcept;
    std::uint64_t executeCommands_(std::uint64_t quota) noexcept;
    // Under the lock: an answer into the result ring (false, answer untouched, when it is full); the
    // held-back answer into the ring (false while it still has no room).
    bool pushResultLocked_(OwnedResult&& answer) noexcept;
    bool releaseHeldResultLocked_() noexcept;
    void wakeLocked_() noexcept;

    // Command execution (worker thread, no lock).
    void executeOne_(const Command& command, OwnedResult& out) noexcept;
    void executePage_(const Command& command, OwnedResult& out);
    void executeClock_(const Command& command, OwnedResult& out);
    void executeClear_(const Command& command, OwnedResult& out);
    void executeHeal_(const Command& command, OwnedResult& out);
    void fillRestriction_(OwnedResult& out) const noexcept;
    bool currentClockEpoch_(std::uint64_t& epoch) const noexcept;

    // Lifecycle helpers.
    void unwindStart_() noexcept;
    void requestStopAndJoin_() noexcept;
    bool flushPendingLoss_() noexcept;
    bool flushPendingGap_() noexcept;
    std::chrono::steady_clock::time_point flushDeadline_() const noexcept;
    void collectQuiescentOutbox_() noexcept;

    MeterCore& core_;
    Config config_;
    std::unique_ptr<ObserverQueue> observerQueue_;
    std::unique_ptr<ClockHistory> clockHistory_;
    std::unique_ptr<TransportQueue> transportQueue_;
    ProgrammeTransportJournal journal_;
    std::unique_ptr<ProgrammeIngester> ingester_;
    std::unique_ptr<ProgrammeQuery> query_;
    std::thread worker_;
    std::mutex mutex_;
    std::condition_variable wake_;
    Ring<Command> commandRing_;
    Ring<OwnedResult> resultRing_;
    OwnedResult overflowResult_;
    bool overflowPending_ = false;
    std::vector<OwnedResult> outbox_;
    SnapshotSlot liveSnapshot_;
    SnapshotSlot hostSnapshot_;
    std::atomic<std::uint32_t> state_{kOwnerCreated};
    bool stopRequested_ = false;
    bool started_ = false;
    std::uint8_t suspendRequest_ = 0;
    bool parked_ = false;
    bool wakePending_ = false;   // a wake-up the idle worker has not seen yet
    std::atomic<std::uint32_t> cancelWatermark_{0};
    std::atomic<std::uint64_t> droppedAfterFault_{0};
    std::atomic<std::uint64_t> drainedAfterStop_{0};
    bool startAttempted_ = false;
    std::atomic<bool> stopped_{false};
    std::atomic<bool> quiescing_{false};
    bool observeProgramme_ = true;
    bool programmeObserverAttached_ = false;
    bool clockObserverAttached_ = false;
    bool producerClaimed_ = false;
    bool consumerClaimed_ = false;
    bool pendingLoss_ = false;
    LossDescriptor pendingLossDescriptor_{};
    FaultBlock fault_{};
    std::uint64_t ringBytes_ = 0;
    std::uint64_t clockBytes_ = 0; // 0 without a clock history
};

} // namespace kirvo::owner
