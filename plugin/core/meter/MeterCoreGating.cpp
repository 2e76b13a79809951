/*
 * Turns block powers into gated loudness figures by way of histograms, so the cost of a reading
 * depends on the occupied bins and not on the length of the programme. Hist::add() files each
 * block by loudness but keeps its power, and the readers average those powers over the bins that
 * pass a relative gate. Integrated loudness reads the momentary histogram and loudness range the
 * short-term one. Results are cached, so code that adds blocks must also set the matching dirty
 * flag.
 */
#include <algorithm>
#include <cmath>

#include "meter/MeterCore.h"
#include "meter/MeterCoreConstants.h"

namespace kirvo {
namespace {

// Bins from 7,999 upward (+9.99 LUFS and louder) count as one bin in the loudness range.
constexpr int kRangeTopBin = 7999;

// Bin 0 gives -69.995 and bin 4,700 gives -22.995.
double binCentre(int bin) noexcept {
    return (bin + 0.5) / 100.0 - 70.0;
}

} // namespace

void MeterCore::Hist::add(double p, bool roundLoudness) noexcept {
    double loudness;
    if (roundLoudness) {
        loudness = static_cast<double>(static_cast<float>(loudnessOf(p)));
        // A power of 0 gives minus infinity above and 0 here, and the -70 test then drops it.
        p = std::pow(10.0, (loudness + kLoudnessOffset) / 10.0);
    } else {
        if (p <= 0.0) return;
        loudness = 10.0 * std::log10(p) - kLoudnessOffset;
    }
    // Written as a negation so that NaN is dropped too.
    if (!(loudness > -70.0)) return;
    // The limit is applied before the cast, so a huge loudness cannot overflow the int. A block at
    // -23 LUFS lands in bin 4,700, one at +40 in the last bin, 9,999.
    const int bin = static_cast<int>(std::min(std::floor((loudness + 70.0) * 100.0), kBins - 1.0));
    binEnergy[static_cast<std::size_t>(bin)] += p;
    binCount[static_cast<std::size_t>(bin)] += 1.0;
    lowestBin = std::min(lowestBin, bin);
    highestBin = std::max(highestBin, bin);
    blockCount += 1.0;
    energySum += p;
}

void MeterCore::Hist::clear() noexcept {
    std::fill(binEnergy.begin(), binEnergy.end(), 0.0);
    std::fill(binCount.begin(), binCount.end(), 0.0);
    blockCount = 0.0;
    energySum = 0.0;
    lowestBin = kBins;
    highestBin = -1;
}

// Despite the name this is the bin that holds the loudness itself: -32.995 gives 3,700, whose
// range starts at -33.
int MeterCore::firstBinAbove(double loudness) noexcept {
    const double b = std::floor((loudness + 70.0) * 100.0);
    if (!(b > 0.0)) return 0; // also NaN and minus infinity
    if (b >= Hist::kBins - 1) return Hist::kBins - 1;
    return static_cast<int>(b);
}

double MeterCore::gatedLoudness_(double gateLu) const noexcept {
    const Hist& h = momentaryHist_;
    if (h.blockCount == 0.0) return kMinusInf;
    const double mean = h.energySum / h.blockCount;
    // The gate hangs on the mean of all stored blocks. One block at -20 and one at -50 LUFS
    // average to about -23.0, so a -10 gate sits near -33.0, the -50 block drops out and the
    // result is about -20.
    const double threshold = mean > 0.0 ? 10.0 * std::log10(mean) - kLoudnessOffset + gateLu : kMinusInf;
    double energy = 0.0;
    double count = 0.0;
    // The relative gate is decided per bin by the bin's mean loudness.
    for (int b = std::max(firstBinAbove(threshold), h.lowestBin); b <= h.highestBin; ++b) {
        const double n = h.binCount[static_cast<std::size_t>(b)];
        if (n == 0.0) continue;
        const double e = h.binEnergy[static_cast<std::size_t>(b)];
        const double q = e / n;
        // The first bin can straddle the threshold, so starting there is not enough. Its blocks
        // pass or fail together.
        if (q > 0.0 && 10.0 * std::log10(q) - kLoudnessOffset > threshold) {
            energy += e;
            count += n;
        }
    }
    if (count != 0.0 && energy / count > 0.0) return 10.0 * std::log10(energy / count) - kLoudnessOffset;
    return kMinusInf;
}

double MeterCore::integrated() noexcept {
    if (!integratedDirty_) return integratedCache_;
    integratedDirty_ = false;
    integratedCache_ = gatedLoudness_(-10.0);
    return integratedCache_;
}

double MeterCore::integratedGate(double gateLu) noexcept {
    // The histogram only grows, so its block count identifies its content.
    if (gateLu == gateCacheGate_ && momentaryHist_.blockCount == gateCacheBlocks_) return gateCacheResult_;
    // There is room for one gate only: callers that alternate between two gates recompute every
    // time.
    gateCacheGate_ = gateLu;
    gateCacheBlocks_ = momentaryHist_.blockCount;
    gateCacheResult_ = gatedLoudness_(gateLu);
    return gateCacheResult_;
}

MeterCore::LoudnessRange MeterCore::loudnessRange() noexcept {
    if (!rangeDirty_) return rangeCache_;
    rangeDirty_ = false;
    // Stored before the early returns, so "undefined" is cached as well.
    rangeCache_ = {kMinusInf, kMinusInf, kMinusInf};
    const Hist& h = shortTermHist_;
    if (h.blockCount == 0.0) return rangeCache_;

    // No guard is needed for the log, since each stored block is above -70 LUFS and the sum is
    // therefore positive.
    const double threshold = 10.0 * std::log10(h.energySum / h.blockCount) - kLoudnessOffset - 20.0;
    double topEnergy = 0.0;
    double topCount = 0.0;
    for (int b = kRangeTopBin; b <= h.highestBin; ++b) {
        topEnergy += h.binEnergy[static_cast<std::size_t>(b)];
        topCount += h.binCount[static_cast<std::size_t>(b)];
    }
    const auto binEnergy = [&](int b) {
        return b == kRangeTopBin ? topEnergy : h.binEnergy[static_cast<std::size_t>(b)];
    };
    const auto binCount = [&](int b) { return b == kRangeTopBin ? topCount : h.binCount[static_cast<std::size_t>(b)]; };
    // An empty bin never qualifies (its mean is 0 / 0); most bins are empty, so they skip the log.
    const auto qualifies = [&](int b) {
        const double n = binCount(b);
        return n != 0.0 && 10.0 * std::log10(binEnergy(b) / n) - kLoudnessOffset > threshold;
    };

    const double startBin = std::floor((threshold + 70.0) * 100.0);
    // Clamped as a double first, so the cast stays in range; a threshold above the top bin starts
    // at the top bin.
    const int first = !(startBin > 0.0) ? 0 : (startBin >= kRangeTopBin ? kRangeTopBin : static_cast<int>(startBin));
    // Empty bins never qualify and add nothing to the sums: only the occupied span is walked
    // (the top bin stands for every bin above it).
    const int start = std::max(first, std::min(h.lowestBin, kRangeTopBin));
    const int end = std::min(kRangeTopBin, h.highestBin);

    double total = 0.0;
    for (int b = start; b <= end; ++b) {
        if (qualifies(b)) total += binCount(b);
    }
    if (total < 2.0) return rangeCache_;

    // Ranks count from 1 at the quiet end. With 21 blocks they are 3 and 20; with the minimum of 2
    // they are 1 and 2, so both lie within the total and the walk below finds both.
    const double rankLow = std::round(0.10 * (total - 1.0) + 1.0);
    const double rankHigh = std::round(0.95 * (total - 1.0) + 1.0);
    double low = kMinusInf;
    double high = kMinusInf;
    bool lowFound = false;
    double accumulated = 0.0;
    for (int b = start; b <= end; ++b) {
        if (!qualifies(b)) continue;
        accumulated += binCount(b);
        // The low rank is never above the high one, so testing it first means the break cannot
        // skip it. Both may fall in one bin, which gives a range of 0.
        if (!lowFound && accumulated >= rankLow) {
            low = binCentre(b);
            lowFound = true;
        }
        if (accumulated >= rankHigh) {
            high = binCentre(b);
            break;
        }
    }
    rangeCache_.lraLow = low;
    rangeCache_.lraHigh = high;
    // Only the difference is rounded to float; the percentiles keep double precision.
    rangeCache_.lra = static_cast<double>(static_cast<float>(high - low));
    return rangeCache_;
}

} // namespace kirvo
