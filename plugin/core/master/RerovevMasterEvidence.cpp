/*
 * Turns the stream of measured hops into running loudness sums, histograms and maxima. Each hop is
 * first compared with the newest one in the ring to update `run`; that count then decides whether
 * the hop's window energies may enter the histograms and maxima. The plain sums take every hop
 * with a valid rate, contiguous or not. Hops must therefore arrive in stream order, and a gap
 * costs window values until the run has grown long enough again.
 */
#include "master/RerovevMasterEvidence.h"

#include "programme/ProgrammeLoudness.h"

#include <algorithm>
#include <cmath>

namespace kirvo {

void RerovevMasterEvidence::reset() noexcept {
    // Copied from one shared empty record: a temporary of this size would sit on the caller's stack.
    static const RerovevMasterEvidence empty{};
    *this = empty;
}

namespace {

constexpr std::uint64_t kMomentaryHops = 4;
constexpr std::uint64_t kShortTermHops = 30;

} // namespace

void RerovevMasterEvidence::add(const ProgrammeHopEvent& hop, double rate) noexcept {
    using programme_loudness::loudnessOf;
    // Written as a negation so that a NaN rate is turned away too, before the ring or the run
    // changes.
    if (!(rate > 0.0)) return;

    // With `added` at 0 there is no newest hop, and `added - 1` would wrap; after clearContiguity
    // this same test starts a new run.
    const bool continues = added > 0 && contiguousHops(recentHops[(added - 1) % kRecentHops], hop);
    // The cap of 31 loses nothing, since the longest run asked for below is 30 + 1.
    run = continues ? std::min<std::uint64_t>(run + 1, kRecentHops) : 1;
    recentHops[added % kRecentHops] = hop;
    added += 1;
    if (!hasEpoch) {
        hasEpoch = true;
        firstEpoch = hop.epoch;
    } else if (hop.epoch != firstEpoch) {
        evidence.multipleEpochs = true;
    }

    ProgrammeQuery::Evidence& e = evidence;
    e.seconds += static_cast<double>(hop.activeSamples) / rate;
    e.kEnergySum += hop.kEnergySum;
    e.activeSamples += static_cast<double>(hop.activeSamples);
    e.rawPowerSum += hop.rawPowerSum;
    e.rawPowerDenominator += static_cast<double>(hop.rawPowerDenominator);
    e.tpMax = std::max(e.tpMax, hop.tpMax);
    e.measuredHops += 1;
    e.overCount += hop.overCount;
    const std::int64_t presentSamples = static_cast<std::int64_t>(hop.channels) * hop.activeSamples;
    // The sign is tested first because a negative product would turn into a huge unsigned number
    // in the cast.
    if (presentSamples < 0 || hop.rawPowerDenominator != static_cast<std::uint64_t>(presentSamples))
        e.incompleteInputHops += 1;

    // A hop is a tenth of a second in whole samples: 48,000 Hz gives 4,800, so the window energies
    // are divided by 19,200 and 144,000 samples.
    const double hopLength = static_cast<double>(std::lround(rate / 10.0));
    const double momentaryLength = static_cast<double>(kMomentaryHops) * hopLength;
    const double shortTermLength = static_cast<double>(kShortTermHops) * hopLength;
    // A window counts only when all of its hops arrived contiguously.
    if (hop.sequence >= kMomentaryHops && run >= kMomentaryHops) {
        e.eligibleMHops += 1;
        e.mWindowsKept += 1;
        e.momentary.add(hop.mEnergyEnd / momentaryLength, false);
    }
    if (hop.sequence >= kShortTermHops && run >= kShortTermHops) {
        e.eligibleSHops += 1;
        e.sWindowsKept += 1;
        e.shortTerm.add(hop.sEnergyEnd / shortTermLength, true);
    }

    // Without this exit, sequence 0 would need a run of only min(0, 5) = 0 and count as a
    // candidate.
    if (hop.sequence == 0) {
        e.mMaxRejected += 1;
        e.sMaxRejected += 1;
        return;
    }
    // Early hops need less history: sequence 2 passes with a run of 2, while sequence 100 needs 5.
    if (run < std::min<std::uint64_t>(hop.sequence, kMomentaryHops + 1)) {
        e.mMaxRejected += 1;
    } else {
        e.mMaxCandidates += 1;
        e.mMax = std::max(e.mMax, loudnessOf(hop.maxMEnergy / momentaryLength));
    }
    if (run < std::min<std::uint64_t>(hop.sequence, kShortTermHops + 1)) {
        e.sMaxRejected += 1;
    } else {
        e.sMaxCandidates += 1;
        e.sMax = std::max(e.sMax, loudnessOf(hop.maxSEnergy / shortTermLength));
    }
}

} // namespace kirvo
