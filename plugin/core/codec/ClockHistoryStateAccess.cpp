/*
 * Converts between a live clock history and the plain section form that the segment codec checks
 * and stores. Reading copies the small values and the evidence but only points at the rows, the
 * replayed histories and the accumulator; installing goes the other way and takes ownership of
 * those blocks. Values that depend on an absent block are given neutral defaults on reading,
 * because the section rules refuse leftovers there. Neither direction validates anything itself,
 * so the section rules have to be applied separately.
 */
#include "codec/ClockHistoryStateAccess.h"

#include "codec/ClockSection.h"

#include <algorithm>
#include <span>

namespace kirvo::owner {

codec::ClockSectionView ClockHistoryStateAccess::read(const ClockHistory& h) noexcept {
    codec::ClockSectionView s;
    s.droppedClockHops = static_cast<std::int64_t>(h.droppedClockHops());
    s.evictedRows = static_cast<std::int64_t>(h.evictedRows_);
    std::uint64_t epoch = 0;
    s.hasEpoch = h.currentClockEpoch(epoch);
    s.epoch = s.hasEpoch ? epoch : 0;
    // The ring's rows as its two contiguous pieces, oldest first.
    const std::span<const ClockRow> ring(h.rows_);
    // With 8 slots, start 6 and 5 rows, the older piece is min(5, 8 - 6) = 2 rows from slot 6 and
    // the newer piece is 3 rows from slot 0. Clamping the start to the ring size keeps the
    // subtraction from wrapping.
    const std::size_t first =
        std::min<std::size_t>(h.rowCount_, ring.size() - std::min<std::size_t>(h.rowStart_, ring.size()));
    s.rowsOldest = ring.subspan(std::min<std::size_t>(h.rowStart_, ring.size()), first);
    s.rowsNewest = ring.first(h.rowCount_ - first);

    s.frontier = {};
    s.frontierStatus = kFrontierNone;
    if (s.hasEpoch) {
        RawFrontier frontier;
        const std::int32_t status = h.rawFrontier(s.epoch, frontier);
        s.frontierStatus = static_cast<std::uint8_t>(status);
        // On any other status the frontier stays zeroed, since the rules refuse a non-empty
        // frontier without an ok status.
        if (status == kFrontierOk) s.frontier = frontier;
    }

    // An allocated block that is not marked present counts as absent.
    s.tracked = (h.tracked_ && h.trackedPresent_) ? h.tracked_.get() : nullptr;
    s.replayStatus = s.tracked != nullptr ? h.replayStatus_ : kReplayGridSize;
    s.edited = h.edited_.get();
    s.editBase = s.edited != nullptr ? h.editBase_ : 0;

    s.accumulator = h.accumulator_.get();
    if (s.accumulator != nullptr) {
        s.droppedStatisticsHops = static_cast<std::int64_t>(h.droppedStatisticsHops());
        s.statisticsDropSeen = h.statisticsDropSeen_.load(std::memory_order_acquire);
        s.statisticsDropEpoch = h.statisticsDropEpoch_.load(std::memory_order_relaxed);
        s.hasRawCoordinates = h.hasRawCoordinates_;
        if (s.hasRawCoordinates) {
            s.rawEpoch = h.rawEpoch_;
            s.rawSequence = h.rawSequence_;
            s.rawCaptureEnd = h.rawCaptureEnd_;
        }
    }

    s.plainRmsPresent = h.plainRmsPresent_;
    s.plainRmsStatus = h.plainRmsStatus_;
    s.plainRms = h.plainRmsPresent_ ? h.plainRms_ : PlainRmsSnapshot{};
    s.evidence = h.evidence_;
    return s;
}

std::unique_ptr<ClockHistory> ClockHistoryStateAccess::install(codec::ClockSectionData&& s) {
    auto h = std::make_unique<ClockHistory>(1, false);
    h->evidence_ = s.evidence;
    h->droppedClockHops_.store(static_cast<std::uint64_t>(s.droppedClockHops), std::memory_order_relaxed);

    h->rows_ = std::move(s.rows);
    // Capacity equals the row count, so the restored ring starts out full, with its oldest row in
    // slot 0.
    h->rowCapacity_ = static_cast<std::uint32_t>(h->rows_.size());
    h->rowStart_ = 0;
    h->rowCount_ = static_cast<std::uint32_t>(h->rows_.size());
    h->evictedRows_ = static_cast<std::uint64_t>(s.evictedRows);
    // The newest restored row becomes the last drained one; an empty section has none.
    h->hasLastDrained_ = h->rowCount_ != 0;
    if (h->hasLastDrained_) h->lastDrained_ = h->rows_.back();
    h->hasEpoch_ = s.hasEpoch;
    h->epoch_ = s.epoch;

    h->hasStoredFrontier_ = true;
    h->storedFrontierStatus_ = s.frontierStatus;
    h->storedFrontier_ = s.frontier;

    h->tracked_ = std::move(s.tracked);
    h->trackedPresent_ = h->tracked_ != nullptr;
    h->replayStatus_ = static_cast<ReplayStatus>(s.replayStatus);
    h->edited_ = std::move(s.edited);
    h->editBase_ = h->edited_ ? s.editBase : 0;

    h->accumulator_ = std::move(s.accumulator);
    // Relaxed stores are enough because the history is still local to this function.
    h->droppedStatisticsHops_.store(static_cast<std::uint64_t>(s.droppedStatisticsHops), std::memory_order_relaxed);
    h->statisticsDropEpoch_.store(s.statisticsDropEpoch, std::memory_order_relaxed);
    h->statisticsDropSeen_.store(s.statisticsDropSeen, std::memory_order_relaxed);
    h->hasRawCoordinates_ = s.hasRawCoordinates;
    h->rawEpoch_ = s.rawEpoch;
    h->rawSequence_ = s.rawSequence;
    h->rawCaptureEnd_ = s.rawCaptureEnd;

    h->plainRmsPresent_ = s.plainRmsPresent;
    h->plainRmsStatus_ = s.plainRmsStatus;
    h->plainRms_ = s.plainRms;
    return h;
}

} // namespace kirvo::owner
