#pragma once

#include "clock/ClockLoudness.h"
#include "clock/ClockTypes.h"
#include "clock/RawStatisticsAccumulator.h"
#include "clock/ReplayedHistory.h"
#include "programme/ProgrammeTransportTypes.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace kirvo::owner {

/// The 100 ms capture-clock history of one source.
///
/// Threads: the meter core calls `sink` on the audio thread (the only writer of the published
/// coordinates, the observed epoch, the display counter, both queue heads and the drop counters);
/// the feeder writes the pending coordinates and the next-hop flags on that same thread before each
/// `process`. Everything else runs on the programme worker (or while it is suspended). The two
/// queues are single-producer single-consumer with free-running 64-bit counters; the coordinates
/// cross under a sequence lock whose readers try 8 times and then answer "writer busy".
///
/// The object embeds both 1,024-entry queues (about 240 KB): create it on the heap. Construction
/// allocates everything it will ever use (throws std::bad_alloc; the owner's factory reports it).
///
/// Every read names the clock epoch it expects: the current clock epoch is known once the owner
/// noted an epoch (`noteEpoch_`) or the observer saw a hop, and is the larger of the two.
class ClockHistory {
public:
    using Row = ClockRow;
    using RawFrontier = owner::RawFrontier;
    using CoordinateEvidence = owner::CoordinateEvidence;
    using PlainRmsSnapshot = owner::PlainRmsSnapshot;
    using RawStatisticsAccumulator = owner::RawStatisticsAccumulator;
    using HistoryCell = owner::HistoryCell;
    using HistoryOrigin = owner::HistoryOrigin;
    using ReplayedHistory = owner::ReplayedHistory;
    using ReplayStatus = owner::ReplayStatus;
    using GraphWindow = owner::GraphWindow;
    using DerivedStatistics = owner::DerivedStatistics;
    using StatisticsSnapshot = owner::StatisticsSnapshot;
    using StreamRadar = owner::StreamRadar;
    using Radar = owner::Radar;

    /// A history edit prepared on copies; installed by commitHistoryEdit_.
    struct PreparedEdit {
        std::unique_ptr<ReplayedHistory> edited;
        std::unique_ptr<ReplayedHistory> tracked;
        bool hasWindow = false;
        GraphWindow window{};
    };

    /// Full 24-hour grids made ahead, where waiting is cheap (outside a lock the copy is taken under):
    /// copies of the tracked and edited histories are written into them instead of into new grids,
    /// which makes each copy a block copy without page faults. A copy that finds no grid left here
    /// allocates its own, so a reserve can be too small but never wrong.
    struct GridReserve {
        std::vector<std::unique_ptr<ReplayedHistory>> grids;
        /// Up to `count` full grids: as many as could be allocated.
        static GridReserve make(std::size_t count) noexcept;
    };

    /// `rowCapacity` retained rows (at least 1). With `rawStatistics` also the accumulator and the
    /// tracked 864,000-cell history (plain RMS status 4 until a reading arrives, else 3).
    ClockHistory(std::uint32_t rowCapacity, bool rawStatistics);
    ~ClockHistory();
    ClockHistory(const ClockHistory&) = delete;
    ClockHistory& operator=(const ClockHistory&) = delete;

    // ---- Audio thread ---------------------------------------------------------------------------

    /// Clock-observer callback (context = the history). Never blocks or allocates.
    static void sink(void* context, const ClockHop& hop) noexcept;

    /// Clock coordinates of the block about to be metered; copied into every row recorded during
    /// that block.
    void setPendingCoordinates(const PendingClockCoordinates& coordinates) noexcept { pending_ = coordinates; }
    /// Flags of the next hops: a timeline-bound hop that is not stable is not recorded.
    void setNextHopFlags(bool timelineBound, bool stable) noexcept {
        nextTimelineBound_ = timelineBound;
        nextStable_ = stable;
    }

    // ---- Worker thread --------------------------------------------------------------------------

    /// Moves up to `quota` rows and up to `quota` statistics records out of the queues; returns how
    /// many it moved in total.
    std::uint64_t drain(std::uint64_t quota) noexcept;

    /// Notes the epoch of a drained programme event (kept when higher than the stored one).
    void noteEpoch_(std::uint64_t epoch) noexcept;

    /// Folds one host transport step into the coordinate evidence.
    void observeCoordinates_(const ProgrammeTransportStep& step, double sampleRate) noexcept;
    /// A transport gap: the evidence can no longer prove the coordinates.
    void markCoordinatesBroken_() noexcept { evidence_.broken = true; }

    /// 0 with the newest coordinates, 1 none yet, 2 writer busy, 3 epoch mismatch.
    std::int32_t rawFrontier(std::uint64_t clockEpoch, RawFrontier& frontier) const noexcept;

    /// Current clock epoch; false when none is known.
    bool currentClockEpoch(std::uint64_t& epoch) const noexcept;

    /// Owning copy for a stopped or copied segment: no producer, no further appends. Its histories
    /// take grids from `reserve` while it has any.
    std::unique_ptr<ClockHistory> cloneRetained_(GridReserve* reserve = nullptr) const;

    /// Shrinks the retained rows to exactly those held, oldest first.
    void compactForArchive_();

    /// Bytes charged for this history (fixed figures of the stored layout).
    std::uint64_t allocatedBytes() const noexcept;

    // ---- Statistics, plain RMS and radars -------------------------------------------------------

    /// Statistics status (0 ok, 1 empty, 2 stale, 3 unattested, 4 incomplete, 5 invalid, 6 the
    /// derived statistics' scratch histogram could not be allocated, 8 busy); `snapshot` is written
    /// only on 0, and the history is never changed.
    std::int32_t historyStatistics(std::uint64_t clockEpoch, StatisticsSnapshot& snapshot) const;
    /// 0 ok, 1 nothing yet, 2 stale, 3 no plain RMS, 4 not the newest hop's, 5 invalid, 8 busy.
    std::int32_t plainRms(std::uint64_t clockEpoch, PlainRmsSnapshot& snapshot) const noexcept;
    /// False when the history is invalid (wrong size, non-finite cells); `statistics` is then
    /// unspecified. `scratch` holds the short-term histogram (its contents on entry do not matter).
    static bool derivedStatistics(const ReplayedHistory& history, DerivedStatistics& statistics,
                                  LoudnessBins& scratch) noexcept;

    /// 0 ok, 1 bad window, 3 stale, 4 nothing published or inconsistent rows, 5 busy,
    /// 7 afterCounter beyond the newest display counter. `radar` is written only on 0.
    std::int32_t sourceRadar(double windowSeconds, bool shortTerm, std::uint64_t clockEpoch,
                             std::uint64_t afterCounter, StreamRadar& radar) const;
    /// Radar over the retained rows keyed by display counter or sequence; true when written.
    bool projectRadar_(double windowSeconds, bool shortTerm, std::uint64_t clockEpoch, std::uint64_t afterCounter,
                       bool byDisplayCounter, Radar& radar) const;
    /// 0 ok, 1 bad window, 2 edited history unusable, 3 stale, 4 nothing published or unattested
    /// row, 5 busy, 6 afterCounter before the cut, 7 beyond the newest, 8 counter overflow.
    std::int32_t editedStreamRadar(const ReplayedHistory& edited, double windowSeconds, bool shortTerm,
                                   StreamRadar& radar, const std::uint64_t* afterCounter = nullptr) const;

    // ---- Replayed history and edits -------------------------------------------------------------

    static ReplayStatus appendHistoryRow_(ReplayedHistory& history, const Row& row) noexcept {
        return history.append(row);
    }
    /// Replays one drained row into the tracked history (none without raw statistics).
    void trackRow_(const Row& row) noexcept;
    /// 2 stale, 1 no tracked history of that epoch, the replay status when not 0, else 0 and `out`.
    std::int32_t trackedHistory(std::uint64_t clockEpoch, const ReplayedHistory*& out) const noexcept;
    /// The edited history of the current epoch and its selection revision, or null.
    const ReplayedHistory* editedBase(std::uint64_t clockEpoch, std::uint64_t& selectionRevision) const noexcept;

    static std::int32_t cropHistory(ReplayedHistory& history, double from, double to) noexcept {
        return history.crop(from, to);
    }
    static bool bindSourceCut(ReplayedHistory& history, const RawFrontier& frontier) noexcept {
        return history.bindSourceCut(frontier);
    }
    static bool beginHistoryAppend(ReplayedHistory& history) noexcept { return history.beginAppend(); }
    static std::int32_t nativeGraphWindow(const ReplayedHistory& history, double from, double to,
                                          GraphWindow& window) noexcept {
        return history.graphWindow(from, to, window);
    }

    /// Graph window an edit of [from, to] would get (see the .cpp for the codes).
    std::int32_t previewNativeGraphEdit(double from, double to, GraphWindow& window) const noexcept;
    /// 0 nothing to do, 1 prepared into `edit`, else a refusal code (nothing kept). Its two copies
    /// take grids from `reserve` while it has any.
    std::int32_t prepareHistoryEdit(double from, double to, PreparedEdit& edit, bool clear, bool force,
                                    bool nativeWindow, GridReserve* reserve = nullptr) const;
    void commitHistoryEdit_(PreparedEdit& edit, std::uint64_t editBase) noexcept;
    /// Resumes a saved history in `epoch` (a fresh clock projection); false leaves this unchanged.
    bool seedHistory_(const ClockHistory& saved, std::uint64_t epoch) noexcept;

    // ---- Read access (owner, codec, reply builders) ---------------------------------------------

    const CoordinateEvidence& coordinateEvidence() const noexcept { return evidence_; }
    std::uint32_t rowCapacity() const noexcept { return rowCapacity_; }
    std::uint32_t rowCount() const noexcept { return rowCount_; }
    /// Retained row i, 0 = oldest.
    const Row& row(std::uint32_t i) const noexcept { return rows_[(rowStart_ + i) % rows_.size()]; }
    std::uint64_t evictedRows() const noexcept { return evictedRows_; }
    std::uint64_t droppedClockHops() const noexcept { return droppedClockHops_.load(std::memory_order_relaxed); }
    std::uint64_t droppedStatisticsHops() const noexcept {
        return droppedStatisticsHops_.load(std::memory_order_relaxed);
    }
    bool hasLastDrainedHop() const noexcept { return hasLastDrained_; }
    const ClockHop& lastDrainedHop() const noexcept { return lastDrained_; }
    bool hasEpoch() const noexcept { return hasEpoch_; }
    std::uint64_t epoch() const noexcept { return epoch_; }
    const RawStatisticsAccumulator* rawStatistics() const noexcept { return accumulator_.get(); }
    bool plainRmsPresent() const noexcept { return plainRmsPresent_; }
    std::int32_t plainRmsStatus() const noexcept { return plainRmsStatus_; }
    const PlainRmsSnapshot& plainRmsReading() const noexcept { return plainRms_; }
    bool trackedPresent() const noexcept { return trackedPresent_; }
    ReplayStatus replayStatus() const noexcept { return replayStatus_; }
    const ReplayedHistory* tracked() const noexcept { return tracked_.get(); }
    const ReplayedHistory* edited() const noexcept { return edited_.get(); }
    std::uint64_t editBase() const noexcept { return editBase_; }
    bool hasRawCoordinates() const noexcept { return hasRawCoordinates_; }

private:
    struct PublishedCoordinates {
        std::atomic<std::uint64_t> version{0};  // odd while the audio thread writes
        std::atomic<std::uint64_t> epoch{0};
        std::atomic<std::uint64_t> sequence{0};
        std::atomic<std::uint64_t> displayCounter{0};
        std::atomic<std::int64_t> captureEnd{0};
    };

    /// A copy of `source`, written into a grid of `reserve` when one is left (and both are full).
    static std::unique_ptr<ReplayedHistory> copyHistory_(const ReplayedHistory& source, GridReserve* reserve);
    void publish_(const ClockHop& hop, std::uint64_t displayCounter) noexcept;
    void queueStatistics_(const ClockHop& hop) noexcept;
    void queueRow_(const ClockHop& hop, std::uint64_t displayCounter) noexcept;
    void retainRow_(Row row) noexcept;
    void takeStatisticsRecord_(const ClockHop& hop) noexcept;
    void takePlainRms_(const ClockHop& hop) noexcept;
    std::int32_t checkTrackedForEdit_(std::uint64_t& clockEpoch, RawFrontier& frontier) const noexcept;
    void restartAccumulatorAt_(std::uint64_t epoch, std::uint64_t sequence, std::int64_t captureEnd) noexcept;

    // 1. coordinate evidence
    CoordinateEvidence evidence_{};
    // 2. published coordinates and the writer's private version
    PublishedCoordinates published_{};
    std::uint64_t writerVersion_ = 0;
    // 3. stored frontier (clones and decoded histories)
    bool hasStoredFrontier_ = false;
    RawFrontier storedFrontier_{};
    std::int32_t storedFrontierStatus_ = kFrontierNone;
    // 4. pending clock coordinates (feeder, audio thread)
    PendingClockCoordinates pending_{};
    // 5. stored clock epoch (worker)
    bool hasEpoch_ = false;
    std::uint64_t epoch_ = 0;
    // 6. epoch of the newest hop the observer saw
    std::atomic<std::uint64_t> observedEpoch_{0};
    std::atomic<bool> observedEpochKnown_{false};
    // 7. next-hop flags and the display counter (audio thread)
    bool nextTimelineBound_ = false;
    bool nextStable_ = true;
    std::uint64_t displayEpoch_ = 0;
    bool displayEpochKnown_ = false;
    std::uint64_t displayCounter_ = 0;
    // 8. row queue
    std::array<Row, kClockQueueSlots> rowQueue_{};
    std::atomic<std::uint64_t> rowHead_{0};
    std::atomic<std::uint64_t> rowTail_{0};
    std::atomic<std::uint64_t> droppedClockHops_{0};
    // 9. statistics queue
    std::array<ClockHop, kClockQueueSlots> statisticsQueue_{};
    std::atomic<std::uint64_t> statisticsHead_{0};
    std::atomic<std::uint64_t> statisticsTail_{0};
    std::atomic<std::uint64_t> droppedStatisticsHops_{0};
    std::atomic<std::uint64_t> statisticsDropEpoch_{0};
    std::atomic<bool> statisticsDropSeen_{false};
    // 10. plain RMS reading
    bool plainRmsPresent_ = false;
    std::int32_t plainRmsStatus_ = kStatisticsUnattested;
    PlainRmsSnapshot plainRms_{};
    // 11. raw statistics
    std::unique_ptr<RawStatisticsAccumulator> accumulator_;
    // 12. where the accumulator restarts after an edit
    bool hasRawCoordinates_ = false;
    std::uint64_t rawEpoch_ = 0;
    std::uint64_t rawSequence_ = 0;
    std::int64_t rawCaptureEnd_ = 0;
    // 13. tracked and edited histories
    std::unique_ptr<ReplayedHistory> tracked_;
    std::unique_ptr<ReplayedHistory> edited_;
    std::uint64_t editBase_ = 0;
    bool trackedPresent_ = false;
    ReplayStatus replayStatus_ = kReplayAppended;
    // 14. retained rows: a ring of rowCapacity_ rows whose storage grows (within its reservation)
    // until it first fills
    std::uint32_t rowCapacity_ = 1;
    std::vector<Row> rows_;
    std::uint32_t rowStart_ = 0;
    std::uint32_t rowCount_ = 0;
    std::uint64_t evictedRows_ = 0;
    // 15. last drained hop
    ClockHop lastDrained_{};
    bool hasLastDrained_ = false;

    friend class ClockHistoryStateAccess;
};

} // namespace kirvo::owner
