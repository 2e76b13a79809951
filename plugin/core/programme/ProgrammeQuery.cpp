/*
 * Turns block powers into programme loudness figures and hands finished records to callers. Blocks
 * are binned by loudness with their power kept alongside, so integrated loudness, loudness range
 * and the distribution can all be derived later from the histograms without the blocks themselves.
 * Records combine by adding sums and histograms, after which the derived values are computed
 * afresh. The two selected reads fill a heap scratch record and pass on its result only when the
 * fill succeeds.
 */
#include "programme/ProgrammeQuery.h"

#include "programme/ErrorText.h"
#include "programme/ProgrammeLoudness.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace kirvo {
namespace {

using programme_loudness::decibelsOf;
using programme_loudness::kMinusInf;
using programme_loudness::kOffset;
using programme_loudness::loudnessOf;

constexpr std::uint64_t kMaxIntervals = 4096;
constexpr int kRangeTopBin = 7999;        // bins 7,999 and up (+9.99 LUFS) are one bucket in the range
constexpr int kBinsPerBucket = 50;        // 0.5 LU distribution buckets
constexpr double kRangeGateLu = 20.0;

// Caps before the conversion to int, because converting NaN or an out-of-range double is
// undefined. The negated test is what catches NaN.
int clampBin(double b, int top) noexcept {
    if (!(b > 0.0)) return 0;  // also NaN and minus infinity
    if (b >= top) return top;
    return static_cast<int>(b);
}

// Integrated loudness with a relative gate, in one pass over the bins. The gate lies gateLu below
// the mean of all binned power: a mean of −20 LUFS with 10 LU gives −30, so the scan starts near
// bin 4,000. Averages are taken over power, never over decibels.
double gated(const ProgrammeQuery::Histogram& h, double gateLu) noexcept {
    if (h.totalCount == 0) return kMinusInf;
    const double g = loudnessOf(h.totalPower / static_cast<double>(h.totalCount)) - gateLu;
    double sum = 0.0;
    std::uint64_t count = 0;
    for (int b = clampBin(std::floor((70.0 + g) * 100.0), ProgrammeQuery::Histogram::kBins - 1);
         b < ProgrammeQuery::Histogram::kBins; ++b) {
        const std::uint64_t n = h.binCount[static_cast<std::size_t>(b)];
        if (n == 0) continue;
        const double p = h.binPower[static_cast<std::size_t>(b)];
        const double mean = p / static_cast<double>(n);
        // The starting bin can straddle the gate, so a bin is taken or left whole according to its
        // own mean loudness. A mean exactly on the gate is left out.
        if (mean > 0.0 && loudnessOf(mean) > g) {
            sum += p;
            count += n;
        }
    }
    return count > 0 ? loudnessOf(sum / static_cast<double>(count)) : kMinusInf;
}

// All three stay at minus infinity when there are too few blocks for a range.
struct Range {
    double lra = kMinusInf;
    double low = kMinusInf;
    double high = kMinusInf;
};

// Finds the 10 % and 95 % points by counting gated blocks upwards from the quietest bin. One pass
// gets the total, a second locates the two ranks; both must use the same start and the same test,
// or the ranks would not match the running count.
Range loudnessRange(const ProgrammeQuery::Histogram& h) noexcept {
    Range r;
    if (h.totalCount == 0) return r;
    // The open top bucket is pooled first, so the lambdas below can treat it as an ordinary bin
    // with one mean.
    double topPower = 0.0;
    std::uint64_t topCount = 0;
    for (int b = kRangeTopBin; b < ProgrammeQuery::Histogram::kBins; ++b) {
        topPower += h.binPower[static_cast<std::size_t>(b)];
        topCount += h.binCount[static_cast<std::size_t>(b)];
    }
    const auto power = [&](int b) { return b == kRangeTopBin ? topPower : h.binPower[static_cast<std::size_t>(b)]; };
    const auto count = [&](int b) { return b == kRangeTopBin ? topCount : h.binCount[static_cast<std::size_t>(b)]; };
    const double g = loudnessOf(h.totalPower / static_cast<double>(h.totalCount)) - kRangeGateLu;
    const auto passes = [&](int b) {
        const std::uint64_t n = count(b);
        if (n == 0) return false;
        const double mean = power(b) / static_cast<double>(n);
        return mean > 0.0 && loudnessOf(mean) > g;
    };
    const int s = clampBin(std::floor((70.0 + g) * 100.0), kRangeTopBin);
    std::uint64_t total = 0;
    for (int b = s; b <= kRangeTopBin; ++b)
        if (passes(b)) total += count(b);
    // With fewer than two blocks this also avoids subtracting two infinities, which would give
    // NaN.
    if (total < 2) return r;
    const double n1 = static_cast<double>(total - 1);
    // Ranks count from 1. With 21 gated blocks n1 is 20, so the low point is block 3 and the high
    // point block 20. The high rank never exceeds the total, so the second pass always reaches it.
    const double loRank = std::round(n1 * 0.10 + 1.0);
    const double hiRank = std::round(n1 * 0.95 + 1.0);
    // Points are reported as bin centres, so they resolve to 0.01 LU: bin 4,700 gives −22.995
    // LUFS.
    const auto centre = [](int b) { return (b + 0.5) / 100.0 - 70.0; };
    bool lowFound = false;
    std::uint64_t running = 0;
    for (int b = s; b <= kRangeTopBin; ++b) {
        if (!passes(b)) continue;
        running += count(b);
        const double c = static_cast<double>(running);
        // The low test comes first and does not leave the loop, so one bin can supply both points
        // and the range is then 0.
        if (!lowFound && c >= loRank) {
            r.low = centre(b);
            lowFound = true;
        }
        if (c >= hiRank) {
            r.high = centre(b);
            break;
        }
    }
    // Only the difference is rounded to single precision; the two points keep double precision.
    r.lra = static_cast<double>(static_cast<float>(r.high - r.low));
    return r;
}

} // namespace

void ProgrammeQuery::Histogram::add(double power, bool shortTerm) noexcept {
    double l;
    if (shortTerm) {
        l = static_cast<double>(static_cast<float>(loudnessOf(power)));
        // Inverse of loudnessOf, so the stored power agrees with the rounded loudness that picks
        // the bin. Zero power gives minus infinity here and is turned away by the −70 test.
        power = std::pow(10.0, (l + kOffset) / 10.0);
    } else {
        if (power <= 0.0) return;
        l = 10.0 * std::log10(power) - kOffset;
    }
    // Written as a negation so that NaN is rejected too.
    if (!(l > -70.0)) return;
    // The cap is applied while the value is still a double, so even an infinite loudness lands in
    // the last bin. A block at −23 LUFS goes to bin 4,700.
    const int k = static_cast<int>(std::min(std::floor((l + 70.0) * 100.0), kBins - 1.0));
    binPower[static_cast<std::size_t>(k)] += power;
    binCount[static_cast<std::size_t>(k)] += 1;
    totalPower += power;
    totalCount += 1;
}

// The offset is added, so a gate below the mean needs a negative one, unlike gated(), which
// subtracts its argument. The empty result equals the bin count, so a loop from it up to kBins
// does nothing.
int ProgrammeQuery::Histogram::start(double offset) const noexcept {
    if (totalCount == 0) return kBins;
    const double l = loudnessOf(totalPower / static_cast<double>(totalCount));
    return clampBin(std::floor(((offset + l) + 70.0) * 100.0), kBins - 1);
}

void ProgrammeQuery::Histogram::merge(const Histogram& other) noexcept {
    for (std::size_t k = 0; k < binPower.size(); ++k) {
        binPower[k] += other.binPower[k];
        binCount[k] += other.binCount[k];
    }
    totalPower += other.totalPower;
    totalCount += other.totalCount;
}

// Reads only sums, histograms and the linear peak, so it can be repeated after more data has been
// added. mMax and sMax are not derived here and must already be set.
void ProgrammeQuery::Evidence::finalize() noexcept {
    leq = activeSamples > 0.0 ? loudnessOf(kEnergySum / activeSamples) : kMinusInf;
    rms = rawPowerDenominator > 0.0 ? std::sqrt(rawPowerSum / rawPowerDenominator) : 0.0;
    tpMaxDb = decibelsOf(tpMax);
    g10 = gated(momentary, 10.0);
    g8 = gated(momentary, 8.0);
    const Range r = loudnessRange(shortTerm);
    lra = r.lra;
    lraLow = r.low;
    lraHigh = r.high;
    // Cleared first because the loop adds to the counts, and a merge finalises the same record
    // again.
    distribution.fill(0);
    for (int b = 0; b < Histogram::kBins; ++b) {
        // Bin 4,700 falls in bucket 94, and its short-term count goes to entry 254. Bins from
        // 7,950 (+9.5 LUFS) up share bucket 159.
        const std::size_t bucket = std::min<std::size_t>(static_cast<std::size_t>(b / kBinsPerBucket),
                                                         kDistributionBuckets - 1);
        distribution[bucket] += momentary.binCount[static_cast<std::size_t>(b)];
        distribution[kDistributionBuckets + bucket] += shortTerm.binCount[static_cast<std::size_t>(b)];
    }
}

void ProgrammeQuery::Evidence::merge(const Evidence& other) noexcept {
    // Must run before measuredHops is added up below; afterwards, merging into an empty record
    // would look like two measured ones.
    multipleEpochs = multipleEpochs || other.multipleEpochs || (measuredHops > 0 && other.measuredHops > 0);
    momentary.merge(other.momentary);
    shortTerm.merge(other.shortTerm);
    kEnergySum += other.kEnergySum;
    activeSamples += other.activeSamples;
    rawPowerSum += other.rawPowerSum;
    rawPowerDenominator += other.rawPowerDenominator;
    seconds += other.seconds;
    measuredHops += other.measuredHops;
    overCount += other.overCount;
    eligibleMHops += other.eligibleMHops;
    eligibleSHops += other.eligibleSHops;
    mWindowsKept += other.mWindowsKept;
    sWindowsKept += other.sWindowsKept;
    mMaxCandidates += other.mMaxCandidates;
    sMaxCandidates += other.sMaxCandidates;
    deletedHops += other.deletedHops;
    incompleteInputHops += other.incompleteInputHops;
    mWindowsBroken += other.mWindowsBroken;
    sWindowsBroken += other.sWindowsBroken;
    mMaxRejected += other.mMaxRejected;
    sMaxRejected += other.sMaxRejected;
    hopsDropped += other.hopsDropped;
    mappingsDropped += other.mappingsDropped;
    hopsEvicted += other.hopsEvicted;
    tpMax = std::max(tpMax, other.tpMax);
    mMax = std::max(mMax, other.mMax);
    sMax = std::max(sMax, other.sMax);
    // Gated loudness, range and RMS cannot be combined from two finished values, so they are
    // derived again from the merged sums.
    finalize();
}

std::unique_ptr<ProgrammeQuery> ProgrammeQuery::make(const ProgrammeIngester& ingester, const Options& options,
                                                     std::string* error) noexcept {
    const auto fail = [&](const char* word) -> std::unique_ptr<ProgrammeQuery> {
        writeErrorText(error, word);
        return nullptr;
    };
    if (options.maxIntervals < 1 || options.maxIntervals > kMaxIntervals) return fail(kErrorMaxIntervals);
    // The constructor is private, which rules out make_unique; the non-throwing new lets a failed
    // allocation be reported from this noexcept function.
    std::unique_ptr<ProgrammeQuery> q(new (std::nothrow) ProgrammeQuery(ingester, options.maxIntervals));
    if (!q) return fail(kErrorAllocation);
    return q;
}

std::uint32_t ProgrammeQuery::evidenceSelected(std::uint64_t revision, std::uint64_t selectionRevision,
                                               Evidence& evidence) const noexcept {
    // The record is too large to place casually on a thread's stack, and a non-throwing allocation
    // turns failure into a result code.
    std::unique_ptr<Evidence> scratch(new (std::nothrow) Evidence());
    if (!scratch) return kEvidenceReadFailed;
    const std::uint32_t r = fillEvidenceSelected(revision, selectionRevision, *scratch);
    if (r == kEvidenceOk) evidence = *scratch;
    return r;
}

std::uint32_t ProgrammeQuery::summarySelected(std::uint64_t revision, std::uint64_t selectionRevision,
                                              Summary& summary) const noexcept {
    std::unique_ptr<Evidence> scratch(new (std::nothrow) Evidence());
    if (!scratch) return kEvidenceReadFailed;
    const std::uint32_t r = fillEvidenceSelected(revision, selectionRevision, *scratch);
    // Copies just the Summary base, leaving the histograms and sums behind in the scratch record.
    if (r == kEvidenceOk) summary = scratch->summary();
    return r;
}

} // namespace kirvo
