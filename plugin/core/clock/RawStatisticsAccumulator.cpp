/*
 * Validates clock hops and folds them into loudness bins, power sums, maxima and a true peak, from
 * which snapshot() derives integrated loudness, loudness range and peaks. append() works in
 * stages: it refuses bad or discontinuous hops, then checks for overflow, and only then changes
 * the measurement, so a refusal alters nothing but status. The epoch, sequence and captureEnd of
 * the last accepted hop decide which hop may follow, while baseSequence marks where the current
 * accumulation began.
 */
#include "clock/RawStatisticsAccumulator.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kirvo::owner {

namespace {

constexpr std::uint32_t kMaxBinCount = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kMaxTotalCount = std::numeric_limits<std::uint64_t>::max();

bool validHop(const ClockHop& hop) noexcept {
    if (hop.sequence == 0 || hop.captureBegin < 0 || hop.captureBegin >= hop.captureEnd) return false;
    if (hop.channels < 1 || hop.activeSamples < 0 || hop.heldSamples < 0) return false;
    // Full support follows strictly from the sequence: momentary from hop 4, short-term from hop
    // 30. A flag that disagrees in either direction makes the hop invalid.
    if (hop.mFullSupport != (hop.sequence >= 4) || hop.sFullSupport != (hop.sequence >= 30)) return false;
    // Both sides fit in 64 bits: captureBegin < captureEnd and the samples are 32-bit.
    if (static_cast<std::uint64_t>(hop.captureEnd) - static_cast<std::uint64_t>(hop.captureBegin) !=
        static_cast<std::uint64_t>(hop.activeSamples) + static_cast<std::uint64_t>(hop.heldSamples))
        return false;
    if (!std::isfinite(hop.mPower) || hop.mPower < 0.0) return false;
    if (!std::isfinite(hop.sPower) || hop.sPower < 0.0) return false;
    if (hop.hasTp && (!std::isfinite(hop.tpMax) || hop.tpMax < 0.0)) return false;
    return true;
}

float singleLoudness(double lufs) noexcept { return static_cast<float>(lufs); }

} // namespace

void RawStatisticsAccumulator::clearMeasurement_() noexcept {
    momentaryBins.fill(Bin{});
    shortTermBins.fill(Bin{});
    momentaryPowerSum = 0.0;
    shortTermPowerSum = 0.0;
    momentaryCount = 0;
    shortTermCount = 0;
    truePeakMax = 0.0;
    maxMomentaryDb = kClockFloorDb;
    maxShortTermDb = kClockFloorDb;
    truePeakComplete = true;
}

std::int32_t RawStatisticsAccumulator::append(const ClockHop& hop) noexcept {
    if (hasCoordinates) {
        // An older epoch is ignored without touching status, whereas a later one gets past a
        // sticky status and can still reset it. Before the first accepted hop no status blocks, so
        // a refused start can be followed by a good one.
        if (hop.epoch < epoch) return 2;
        if (hop.epoch == epoch && status != 0) return status;
    }
    if (!validHop(hop)) return status = 5;
    if (!hop.hasRun) return status = 3;

    const bool newEpoch = !hasCoordinates || hop.epoch != epoch;
    if (newEpoch) {
        if (hop.sequence != 1) return status = 4;
    } else if (hop.sequence != sequence + 1 || hop.captureBegin != captureEnd) {
        return status = 4;
    }

    // Counts the hops since the base, this one included. After restartHere() at sequence 100,
    // momentary values count again from hop 104 and short-term ones from hop 130, although the
    // full-support flags stay set throughout.
    const std::uint64_t distance = hop.sequence - (newEpoch ? 0 : baseSequence);
    const double lm = fusedLoudness(hop.mPower);
    const double ls = fusedLoudness(hop.sPower);
    const bool momentaryEligible = hop.running && hop.mFullSupport && distance >= 4;
    const bool shortTermEligible = hop.running && hop.sFullSupport && distance >= 30;
    const bool binMomentary = momentaryEligible && hop.mPower > 1e-15 && lm > -70.0;
    const bool binShortTerm = shortTermEligible && hop.sPower > 1e-15 && ls > -70.0;

    // Overflow is judged against what the counters hold after a reset for a new epoch.
    const std::int32_t mBin = loudnessBin(lm);
    const std::int32_t sBin = loudnessBin(ls);
    // Both sets of bins are tested before either is changed; otherwise a short-term overflow could
    // leave the hop half counted, with its momentary part already added.
    if (!newEpoch) {
        if (binMomentary && (momentaryBins[mBin].count == kMaxBinCount || momentaryCount == kMaxTotalCount ||
                             !std::isfinite(momentaryPowerSum + hop.mPower) ||
                             !std::isfinite(momentaryBins[mBin].powerSum + hop.mPower)))
            return status = 6;
        if (binShortTerm && (shortTermBins[sBin].count == kMaxBinCount || shortTermCount == kMaxTotalCount ||
                             !std::isfinite(shortTermPowerSum + hop.sPower) ||
                             !std::isfinite(shortTermBins[sBin].powerSum + hop.sPower)))
            return status = 6;
    }

    if (newEpoch) {
        clearMeasurement_();
        baseSequence = 0;
        status = 0;
        hasCoordinates = true;
    }
    if (momentaryEligible) maxMomentaryDb = std::max(maxMomentaryDb, singleLoudness(lm));
    if (shortTermEligible) maxShortTermDb = std::max(maxShortTermDb, singleLoudness(ls));
    if (binMomentary) {
        momentaryBins[mBin].count += 1;
        momentaryBins[mBin].powerSum += hop.mPower;
        momentaryPowerSum += hop.mPower;
        momentaryCount += 1;
    }
    if (binShortTerm) {
        shortTermBins[sBin].count += 1;
        shortTermBins[sBin].powerSum += hop.sPower;
        shortTermPowerSum += hop.sPower;
        shortTermCount += 1;
    }
    // One hop without a true peak spoils completeness for the whole accumulation: snapshot() then
    // reports no valid peak until a restart or a new epoch.
    if (!hop.hasTp) truePeakComplete = false;
    else truePeakMax = std::max(truePeakMax, hop.tpMax);
    epoch = hop.epoch;
    sequence = hop.sequence;
    captureEnd = hop.captureEnd;
    return 0;
}

// Leaves status alone, so a refusal survives the restart. The next hop must still follow the last
// one in sequence and begin at its captureEnd.
void RawStatisticsAccumulator::restartHere() noexcept {
    clearMeasurement_();
    baseSequence = sequence;
}

bool RawStatisticsAccumulator::standsAt(std::uint64_t atEpoch, std::uint64_t atSequence,
                                        std::int64_t atCaptureEnd) const noexcept {
    return hasCoordinates && status == 0 && epoch == atEpoch && sequence == atSequence &&
           captureEnd == atCaptureEnd;
}

std::int32_t RawStatisticsAccumulator::snapshot(Result& result) const noexcept {
    if (status != 0) return status;
    if (!hasCoordinates) return 1;
    // Built in a local and copied out at the end, so the caller's result stays untouched when a
    // status is returned.
    Result out;
    out.epoch = epoch;
    out.sequence = sequence;
    out.captureEnd = captureEnd;

    // The first test keeps log10 away from zero, the second drops tiny peaks: 1e-8 gives -160 dB
    // and stays invalid, 0.5 gives about -6.02 dB.
    if (truePeakComplete && truePeakMax > 1e-12) {
        const double db = 20.0 * std::log10(truePeakMax);
        if (db > -143.0) {
            out.tpMaxValid = true;
            out.tpMaxDb = static_cast<float>(db);
        }
    }

    const GatedMean gated = relativeGatedBins(momentaryBins, momentaryPowerSum, momentaryCount, -10.0);
    out.integratedAbsoluteCount = momentaryCount;
    out.integratedGatedCount = gated.count;
    // Loudness comes from the mean power of the gated hops, not from a mean of decibel values.
    // With no gated hop there is nothing to divide by and the value stays invalid.
    if (gated.count != 0) {
        out.integratedValid = true;
        out.integrated = static_cast<float>(fusedLoudness(gated.powerSum / static_cast<double>(gated.count)));
    }

    const LoudnessRange range = loudnessRangeFromBins(shortTermBins, shortTermPowerSum, shortTermCount);
    out.lraGatedCount = range.gatedCount;
    // The three range values are filled in as soon as the bins yield them, even while lraValid is
    // still false; it turns true at 600 hops after the base.
    if (range.valid) {
        out.lraLow = range.low;
        out.lraHigh = range.high;
        out.lra = range.range;
        // The range needs a minute of accumulation before it means anything.
        out.lraValid = static_cast<double>(sequence - baseSequence) * 0.1 >= 60.0;
    }

    out.mMax = maxMomentaryDb;
    out.mMaxValid = maxMomentaryDb > kClockPresentDb;
    out.sMax = maxShortTermDb;
    out.sMaxValid = maxShortTermDb > kClockPresentDb;
    out.measurementCounter = sequence - baseSequence;
    out.truePeakHistoryComplete = truePeakComplete;
    result = out;
    return 0;
}

} // namespace kirvo::owner
