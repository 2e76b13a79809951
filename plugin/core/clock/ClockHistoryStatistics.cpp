// ClockHistory: statistics snapshot, derived statistics and the plain RMS read.

#include "clock/ClockHistory.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

namespace kirvo::owner {

namespace {

// Expects a non-zero frontier status; "none yet" takes the default and reads as empty.
std::int32_t frontierToStatistics(std::int32_t frontierStatus) noexcept {
    switch (frontierStatus) {
    case kFrontierEpochMismatch: return kStatisticsStale;
    case kFrontierBusy: return kStatisticsBusy;
    default: return kStatisticsEmpty;
    }
}

// Expects a non-zero accumulator status. Codes 1 and 4 both become incomplete, and an unlisted
// code becomes invalid.
std::int32_t accumulatorToStatistics(std::int32_t status) noexcept {
    switch (status) {
    case 1: return kStatisticsIncomplete;
    case 2: return kStatisticsStale;
    case 3: return kStatisticsUnattested;
    case 4: return kStatisticsIncomplete;
    default: return kStatisticsInvalid;
    }
}

} // namespace

// Works in three passes: the first checks the cells and sums momentary power, the second collects
// maxima and short-term bins from lowCell on, and the third applies the relative gate, which needs
// the finished sum of the first. On false, statistics is unchanged, but shortTermBins is scratch
// and may already be overwritten.
bool ClockHistory::derivedStatistics(const ReplayedHistory& history, DerivedStatistics& statistics,
                                     LoudnessBins& shortTermBins) noexcept {
    if (!history.fullGrid()) return false;
    DerivedStatistics out;
    // An empty history succeeds with the default statistics and leaves the bins as they were.
    if (history.highCell < 0) {
        statistics = out;
        return true;
    }
    const auto& cells = history.cells;
    const std::int32_t high = std::min(history.highCell, kLastHistoryCell);

    std::uint64_t momentaryCount = 0;
    double momentarySum = 0.0;
    for (std::int32_t c = 0; c <= high; ++c) {
        const HistoryCell& cell = cells[static_cast<std::size_t>(c)];
        if (!std::isfinite(cell.momentary) || !std::isfinite(cell.shortTerm) || !std::isfinite(cell.truePeak))
            return false;
        // A true peak other than the floor must carry its valid flag; a mismatch rejects the whole
        // history.
        if (cell.truePeak != kClockFloorDb && !cell.truePeakValid) return false;
        if (cell.momentary > -70.0f) {
            ++momentaryCount;
            momentarySum += loudnessPower(cell.momentary);
        }
        if (cell.shortTerm >= -60.0f && cell.shortTerm <= 0.0f) {
            // Rounds to the nearest 0.5 LU step: −23.2 gives 36.8 × 2 + 0.5 = 74.1, so bin 74,
            // which stands for −23. At 0 LUFS the result is 120.5, so bin 120, the last one.
            const auto bin = static_cast<std::int32_t>(std::trunc(std::fmaf(cell.shortTerm + 60.0f, 2.0f, 0.5f)));
            ++out.shortTermDistribution[static_cast<std::size_t>(std::min(bin, 120))];
        }
    }

    shortTermBins.fill(LoudnessBin{});
    std::uint64_t shortTermCount = 0;
    double shortTermSum = 0.0;
    for (std::int32_t c = std::max(history.lowCell, 0); c <= high; ++c) {
        const HistoryCell& cell = cells[static_cast<std::size_t>(c)];
        // One filled cell without a true peak is enough to withdraw the maximum after the passes,
        // since the missing peak could have been higher.
        if (cell.kind != kHistoryEmpty && !cell.truePeakValid) out.truePeakHistoryComplete = false;
        if (cell.truePeakValid && cell.truePeak > kClockPresentDb && (!out.tpMaxValid || cell.truePeak > out.tpMaxDb)) {
            out.tpMaxValid = true;
            out.tpMaxDb = cell.truePeak;
        }
        if (cell.momentary > kClockPresentDb && (!out.mMaxValid || cell.momentary > out.mMax)) {
            out.mMaxValid = true;
            out.mMax = cell.momentary;
        }
        if (cell.shortTerm > kClockPresentDb && (!out.sMaxValid || cell.shortTerm > out.sMax)) {
            out.sMaxValid = true;
            out.sMax = cell.shortTerm;
        }
        // The strict limit is the absolute gate and also the lower edge of the bins.
        if (cell.shortTerm > -70.0f) {
            const double power = loudnessPower(cell.shortTerm);
            LoudnessBin& bin = shortTermBins[static_cast<std::size_t>(loudnessBin(cell.shortTerm))];
            bin.count += 1;
            bin.powerSum += power;
            shortTermSum += power;
            ++shortTermCount;
        }
    }
    // Finite cells can still overflow here: a loudness of 4000 becomes a power beyond the range of
    // double.
    if (!std::isfinite(momentarySum) || !std::isfinite(shortTermSum)) return false;

    // Fits 32 bits, because at most 864,000 cells are visited.
    out.integratedAbsoluteCount = static_cast<std::uint32_t>(momentaryCount);
    if (momentaryCount > 0) {
        // The gate lies 10 LU below the loudness of the mean power, not below the mean of the
        // loudness values. A mean at −20 LUFS gives −30, so a cell at −31 drops out.
        const double gate = fusedLoudness(momentarySum / static_cast<double>(momentaryCount)) - 10.0;
        std::uint64_t gatedCount = 0;
        double gatedSum = 0.0;
        for (std::int32_t c = 0; c <= high; ++c) {
            const float m = cells[static_cast<std::size_t>(c)].momentary;
            if (m > -70.0f && m > kClockPresentDb && m > gate) {
                ++gatedCount;
                gatedSum += loudnessPower(m);
            }
        }
        if (!std::isfinite(gatedSum)) return false;
        out.integratedGatedCount = static_cast<std::uint32_t>(gatedCount);
        if (gatedCount > 0) {
            out.integrated = static_cast<float>(fusedLoudness(gatedSum / static_cast<double>(gatedCount)));
            out.integratedValid = true;
        }
    }

    if (shortTermCount > 0) {
        const LoudnessRange range = loudnessRangeFromBins(shortTermBins, shortTermSum, shortTermCount);
        // Reported even when the range is not valid, as with a single passing block.
        out.lraGatedCount = static_cast<std::uint32_t>(range.gatedCount);
        if (range.valid) {
            out.lraLow = range.low;
            out.lraHigh = range.high;
            out.lra = range.range;
            out.lraValid = true;
        }
    }
    if (!out.truePeakHistoryComplete) {
        out.tpMaxDb = kClockFloorDb;
        out.tpMaxValid = false;
    }
    statistics = out;
    return true;
}

// Gathers three parts against one frontier. The raw and plain RMS parts carry their own status and
// never fail the call, while a problem in the derived part is returned and leaves snapshot
// untouched.
std::int32_t ClockHistory::historyStatistics(std::uint64_t clockEpoch, StatisticsSnapshot& snapshot) const {
    RawFrontier frontier;
    if (const std::int32_t status = rawFrontier(clockEpoch, frontier)) return frontierToStatistics(status);
    StatisticsSnapshot out;
    out.epoch = frontier.epoch;
    out.sourceSequence = frontier.sequence;
    out.sourceDisplayCounter = frontier.displayCounter;
    out.sourceCaptureEnd = frontier.captureEnd;

    if (!accumulator_) {
        // Dropped records matter only in the epoch they belong to. The flag's acquire load must
        // stay ahead of the relaxed epoch load, which relies on it for ordering.
        out.rawStatus = kStatisticsUnattested;
    } else if (hasRawCoordinates_ || (statisticsDropSeen_.load(std::memory_order_acquire) &&
                                      statisticsDropEpoch_.load(std::memory_order_relaxed) == frontier.epoch)) {
        out.rawStatus = kStatisticsIncomplete;
    } else {
        RawStatisticsResult raw;
        const std::int32_t status = accumulator_->snapshot(raw);
        if (status != 0) out.rawStatus = accumulatorToStatistics(status);
        else if (raw.epoch != frontier.epoch) out.rawStatus = kStatisticsStale;
        else if (raw.sequence != frontier.sequence || raw.captureEnd != frontier.captureEnd)
            out.rawStatus = kStatisticsIncomplete;
        else {
            out.rawStatus = kStatisticsOk;
            out.raw = raw;
        }
    }

    if (!plainRmsPresent_) out.plainRmsStatus = plainRmsStatus_;
    else if (plainRms_.epoch != frontier.epoch) out.plainRmsStatus = kStatisticsStale;
    else if (plainRms_.sequence != frontier.sequence || plainRms_.captureEnd != frontier.captureEnd)
        out.plainRmsStatus = kStatisticsIncomplete;
    else {
        out.plainRmsStatus = plainRmsStatus_;
        if (plainRmsStatus_ == kStatisticsOk) out.plainRms = plainRms_;
    }

    std::uint64_t current = 0;
    // With a display counter of zero nothing is recorded yet, so the derived defaults and zero
    // mapped coordinates stand and the call can still succeed.
    if (frontier.displayCounter != 0) {
        if (!currentClockEpoch(current) || current != clockEpoch) return kStatisticsStale;
        if (!tracked_ || !trackedPresent_ || tracked_->epoch != clockEpoch) return kStatisticsUnattested;
        // Grid size is mapped by hand because its number, 1, would read as empty. The other replay
        // codes, 2 to 5, match stale, unattested, incomplete and invalid, so the next line returns
        // them as they are. Renumbering either enum would break this.
        if (replayStatus_ == kReplayGridSize) return kStatisticsUnattested;
        if (replayStatus_ != kReplayAppended) return replayStatus_;
        // The tracked history must have taken in every recorded hop up to the frontier.
        if (tracked_->displayCounter != frontier.displayCounter) return kStatisticsIncomplete;
        if (frontier.sequence < tracked_->sequence || frontier.captureEnd < tracked_->captureEnd)
            return kStatisticsInvalid;
        // 8,000 bins of 16 bytes: kept off the worker's stack. Without them the caller is told so
        // and may ask again; nothing here has changed.
        const std::unique_ptr<LoudnessBins> scratch(new (std::nothrow) LoudnessBins);
        if (scratch == nullptr) return kStatisticsAllocationFailed;
        // Binds to the inherited DerivedStatistics part of out, so the coordinates and the raw and
        // RMS results set above survive the assignment inside.
        if (!derivedStatistics(*tracked_, out, *scratch)) return kStatisticsInvalid;
        out.mappedEpoch = tracked_->epoch;
        out.mappedSequence = tracked_->sequence;
        out.mappedDisplayCounter = tracked_->displayCounter;
        out.mappedCaptureEnd = tracked_->captureEnd;
        if (edited_ && edited_->epoch == clockEpoch) out.editSelectionRevision = editBase_;
    }
    // The epoch is checked again after the long computation, so a clock restart in the meantime
    // discards the result.
    if (!currentClockEpoch(current) || current != clockEpoch) return kStatisticsStale;
    snapshot = out;
    return kStatisticsOk;
}

// Applies the same coordinate checks as historyStatistics but needs neither the tracked history
// nor scratch memory. A reading that does not end at the frontier is refused before its own status
// is considered.
std::int32_t ClockHistory::plainRms(std::uint64_t clockEpoch, PlainRmsSnapshot& snapshot) const noexcept {
    RawFrontier frontier;
    if (const std::int32_t status = rawFrontier(clockEpoch, frontier)) return frontierToStatistics(status);
    if (plainRmsPresent_) {
        if (plainRms_.epoch != frontier.epoch) return kStatisticsStale;
        if (plainRms_.sequence != frontier.sequence || plainRms_.captureEnd != frontier.captureEnd)
            return kStatisticsIncomplete;
    }
    if (plainRmsStatus_ != kStatisticsOk) return plainRmsStatus_;
    std::uint64_t current = 0;
    if (!currentClockEpoch(current) || current != clockEpoch) return kStatisticsStale;
    snapshot = plainRms_;
    return kStatisticsOk;
}

} // namespace kirvo::owner
