// Checks of a stored clock history. The same rules run before writing and after reading, so a
// history that passes them is exactly one that can be written and read back.
#include "codec/ClockSection.h"
#include "limits/CoreLimits.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kirvo::codec {

using owner::ClockRow;
using owner::RawFrontier;
using owner::ReplayedHistory;

namespace {

constexpr std::int64_t kMaxI64 = std::numeric_limits<std::int64_t>::max();
constexpr float kFloor = owner::kClockFloorDb;
constexpr double kMinBinLufs = -70.0;

bool finiteNonNegative(double v) noexcept { return std::isfinite(v) && v >= 0.0; }

// Checks the row by itself, then against its predecessor. The oldest row has no predecessor, so
// its discontinuity flag is not checked.
bool validRow(const ClockRow& r, const ClockRow* prev, std::uint32_t channels, std::int64_t hop) noexcept {
    if (!finiteNonNegative(r.tpMax) || (r.tpMax != 0.0 && !r.hasTp)) return false;
    if (r.sequence == 0 || r.channels < 0 || static_cast<std::uint32_t>(r.channels) != channels) return false;
    // The begin is known to be non-negative before the subtraction, so the length cannot overflow.
    if (r.captureBegin < 0 || r.captureEnd <= r.captureBegin || r.captureEnd - r.captureBegin != hop) return false;
    // Active and held samples split the hop exactly: at 48,000 Hz the hop is 4,800, so 4,000
    // active samples require 800 held.
    if (r.activeSamples < 0 || r.activeSamples > hop || r.heldSamples != hop - r.activeSamples) return false;
    if (!finiteNonNegative(r.mPower) || !finiteNonNegative(r.sPower)) return false;
    // Both flags follow from the sequence. A hop is a tenth of a second, so the momentary window
    // of 400 ms is full from hop 4 and the short-term window of 3 s from hop 30.
    if (r.mFullSupport != (r.sequence >= 4) || r.sFullSupport != (r.sequence >= 30)) return false;
    if (r.displayCounter < 1 || r.displayCounter > r.sequence || !r.stable) return false;
    if (!r.attested && (r.displayCounter != r.sequence || r.timelineBound || r.hasRawSpan)) return false;
    if (!r.hasRawSpan) {
        if (r.rawSampleBegin != 0 || r.rawSampleCount != 0 || r.positionKnown || r.timelineSecondsValid ||
            r.timelineSeconds != 0.0)
            return false;
    } else {
        // Comparing against the maximum minus the count avoids overflow in the sum used by the
        // next check.
        if (r.rawSampleBegin < 0 || r.rawSampleCount < 1 || r.rawSampleBegin > kMaxI64 - r.rawSampleCount) return false;
        // The capture end must lie after the span's first position and no later than its end: a
        // span from 0 with 4,800 samples accepts ends 1 to 4,800.
        if (!(r.rawSampleBegin < r.captureEnd && r.captureEnd <= r.rawSampleBegin + r.rawSampleCount)) return false;
        if (r.timelineBound && !r.positionKnown) return false;
        if (r.timelineSecondsValid && (!r.positionKnown || !std::isfinite(r.timelineSeconds))) return false;
        if (!r.timelineSecondsValid && r.timelineSeconds != 0.0) return false;
    }
    // A running row needs at least one active sample and a row that is not running at least one
    // held sample. Without run information the running flag must be clear.
    if (r.hasRun ? (r.running ? r.activeSamples == 0 : r.heldSamples == 0) : r.running) return false;
    // A reading is either exactly the floor or above the presence threshold; values between the
    // two are refused.
    if (r.hasRms ? !(std::isfinite(r.rmsDb) && (r.rmsDb == kFloor || r.rmsDb > owner::kClockPresentDb))
                 : r.rmsDb != kFloor)
        return false;

    if (prev == nullptr) return true;
    if (r.epoch < prev->epoch) return false;
    // Sequences and positions are not compared across epochs, so the step into a later epoch only
    // has to be marked as a discontinuity.
    if (r.epoch > prev->epoch) return r.discontinuity;
    if (r.sequence <= prev->sequence || r.captureEnd <= prev->captureEnd) return false;
    if (r.hasRawSpan && prev->hasRawSpan) {
        // Rows with the same raw begin share one raw span, so they must agree on everything known
        // about it. Otherwise the new span must start at or after the previous one's end: after
        // begin 0 and count 4,800, the next begin is 4,800 or more.
        if (r.rawSampleBegin == prev->rawSampleBegin) {
            if (r.rawSampleCount != prev->rawSampleCount || r.positionKnown != prev->positionKnown ||
                r.timelineSecondsValid != prev->timelineSecondsValid || r.timelineSeconds != prev->timelineSeconds ||
                r.timelineBound != prev->timelineBound || !prev->stable)
                return false;
        } else if (r.rawSampleBegin < prev->rawSampleBegin ||
                   r.rawSampleBegin - prev->rawSampleBegin < prev->rawSampleCount) {
            return false;
        }
    }
    const std::uint64_t step = r.sequence - prev->sequence;
    // The display counter moves by at least one and by no more than the sequence does: from
    // sequence 10 to 13 it may rise by 1, 2 or 3.
    if (r.displayCounter <= prev->displayCounter || r.displayCounter - prev->displayCounter > step) return false;
    // Both capture ends are non-negative and ordered, so the distance fits; the product must too.
    const auto distance = static_cast<std::uint64_t>(r.captureEnd - prev->captureEnd);
    // The capture end must advance by exactly one hop per sequence step. With hop 4,800 and step 3
    // the distance must be 14,400. The division comes first so that the product cannot overflow.
    if (step > distance / static_cast<std::uint64_t>(hop) || step * static_cast<std::uint64_t>(hop) != distance)
        return false;
    // The flag must be set exactly when hops were skipped. After the checks above, a step of 1
    // already implies that the two captures adjoin.
    return r.discontinuity == (step != 1 || r.captureBegin != prev->captureEnd);
}

bool frontierFields(const RawFrontier& f) noexcept {
    return f.sequence != 0 && f.displayCounter <= f.sequence && static_cast<std::int64_t>(f.captureEnd) >= 0;
}

bool validCell(const owner::HistoryCell& c) noexcept {
    if (!std::isfinite(c.momentary) || !std::isfinite(c.shortTerm) || !std::isfinite(c.truePeak)) return false;
    if (c.kind > owner::kHistoryInterpolated) return false;
    // A true peak may be valid only in a non-empty cell, and an invalid one must hold the floor.
    if (c.truePeakValid ? c.kind == owner::kHistoryEmpty : c.truePeak != kFloor) return false;
    return c.kind != owner::kHistoryEmpty || (c.momentary == kFloor && c.shortTerm == kFloor);
}

// The value -1 stands for no cell.
bool cellIndex(std::int32_t i) noexcept { return i == -1 || (i >= 0 && i <= owner::kLastHistoryCell); }

bool validHistory(const ReplayedHistory& h) noexcept {
    if (!std::isfinite(h.originSeconds) || !std::isfinite(h.placedSeconds) || !std::isfinite(h.lastMomentaryDb) ||
        !std::isfinite(h.lastShortTermDb) || !std::isfinite(h.lastTruePeakDb))
        return false;
    if (!h.lastTruePeakValid && h.lastTruePeakDb != kFloor) return false;
    if (!cellIndex(h.lastCell) || !cellIndex(h.lowCell) || !cellIndex(h.highCell) || h.lastPlacedCell < -1) return false;
    // The low and high cells are either both set or both -1, and when set they are in order.
    if (h.settleCountdown > 30 || ((h.lowCell < 0) != (h.highCell < 0)) || h.lowCell > h.highCell) return false;
    if (h.displayCounter > h.sequence || h.captureEnd < 0) return false;
    // Without a timeline-bound last row, the placed time must hold its marker value -1.
    if (!h.lastRowTimelineBound && h.placedSeconds != -1.0) return false;
    // The crop is an inclusive range and must be well formed even when cropping is inactive.
    if (h.cropFirst > h.cropLast || h.cropLast >= owner::kHistoryCells) return false;
    std::uint64_t sequence = h.sequence;
    std::int64_t captureEnd = h.captureEnd;
    // The origin shares the history's epoch and display counter but may be further along in
    // sequence and capture. If the sequences are equal, the capture ends must be too.
    if (h.hasOrigin) {
        const RawFrontier& o = h.origin;
        if (!frontierFields(o) || o.epoch != h.epoch || o.displayCounter != h.displayCounter ||
            o.sequence < h.sequence || o.captureEnd < h.captureEnd ||
            (o.sequence == h.sequence && o.captureEnd != h.captureEnd))
            return false;
        // From here the base is bounded by the origin's position, not by the history's own, which
        // may lie behind it.
        sequence = o.sequence;
        captureEnd = o.captureEnd;
    }
    if (h.hasBase) {
        const RawFrontier& b = h.base;
        if (!frontierFields(b) || b.epoch != h.epoch || b.displayCounter > h.displayCounter || b.sequence > sequence ||
            b.captureEnd > captureEnd)
            return false;
    }
    if (h.cells.size() != owner::kHistoryCells) return false;
    return std::all_of(h.cells.begin(), h.cells.end(), validCell);
}

// A cleared base has no active crop, spans the whole grid, and has a base identical to its origin.
bool clearedBase(const ReplayedHistory& h) noexcept {
    return !h.cropActive && h.cropFirst == 0 && h.cropLast == owner::kLastHistoryCell && h.hasOrigin && h.hasBase &&
           h.origin.sequence != 0 && h.base == h.origin;
}

// Checks the bins against the separately stored total count n and power sum s.
bool validBins(const owner::LoudnessBins& bins, std::uint64_t n, double s) noexcept {
    std::uint64_t countTotal = 0;
    double total = 0.0;
    for (std::int32_t i = 0; i < owner::kLoudnessBins; ++i) {
        const owner::LoudnessBin& bin = bins[static_cast<std::size_t>(i)];
        if (!finiteNonNegative(bin.powerSum)) return false;
        if (bin.count == 0) {
            if (bin.powerSum != 0.0) return false;
        } else {
            if (!(bin.powerSum > 0.0)) return false;
            // The mean power must fall between the bin's edges, which are 0.01 LUFS apart starting
            // at -70. Bin 4700, for example, covers -23.00 to -22.99.
            const double mean = bin.powerSum / bin.count;
            // Relative tolerance for rounding, growing with the number of additions: a count of
            // 968 gives 1,000 × 2^-50, about 8.9e-13.
            const double t = (static_cast<double>(bin.count) + 32.0) * std::ldexp(1.0, -50);
            const double low = std::pow(10.0, (i / 100.0 + kMinBinLufs + 0.691) / 10.0);
            if (mean < (1.0 - t) * low) return false;
            // The last bin has no upper edge, so it takes everything louder.
            if (i < owner::kLoudnessBins - 1) {
                const double high = std::pow(10.0, ((i + 1) / 100.0 + kMinBinLufs + 0.691) / 10.0);
                if (mean > (1.0 + t) * high) return false;
            }
        }
        countTotal += bin.count;  // 8,000 counts of 32 bits cannot overflow 64
        total += bin.powerSum;
    }
    // Finite bins can still add up to infinity, so the total is tested again.
    if (countTotal != n || !std::isfinite(total)) return false;
    if (n > 0 ? !(s > 0.0) : s != 0.0) return false;
    // The stored sum and the bin total may have been added up in different orders, so they are
    // compared with a slack scaled to the larger of the two.
    const double slack = (static_cast<double>(n) + 8000.0) * std::ldexp(1.0, -50) * std::max(std::fabs(s), std::fabs(total));
    return std::fabs(total - s) <= slack;
}

// Sequence × hop stays within a signed 64-bit capture position, and captureEnd reaches it.
bool capturedThrough(std::uint64_t sequence, std::int64_t captureEnd, std::int64_t hop) noexcept {
    // Testing the hop first prevents a division by zero, and testing the quotient keeps the
    // product below in range.
    if (hop < 1 || sequence > static_cast<std::uint64_t>(kMaxI64) / static_cast<std::uint64_t>(hop)) return false;
    return captureEnd >= static_cast<std::int64_t>(sequence * static_cast<std::uint64_t>(hop));
}

bool validAccumulator(const owner::RawStatisticsAccumulator& a, std::int64_t hop) noexcept {
    if (a.status != 0 && (a.status < 3 || a.status > 6)) return false;
    if (!finiteNonNegative(a.momentaryPowerSum) || !finiteNonNegative(a.shortTermPowerSum) ||
        !finiteNonNegative(a.truePeakMax))
        return false;
    if (!std::isfinite(a.maxMomentaryDb) || a.maxMomentaryDb < kFloor || !std::isfinite(a.maxShortTermDb) ||
        a.maxShortTermDb < kFloor)
        return false;
    // Without coordinates nothing has been accumulated, so each of these fields must hold its
    // starting value, including a true peak still marked complete.
    if (!a.hasCoordinates) {
        if (a.maxMomentaryDb != kFloor || a.maxShortTermDb != kFloor || a.momentaryPowerSum != 0.0 ||
            a.shortTermPowerSum != 0.0 || a.truePeakMax != 0.0 || a.epoch != 0 || a.sequence != 0 ||
            a.captureEnd != 0 || a.baseSequence != 0 || a.momentaryCount != 0 || a.shortTermCount != 0 ||
            !a.truePeakComplete)
            return false;
    } else {
        if (a.sequence == 0 || a.captureEnd <= 0 || !capturedThrough(a.sequence, a.captureEnd, hop)) return false;
        if (a.baseSequence > a.sequence) return false;
        // The hops since the base limit how many full windows can exist. With 30 hops there are at
        // most 27 momentary values and 1 short-term value.
        const std::uint64_t d = a.sequence - a.baseSequence;
        if (a.momentaryCount > (d > 3 ? d - 3 : 0) || a.shortTermCount > (d > 29 ? d - 29 : 0)) return false;
        if (d <= 3 && a.maxMomentaryDb != kFloor) return false;
        if (d <= 29 && a.maxShortTermDb != kFloor) return false;
        if (d == 0 && (a.truePeakMax != 0.0 || !a.truePeakComplete)) return false;
    }
    // This also runs without coordinates, where the zero counts force every bin to be empty.
    if (!validBins(a.momentaryBins, a.momentaryCount, a.momentaryPowerSum)) return false;
    if (!validBins(a.shortTermBins, a.shortTermCount, a.shortTermPowerSum)) return false;
    // Any counted value puts the maximum at or above -70; with none counted, it cannot exceed -70.
    if (a.momentaryCount > 0 ? a.maxMomentaryDb < kMinBinLufs : a.maxMomentaryDb > kMinBinLufs) return false;
    return a.shortTermCount > 0 ? a.maxShortTermDb >= kMinBinLufs : a.maxShortTermDb <= kMinBinLufs;
}

bool validEvidence(const owner::CoordinateEvidence& e) noexcept {
    if (e.nextCaptureBegin < 0 || !std::isfinite(e.offsetSeconds) || !finiteNonNegative(e.offsetTolerance)) return false;
    // A known offset must come from an observation. An unknown one leaves its value, tolerance and
    // drift flag clear.
    if (e.offsetKnown) return e.observed;
    if (e.offsetSeconds != 0.0 || e.offsetTolerance != 0.0 || e.drifted) return false;
    return e.observed || (e.stepSequence == 0 && e.nextCaptureBegin == 0);
}

// Capacity charges: B - (C + base) - R, then the histories and the accumulator.
bool chargeFits(std::uint64_t budget, std::uint64_t charge) noexcept { return budget >= charge; }

}  // namespace

// Half samples round up: 11,025 Hz gives 1,102.5 and therefore 1,103.
std::int64_t clockHopSize(double sampleRate) noexcept {
    if (!limits::isSupportedSampleRate(sampleRate)) return 0;
    return static_cast<std::int64_t>(std::llround(sampleRate / 10.0));
}

bool validClockSection(const ClockSectionView& s, const ClockSectionContext& ctx) noexcept {
    const std::uint64_t rowCount = s.rowCount();
    const std::int64_t hop = clockHopSize(ctx.sampleRate);
    // Later checks divide by the hop, so a rate without one is refused here.
    if (hop == 0 || ctx.channels < 1 || ctx.channels > static_cast<std::uint32_t>(limits::kMaxChannels)) return false;
    if (rowCount > kMaxClockRows || rowCount > ctx.hopCapacity) return false;
    if (rowCount == 0 && s.evictedRows != 0) return false;
    if (!s.hasEpoch && s.epoch != 0) return false;
    if (rowCount != 0 && !s.hasEpoch) return false;

    // Byte budget: the history itself, then each replayed history and the accumulator.
    const std::uint64_t rowsCharge = rowCount * owner::kClockRowBytes + owner::kClockHistoryBaseBytes;
    // Subtracting in two guarded stages keeps the unsigned budget from wrapping: with 100
    // available and 60 for rows, a ring charge of 50 is refused because only 40 remain.
    if (ctx.maxPayloadBytes < rowsCharge || ctx.maxPayloadBytes - rowsCharge < ctx.ringBytes) return false;
    std::uint64_t budget = ctx.maxPayloadBytes - rowsCharge - ctx.ringBytes;

    for (std::uint64_t i = 0; i < rowCount; ++i)
        if (!validRow(s.row(i), i == 0 ? nullptr : &s.row(i - 1), ctx.channels, hop)) return false;
    // Row epochs never decrease, so testing the newest row covers them all.
    if (rowCount != 0 && s.row(rowCount - 1).epoch > s.epoch) return false;

    // C. frontier
    const bool frontierOk = s.frontierStatus == owner::kFrontierOk;
    if (s.frontierStatus > owner::kFrontierEpochMismatch) return false;
    if (frontierOk) {
        const RawFrontier& f = s.frontier;
        if (!s.hasEpoch || !frontierFields(f) || f.epoch != s.epoch) return false;
        if (rowCount != 0) {
            const ClockRow& last = s.row(rowCount - 1);
            // Only a last row in the frontier's epoch can be compared. The frontier may be level
            // with it or ahead, but at the same sequence the positions must match.
            if (last.epoch == f.epoch) {
                if (f.sequence < last.sequence || f.displayCounter < last.displayCounter ||
                    f.captureEnd < last.captureEnd)
                    return false;
                if (f.sequence == last.sequence &&
                    (f.captureEnd != last.captureEnd || f.displayCounter != last.displayCounter))
                    return false;
            }
        }
    } else if (s.frontier != RawFrontier{}) {
        return false;
    }
    // Returns true when the frontier cannot be compared, because it is not ok or belongs to
    // another epoch; otherwise it must have reached the given position.
    auto frontierAhead = [&](std::uint64_t epoch, std::uint64_t sequence, std::int64_t captureEnd) {
        return !frontierOk || s.frontier.epoch != epoch ||
               (s.frontier.sequence >= sequence && s.frontier.captureEnd >= captureEnd);
    };

    // D. tracked history
    if (s.tracked != nullptr) {
        const ReplayedHistory& t = *s.tracked;
        if (!s.hasEpoch || s.replayStatus < 0 || s.replayStatus > 8) return false;
        if (!chargeFits(budget, owner::kReplayedHistoryBytes)) return false;
        // The budget is reduced as each block is accepted, so the next one is tested against what
        // remains.
        budget -= owner::kReplayedHistoryBytes;
        if (!validHistory(t) || t.epoch > s.epoch) return false;
        if (s.replayStatus == owner::kReplayAppended && (t.displayCounter == 0 || t.sequence == 0)) return false;
        if (frontierOk && s.frontier.epoch == t.epoch &&
            (s.frontier.displayCounter < t.displayCounter || s.frontier.sequence < t.sequence ||
             s.frontier.captureEnd < t.captureEnd))
            return false;
    }
    // E. edited history
    if (s.edited != nullptr) {
        const ReplayedHistory& e = *s.edited;
        // An edited history cannot stand without a tracked one.
        if (s.tracked == nullptr || !chargeFits(budget, owner::kReplayedHistoryBytes)) return false;
        budget -= owner::kReplayedHistoryBytes;
        if (s.editBase < 1 || s.editBase > ctx.selectionRevision) return false;
        if (!validHistory(e) || !e.hasOrigin) return false;
        const bool cleared = clearedBase(e);
        // The edit is either a cleared base, which needs a format version that supports it, or an
        // active crop placed on the timeline.
        if (cleared ? ctx.version < kClockClearedBaseVersion
                    : !(e.cropActive && e.lastRowTimelineBound && e.placedSeconds >= 0.0))
            return false;
        const ReplayedHistory& t = *s.tracked;
        // The tracked history must build on the point where the edited one ended, so its base
        // equals the edited origin.
        if (e.epoch != t.epoch || e.displayCounter > t.displayCounter || !t.hasBase || !(t.base == e.origin))
            return false;
    } else if (s.editBase != 0) {
        return false;
    }

    // I. raw statistics
    if (s.accumulator != nullptr) {
        if (!chargeFits(budget, owner::kRawStatisticsBytes)) return false;
        const owner::RawStatisticsAccumulator& a = *s.accumulator;
        if (s.hasRawCoordinates) {
            if (!s.hasEpoch || s.rawEpoch > s.epoch || s.rawSequence == 0 || s.rawCaptureEnd < 1 ||
                !capturedThrough(s.rawSequence, s.rawCaptureEnd, hop) ||
                !frontierAhead(s.rawEpoch, s.rawSequence, s.rawCaptureEnd))
                return false;
        } else if (s.rawEpoch != 0 || s.rawSequence != 0 || s.rawCaptureEnd != 0) {
            return false;
        }
        if (!validAccumulator(a, hop)) return false;
        // The accumulator's own coordinates are tested separately from the section's raw ones
        // above, and may not run ahead of the frontier either.
        if (a.hasCoordinates && (!s.hasEpoch || a.epoch > s.epoch || !frontierAhead(a.epoch, a.sequence, a.captureEnd)))
            return false;
    } else if (s.droppedStatisticsHops != 0 || s.statisticsDropSeen || s.statisticsDropEpoch != 0 ||
               s.hasRawCoordinates) {
        return false;
    }

    // K. plain RMS reading
    const std::int32_t st = s.plainRmsStatus;
    if (st != owner::kStatisticsOk && st != owner::kStatisticsUnattested && st != owner::kStatisticsIncomplete &&
        st != owner::kStatisticsInvalid)
        return false;
    // Without a snapshot the status must not claim success, and the snapshot's fields are not
    // examined.
    if (!s.plainRmsPresent) {
        if (st == owner::kStatisticsOk) return false;
    } else {
        const owner::PlainRmsSnapshot& p = s.plainRms;
        if (st == owner::kStatisticsIncomplete || !s.hasEpoch || p.epoch > s.epoch || p.sequence == 0 ||
            p.captureEnd <= 0 || !capturedThrough(p.sequence, p.captureEnd, hop))
            return false;
        if (!std::isfinite(p.db) || !(p.db == kFloor || p.db > owner::kClockPresentDb)) return false;
        if (p.valid != (p.db > owner::kClockPresentDb)) return false;
        if (st == owner::kStatisticsUnattested && (p.db != kFloor || p.valid)) return false;
        // The snapshot may trail the frontier or sit exactly on it, but sequence and capture end
        // must agree on which.
        if (frontierOk && s.frontier.epoch == p.epoch &&
            (s.frontier.sequence < p.sequence || s.frontier.captureEnd < p.captureEnd ||
             (s.frontier.sequence == p.sequence) != (s.frontier.captureEnd == p.captureEnd)))
            return false;
        // If the row the snapshot was taken at is still held, both must tell the same story. If no
        // row matches, there is nothing to compare and the snapshot passes.
        for (std::uint64_t i = 0; i < rowCount; ++i) {
            const ClockRow& r = s.row(i);
            if (r.epoch != p.epoch || r.sequence != p.sequence || r.captureEnd != p.captureEnd) continue;
            if (st == owner::kStatisticsUnattested && r.hasRms) return false;
            if (st == owner::kStatisticsOk && (!r.hasRms || r.rmsDb != p.db)) return false;
        }
    }

    // L. coordinate evidence
    return validEvidence(s.evidence);
}

}  // namespace kirvo::codec
