/*
 * Carries clock hops from the audio thread to a worker and keeps them as a bounded ring of rows,
 * with raw statistics and a replayed history beside it. The sink publishes the newest position
 * under a version counter and pushes each hop into fixed queues, which never block and drop the
 * hop when full. The drain empties those queues, marks breaks between rows, and feeds the ring,
 * the plain level reading and the accumulator. Clones freeze all of this, including the frontier,
 * for use away from the live audio thread. Rows, histories and evidence are plain fields, so calls
 * that change or copy them must not overlap.
 */
#include "clock/ClockHistory.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace kirvo::owner {

namespace {

// Bounds the retries in rawFrontier: a reader that keeps colliding with the writer gets
// kFrontierBusy after eight tries instead of spinning.
constexpr int kFrontierReadAttempts = 8;

ClockRow freshRow() noexcept {
    ClockRow row;
    row.hasTp = false;
    row.hasRun = false;
    row.hasRms = false;
    row.rmsDb = kClockFloorDb;
    row.stable = true;
    return row;
}

} // namespace

// Accepts evidence in three shapes: observed with a known offset; observed without one, where
// offset, tolerance and drift must still be at zero; or anything else only while stepSequence and
// nextCaptureBegin are both 0. The broken flag plays no part here, so valid evidence can still be
// broken.
bool CoordinateEvidence::valid() const noexcept {
    if (nextCaptureBegin < 0 || !std::isfinite(offsetSeconds) || !std::isfinite(offsetTolerance)) return false;
    if (offsetTolerance < 0.0) return false;
    if (offsetKnown && observed) return true;
    if (!offsetKnown && observed && offsetSeconds == 0.0 && offsetTolerance == 0.0 && !drifted) return true;
    return stepSequence == 0 && nextCaptureBegin == 0;
}

// Every status without a case of its own, kStatisticsOk included, gives the default word, so ask
// for a word only after a failure. The results are string literals and need no freeing.
const char* statisticsStatusWord(std::int32_t status) noexcept {
    switch (status) {
    case kStatisticsEmpty: return "empty";
    case kStatisticsStale: return "stale-epoch";
    case kStatisticsUnattested: return "unattested-history";
    case kStatisticsIncomplete: return "incomplete-history";
    case kStatisticsBusy: return "source-unstable";
    default: return "invalid-history";
    }
}

// A capacity of 0 is raised to 1, which keeps the ring's modulo arithmetic defined. Raw statistics
// bring the accumulator and the tracked history together; without them the sink queues no
// statistics hops.
ClockHistory::ClockHistory(std::uint32_t rowCapacity, bool rawStatistics)
    : rowCapacity_(std::max<std::uint32_t>(rowCapacity, 1)) {
    // The ring's storage is reserved in full but its rows are only appended as they arrive: filling
    // a day of rows nobody reads yet would touch every page under the caller's lock.
    rows_.reserve(rowCapacity_);
    rowQueue_.fill(freshRow());
    if (rawStatistics) {
        accumulator_ = std::make_unique<RawStatisticsAccumulator>();
        // Reset by the first row (or filled by a seed) before anything reads it.
        tracked_ = ReplayedHistory::makeUnfilled();
        plainRmsStatus_ = kStatisticsIncomplete;
    }
}

ClockHistory::~ClockHistory() = default;

// ---- Audio thread -------------------------------------------------------------------------------

void ClockHistory::sink(void* context, const ClockHop& hop) noexcept {
    // The context must be the ClockHistory itself, passed as an untyped pointer. The epoch is
    // stored before the flag's release store, so a reader that sees the flag also sees an epoch.
    auto& self = *static_cast<ClockHistory*>(context);
    self.observedEpoch_.store(hop.epoch, std::memory_order_relaxed);
    self.observedEpochKnown_.store(true, std::memory_order_release);

    // The display counter numbers recorded hops within one epoch, so a new epoch starts again from
    // 0.
    if (!self.displayEpochKnown_ || self.displayEpoch_ != hop.epoch) {
        self.displayEpoch_ = hop.epoch;
        self.displayEpochKnown_ = true;
        self.displayCounter_ = 0;
    }
    // Only a hop that is timeline-bound and unstable goes unrecorded. It still updates the
    // published position and the statistics, but repeats the old counter: after row 7, an unstable
    // hop publishes 7 and the next recorded hop becomes 8.
    const bool recorded = !(self.nextTimelineBound_ && !self.nextStable_);
    if (recorded) ++self.displayCounter_;

    self.publish_(hop, self.displayCounter_);
    if (self.accumulator_) self.queueStatistics_(hop);
    if (recorded) self.queueRow_(hop, self.displayCounter_);
}

// The version is odd while the fields change and even once they agree: 4 becomes 5, then 6. It
// needs a single writer, which is why writerVersion_ can be a plain field. Version 0 means that
// nothing has been published yet.
void ClockHistory::publish_(const ClockHop& hop, std::uint64_t displayCounter) noexcept {
    const std::uint64_t v = writerVersion_;
    published_.version.store(v + 1, std::memory_order_relaxed);
    // Readers that see any of the new fields must also see the odd version.
    std::atomic_thread_fence(std::memory_order_release);
    published_.epoch.store(hop.epoch, std::memory_order_relaxed);
    published_.sequence.store(hop.sequence, std::memory_order_relaxed);
    published_.displayCounter.store(displayCounter, std::memory_order_relaxed);
    published_.captureEnd.store(hop.captureEnd, std::memory_order_relaxed);
    published_.version.store(v + 2, std::memory_order_release);
    writerVersion_ = v + 2;
}

// Head and tail only grow, and the slot is their remainder, so head minus tail is the fill level.
// A full queue drops the new hop, never an old one, and notes its epoch before raising the flag so
// that the loss can be tied to an epoch.
void ClockHistory::queueStatistics_(const ClockHop& hop) noexcept {
    const std::uint64_t head = statisticsHead_.load(std::memory_order_relaxed);
    const std::uint64_t tail = statisticsTail_.load(std::memory_order_acquire);
    if (head - tail >= kClockQueueSlots) {
        droppedStatisticsHops_.fetch_add(1, std::memory_order_relaxed);
        statisticsDropEpoch_.store(hop.epoch, std::memory_order_relaxed);
        statisticsDropSeen_.store(true, std::memory_order_release);
        return;
    }
    statisticsQueue_[head % kClockQueueSlots] = hop;
    // Releasing the head after the slot is written is what lets the worker read a complete hop;
    // the other order would expose a half-written one.
    statisticsHead_.store(head + 1, std::memory_order_release);
}

// A hop dropped here leaves a gap in the sequence numbers, which the drain later turns into a
// discontinuity on the next row that gets through.
void ClockHistory::queueRow_(const ClockHop& hop, std::uint64_t displayCounter) noexcept {
    const std::uint64_t head = rowHead_.load(std::memory_order_relaxed);
    const std::uint64_t tail = rowTail_.load(std::memory_order_acquire);
    if (head - tail >= kClockQueueSlots) {
        droppedClockHops_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    Row& row = rowQueue_[head % kClockQueueSlots];
    // Assigns only the hop part of the row. The slot still holds the values of an earlier row, so
    // each field added by Row has to be set below.
    static_cast<ClockHop&>(row) = hop;
    // Only a placeholder: the drain decides this, since it knows which row came before.
    row.discontinuity = false;
    row.attested = true;
    row.timelineBound = nextTimelineBound_;
    // Only timeline-bound rows can be unstable (and those are not recorded): a feeder's flag on an
    // unbound hop does not reach the row.
    row.stable = nextStable_ || !nextTimelineBound_;
    row.displayCounter = displayCounter;
    // The coordinates are copied only while the feeder marks them valid; otherwise the row holds
    // the empty form, so a stale position left behind by the feeder never reaches stored rows.
    const bool valid = pending_.valid;
    row.hasRawSpan = valid;
    row.rawSampleBegin = valid ? pending_.samplePosition : 0;
    row.rawSampleCount = valid ? pending_.frameCount : 0;
    row.positionKnown = valid && pending_.positionKnown;
    row.timelineSecondsValid = valid && pending_.secondsValid;
    row.timelineSeconds = row.timelineSecondsValid ? pending_.seconds : 0.0;
    rowHead_.store(head + 1, std::memory_order_release);
}

// ---- Worker -------------------------------------------------------------------------------------

std::uint64_t ClockHistory::drain(std::uint64_t quota) noexcept {
    // The quota applies to each queue separately, so the return value can reach twice the quota.
    // Both heads are read once, so hops that arrive during the call may wait for the next one.
    std::uint64_t moved = 0;

    std::uint64_t tail = rowTail_.load(std::memory_order_relaxed);
    const std::uint64_t rowHead = rowHead_.load(std::memory_order_acquire);
    for (std::uint64_t n = 0; n < quota && tail != rowHead; ++n, ++tail, ++moved) {
        // The row is copied out before the tail moves on, because from then on the audio thread
        // may overwrite the slot.
        Row row = rowQueue_[tail % kClockQueueSlots];
        rowTail_.store(tail + 1, std::memory_order_release);
        // A row continues the last one only if epoch, sequence and capture position all join up.
        // After sequence 5 ending at 24,000, sequence 6 beginning at 24,000 is continuous, while
        // sequence 7 is not, whether 6 was dropped or left unrecorded. With no earlier row, only
        // sequence 1 counts as an unbroken start.
        if (hasLastDrained_)
            row.discontinuity = !(row.epoch == lastDrained_.epoch && row.sequence == lastDrained_.sequence + 1 &&
                                  row.captureBegin == lastDrained_.captureEnd);
        else
            row.discontinuity = row.sequence != 1;
        retainRow_(row);
    }

    std::uint64_t statisticsTail = statisticsTail_.load(std::memory_order_relaxed);
    const std::uint64_t statisticsHead = statisticsHead_.load(std::memory_order_acquire);
    for (std::uint64_t n = 0; n < quota && statisticsTail != statisticsHead; ++n, ++statisticsTail, ++moved) {
        const ClockHop hop = statisticsQueue_[statisticsTail % kClockQueueSlots];
        statisticsTail_.store(statisticsTail + 1, std::memory_order_release);
        takeStatisticsRecord_(hop);
    }
    return moved;
}

// The row is tracked and remembered as the last drained one before the capacity is looked at, so
// the replay and the discontinuity test work even where no rows are kept.
void ClockHistory::retainRow_(Row row) noexcept {
    const std::uint32_t capacity = rowCapacity_;
    trackRow_(row);
    lastDrained_ = row;
    hasLastDrained_ = true;
    if (capacity == 0) {  // an archive compacted to no rows keeps none
        ++evictedRows_;
        return;
    }
    // A full ring gives up its oldest row. With capacity 4, start 0 and count 4, the start moves
    // to 1 and the count to 3, and the new row takes slot (1 + 3) % 4 = 0, which was just freed.
    if (rowCount_ == capacity) {
        rowStart_ = (rowStart_ + 1) % capacity;
        --rowCount_;
        ++evictedRows_;
    }
    // Until the ring first fills, rowStart_ is 0 and every row lands at the end; the storage was
    // reserved for the whole capacity, so the append never allocates.
    const std::uint32_t slot = (rowStart_ + rowCount_) % capacity;
    if (slot == rows_.size())
        rows_.push_back(row);
    else
        rows_[slot] = row;
    ++rowCount_;
}

void ClockHistory::takePlainRms_(const ClockHop& hop) noexcept {
    // The span must equal active plus held samples, for example 4,800 = 4,000 + 800. The sign and
    // order tests come first, so that neither the subtraction nor the unsigned casts can go wrong.
    const bool consistent = hop.sequence != 0 && hop.channels > 0 && hop.captureBegin >= 0 &&
                            hop.captureEnd > hop.captureBegin && hop.activeSamples >= 0 && hop.heldSamples >= 0 &&
                            static_cast<std::uint64_t>(hop.captureEnd - hop.captureBegin) ==
                                static_cast<std::uint64_t>(hop.activeSamples) +
                                    static_cast<std::uint64_t>(hop.heldSamples);
    // An inconsistent hop changes only the status; the previous reading stays in place.
    if (!consistent) {
        plainRmsStatus_ = kStatisticsInvalid;
        return;
    }
    PlainRmsSnapshot reading;
    reading.epoch = hop.epoch;
    reading.sequence = hop.sequence;
    reading.captureEnd = hop.captureEnd;
    std::int32_t status = kStatisticsUnattested;
    if (hop.hasRms) {
        // A stored level is either the exact floor or clearly above it.
        if (!std::isfinite(hop.rmsDb) || !(hop.rmsDb == kClockFloorDb || hop.rmsDb > kClockPresentDb)) {
            // The hop's coordinates are sound here and only its level is bad, so the reading moves
            // to this hop with no level taken from it.
            plainRmsStatus_ = kStatisticsInvalid;
            plainRms_ = reading;
            plainRmsPresent_ = true;
            return;
        }
        reading.db = hop.rmsDb;
        // A level exactly at the floor still ends with status kStatisticsOk, but with valid false:
        // the measurement exists and found no signal.
        reading.valid = hop.rmsDb > kClockPresentDb;
        status = kStatisticsOk;
    }
    plainRms_ = reading;
    plainRmsPresent_ = true;
    plainRmsStatus_ = status;
}

void ClockHistory::takeStatisticsRecord_(const ClockHop& hop) noexcept {
    // A late hop from an older epoch may not replace a newer plain reading, yet it still goes to
    // the accumulator below.
    if (!(plainRmsPresent_ && hop.epoch < plainRms_.epoch)) takePlainRms_(hop);
    if (!accumulator_) return;
    accumulator_->append(hop);
    if (!hasRawCoordinates_) return;
    // A restart is waiting for its hop. A newer epoch cancels it, as that point can no longer
    // come; otherwise it takes effect once this hop is the awaited one and the accumulator stands
    // exactly there. Other hops leave it waiting.
    if (hop.epoch > rawEpoch_) {
        hasRawCoordinates_ = false;
    } else if (hop.epoch == rawEpoch_ && hop.sequence == rawSequence_ && hop.captureEnd == rawCaptureEnd_ &&
               accumulator_->standsAt(rawEpoch_, rawSequence_, rawCaptureEnd_)) {
        accumulator_->restartHere();
        hasRawCoordinates_ = false;
    }
}

// Restarts the statistics at a given hop. If the accumulator already stands there it happens at
// once; if that hop is still queued, the coordinates are kept and takeStatisticsRecord_ finishes
// the job when it arrives.
void ClockHistory::restartAccumulatorAt_(std::uint64_t atEpoch, std::uint64_t atSequence,
                                         std::int64_t atCaptureEnd) noexcept {
    rawEpoch_ = atEpoch;
    rawSequence_ = atSequence;
    rawCaptureEnd_ = atCaptureEnd;
    if (accumulator_->standsAt(atEpoch, atSequence, atCaptureEnd)) {
        accumulator_->restartHere();
        hasRawCoordinates_ = false;
    } else {
        hasRawCoordinates_ = true;
    }
}

// The epoch only rises, so a late row cannot take it back.
void ClockHistory::noteEpoch_(std::uint64_t newEpoch) noexcept {
    if (!hasEpoch_ || epoch_ < newEpoch) {
        epoch_ = newEpoch;
        hasEpoch_ = true;
    }
}

// Takes the higher of the worker's epoch and the one the audio thread last saw: with 3 drained and
// 4 observed, the answer is 4 before any row of epoch 4 is drained. With neither known it returns
// false and leaves the output untouched.
bool ClockHistory::currentClockEpoch(std::uint64_t& out) const noexcept {
    const bool observedKnown = observedEpochKnown_.load(std::memory_order_acquire);
    const std::uint64_t observed = observedEpoch_.load(std::memory_order_relaxed);
    if (!hasEpoch_ && !observedKnown) return false;
    std::uint64_t value = hasEpoch_ ? epoch_ : 0;
    if (observedKnown) value = std::max(value, observed);
    out = value;
    return true;
}

void ClockHistory::observeCoordinates_(const ProgrammeTransportStep& step, double sampleRate) noexcept {
    // Broken evidence is not repaired by later good steps; within this method only a step with a
    // higher clockEpoch clears it.
    if (!step.coordinatesPresent) {
        evidence_.broken = true;
        return;
    }
    if (!evidence_.observed) {
        evidence_.observed = true;
        evidence_.stepSequence = step.clockEpoch;
    } else if (step.clockEpoch < evidence_.stepSequence) {
        return;
    } else if (step.clockEpoch > evidence_.stepSequence) {
        // A higher clock epoch discards the old offset, drift and broken state and starts afresh;
        // a lower one was ignored above. Within one epoch each step must begin where the last one
        // ended.
        evidence_ = CoordinateEvidence{};
        evidence_.observed = true;
        evidence_.stepSequence = step.clockEpoch;
    } else if (step.captureBegin != evidence_.nextCaptureBegin) {
        evidence_.broken = true;
    }

    constexpr std::int64_t kMaxPosition = std::numeric_limits<std::int64_t>::max();
    // The limit is tested by subtraction because adding first could overflow the signed position.
    if (step.captureBegin < 0 || step.frames <= 0 || step.captureBegin > kMaxPosition - step.frames)
        evidence_.broken = true;
    else
        evidence_.nextCaptureBegin = step.captureBegin + step.frames;

    if (!step.hasReferenceSeconds || !std::isfinite(step.referenceSeconds) || step.continuity == 2 ||
        !step.hasHostSample || !step.hasEditOrigin || !std::isfinite(step.editOriginSeconds) || !(sampleRate > 0.0)) {
        evidence_.broken = true;
        return;
    }
    // Host position 96,000 at 48 kHz is 2 s; with an edit origin of 1.5 s that makes 3.5 s.
    // Against a reference of 3.75 s the offset is 0.25 s.
    const double hostSeconds = static_cast<double>(step.hostSampleBegin) / sampleRate + step.editOriginSeconds;
    const double offset = step.referenceSeconds - hostSeconds;
    if (!std::isfinite(offset)) {
        evidence_.broken = true;
        return;
    }
    // Allows for rounding in proportion to the largest value involved, with a minimum of 1 s. The
    // factor is eight double epsilons, so at 3,600 s the tolerance is about 6.4e-12 s.
    const double tolerance =
        std::max({std::fabs(step.editOriginSeconds), std::fabs(hostSeconds), std::fabs(step.referenceSeconds), 1.0}) *
        std::ldexp(1.0, -49);
    // Later offsets are compared with the first one, not the previous one, so a slow slide is
    // noticed once its sum exceeds both tolerances.
    if (!evidence_.offsetKnown) {
        evidence_.offsetSeconds = offset;
        evidence_.offsetTolerance = tolerance;
        evidence_.offsetKnown = true;
    } else if (std::fabs(offset - evidence_.offsetSeconds) > tolerance + evidence_.offsetTolerance) {
        evidence_.drifted = true;
    }
}

// Gives the newest published position for one epoch. The output is written only on kFrontierOk, so
// callers must look at the status before using it.
std::int32_t ClockHistory::rawFrontier(std::uint64_t clockEpoch, RawFrontier& frontier) const noexcept {
    std::uint64_t current = 0;
    if (!currentClockEpoch(current)) return kFrontierNone;
    if (current != clockEpoch) return kFrontierEpochMismatch;
    // A clone has no audio thread of its own and answers with the result captured when it was
    // made, failures included.
    if (hasStoredFrontier_) {
        if (storedFrontierStatus_ == kFrontierOk) frontier = storedFrontier_;
        return storedFrontierStatus_;
    }
    for (int attempt = 0; attempt < kFrontierReadAttempts; ++attempt) {
        const std::uint64_t before = published_.version.load(std::memory_order_acquire);
        if (before == 0) return kFrontierNone;
        // An odd version means that a write is under way; trying again uses up one of the
        // attempts.
        if (before & 1u) continue;
        RawFrontier read;
        read.epoch = published_.epoch.load(std::memory_order_relaxed);
        read.sequence = published_.sequence.load(std::memory_order_relaxed);
        read.displayCounter = published_.displayCounter.load(std::memory_order_relaxed);
        read.captureEnd = published_.captureEnd.load(std::memory_order_relaxed);
        // Keeps the field loads before the second version load.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (published_.version.load(std::memory_order_relaxed) != before) continue;
        // The sink stores the observed epoch before it publishes, so a consistent read can already
        // belong to the past. This check reports a mismatch instead of handing out the old epoch's
        // position.
        const bool observedKnown = observedEpochKnown_.load(std::memory_order_acquire);
        if (read.epoch != clockEpoch ||
            (observedKnown && observedEpoch_.load(std::memory_order_relaxed) != clockEpoch))
            return kFrontierEpochMismatch;
        frontier = read;
        return kFrontierOk;
    }
    return kFrontierBusy;
}

// ---- Copies and compaction ----------------------------------------------------------------------

ClockHistory::GridReserve ClockHistory::GridReserve::make(std::size_t count) noexcept {
    // Allocates grids ahead of time so that copyHistory_ need not do it later. Running out of
    // memory is not an error: if the second of two grids fails, the reserve comes back with one.
    GridReserve reserve;
    try {
        reserve.grids.reserve(count);
        for (std::size_t i = 0; i < count; ++i) reserve.grids.push_back(std::make_unique<ReplayedHistory>());
    } catch (const std::bad_alloc&) {
        // The copies that find no grid allocate their own, as without a reserve.
    }
    return reserve;
}

// A reserved grid is used only when both it and the source are full grids; otherwise the copy
// allocates its own memory and may throw. A null or empty reserve is allowed.
std::unique_ptr<ReplayedHistory> ClockHistory::copyHistory_(const ReplayedHistory& source, GridReserve* reserve) {
    if (reserve != nullptr && !reserve->grids.empty() && reserve->grids.back() && reserve->grids.back()->fullGrid() &&
        source.fullGrid()) {
        std::unique_ptr<ReplayedHistory> copy = std::move(reserve->grids.back());
        reserve->grids.pop_back();
        copy->assignFrom(source);
        return copy;
    }
    return std::make_unique<ReplayedHistory>(source);
}

std::unique_ptr<ClockHistory> ClockHistory::cloneRetained_(GridReserve* reserve) const {
    // Made without raw statistics so that the constructor does not create an accumulator and a
    // tracked history which the copies below would replace at once.
    auto copy = std::make_unique<ClockHistory>(std::max<std::uint32_t>(rowCount_, 1), false);
    // Oldest first: the run from rowStart_ to the end of the storage, then the wrapped rest.
    const std::uint32_t first =
        std::min<std::uint32_t>(rowCount_, static_cast<std::uint32_t>(rows_.size()) - rowStart_);
    // Unrolls the ring into time order. With 5 stored rows starting at slot 3, the first run takes
    // slots 3 and 4, and the second takes 0, 1 and 2.
    copy->rows_.insert(copy->rows_.end(), rows_.begin() + rowStart_, rows_.begin() + rowStart_ + first);
    copy->rows_.insert(copy->rows_.end(), rows_.begin(), rows_.begin() + (rowCount_ - first));
    copy->rowCount_ = rowCount_;
    copy->evictedRows_ = evictedRows_;
    copy->droppedClockHops_.store(droppedClockHops(), std::memory_order_relaxed);
    copy->lastDrained_ = lastDrained_;
    copy->hasLastDrained_ = hasLastDrained_;
    std::uint64_t current = 0;
    // Folds in the epoch seen by the audio thread, because the copy starts with no observed epoch
    // of its own.
    copy->hasEpoch_ = currentClockEpoch(current);
    copy->epoch_ = copy->hasEpoch_ ? current : 0;
    copy->evidence_ = evidence_;
    // The frontier is read now and stored with its status, so the copy keeps the position of this
    // moment while the original moves on.
    copy->hasStoredFrontier_ = true;
    copy->storedFrontierStatus_ = copy->hasEpoch_ ? rawFrontier(current, copy->storedFrontier_) : kFrontierNone;
    if (copy->storedFrontierStatus_ != kFrontierOk) copy->storedFrontier_ = {};
    // A tracked history that no row has reached yet is still unfilled: so is its copy.
    if (tracked_) copy->tracked_ = trackedPresent_ ? copyHistory_(*tracked_, reserve) : ReplayedHistory::makeUnfilled();
    if (edited_) copy->edited_ = copyHistory_(*edited_, reserve);
    copy->trackedPresent_ = trackedPresent_;
    copy->replayStatus_ = replayStatus_;
    copy->editBase_ = editBase_;
    if (accumulator_) copy->accumulator_ = std::make_unique<RawStatisticsAccumulator>(*accumulator_);
    copy->droppedStatisticsHops_.store(droppedStatisticsHops(), std::memory_order_relaxed);
    copy->statisticsDropEpoch_.store(statisticsDropEpoch_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->statisticsDropSeen_.store(statisticsDropSeen_.load(std::memory_order_acquire), std::memory_order_relaxed);
    // A restart still waiting for its hop travels with the copied accumulator.
    copy->hasRawCoordinates_ = hasRawCoordinates_;
    copy->rawEpoch_ = rawEpoch_;
    copy->rawSequence_ = rawSequence_;
    copy->rawCaptureEnd_ = rawCaptureEnd_;
    copy->plainRmsPresent_ = plainRmsPresent_;
    copy->plainRmsStatus_ = plainRmsStatus_;
    copy->plainRms_ = plainRms_;
    return copy;
}

// Shrinks the storage to the rows held and puts the oldest at index 0. The new vector is built
// completely before it replaces the old one, so a failed allocation leaves the history as it was.
// An empty history ends with capacity 0, the case retainRow_ handles separately.
void ClockHistory::compactForArchive_() {
    if (rowCount_ == rowCapacity_ && rowStart_ == 0) return;
    std::vector<Row> compact;
    compact.reserve(rowCount_);
    for (std::uint32_t i = 0; i < rowCount_; ++i) compact.push_back(row(i));
    rows_ = std::move(compact);
    rowCapacity_ = rowCount_;
    rowStart_ = 0;
}

// Reports a charge from fixed sizes, not measured memory. Rows count by capacity, not by how many
// are held: 864,000 rows of 144 bytes are charged 124,416,000 bytes from the start. A history with
// its grid allocated is charged for every cell, any other for the cells it holds.
std::uint64_t ClockHistory::allocatedBytes() const noexcept {
    std::uint64_t bytes = kClockHistoryBaseBytes + kClockRowBytes * rowCapacity_;
    for (const ReplayedHistory* history : {tracked_.get(), edited_.get()})
        if (history)
            bytes += kReplayedHistoryBaseBytes +
                     kHistoryCellBytes * (history->gridAllocated() ? kHistoryCells : history->cells.size());
    if (accumulator_) bytes += kRawStatisticsBytes;
    return bytes;
}

} // namespace kirvo::owner
