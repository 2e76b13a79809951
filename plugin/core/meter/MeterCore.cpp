/*
 * Builds and clears the state that measuring works on; the measuring itself is not done here.
 * Construction derives the sample-rate constants and sizes the buffers that do not depend on the
 * channel count, then hands over to configure(), which sizes the per-channel arrays and ends in
 * reset(), which in turn ends the old measurement and calls resetInterval(). Each step clears a
 * narrower scope than the one before, so new state belongs in the narrowest one that must clear
 * it.
 */
#include "meter/MeterCore.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "meter/MeterCoreConstants.h"
#include "meter/SpeakerLayout.h"

namespace kirvo {

MeterCore::MeterCore(double sampleRate, int channels, const std::vector<double>* weights) {
    sampleRate_ = sampleRate;
    simdPath_ = simd::startupPath();
    running = true;
    prevRunning_ = true;

    momentaryHist_.binEnergy.assign(Hist::kBins, 0.0);
    momentaryHist_.binCount.assign(Hist::kBins, 0.0);
    shortTermHist_.binEnergy.assign(Hist::kBins, 0.0);
    shortTermHist_.binCount.assign(Hist::kBins, 0.0);

    integratedCache_ = kMinusInf;
    rangeCache_ = {kMinusInf, kMinusInf, kMinusInf};
    // NaN equals no gate, so the first integratedGate() call has to compute.
    gateCacheGate_ = std::numeric_limits<double>::quiet_NaN();
    gateCacheBlocks_ = -1.0;
    gateCacheResult_ = kMinusInf;
    integratedDirty_ = true;
    rangeDirty_ = true;

    // 90 ms time constant of the plain-RMS smoothers.
    rmsAlpha_ = 1.0f - static_cast<float>(std::exp(-1.0 / (0.09 * sampleRate)));

    // The windows are multiples of the rounded hop, not of the rate: 44,100 Hz gives 4,410, 17,640
    // and 132,300 samples, while 11,025 Hz rounds 1,102.5 up to 1,103 and so gives 4,412 for the
    // momentary window.
    hopLength_ = static_cast<std::int32_t>(std::lround(sampleRate / 10.0));
    momentaryLength_ = 4 * hopLength_;
    shortTermLength_ = 30 * hopLength_;
    coefs_ = kWeightingCoefs(sampleRate);

    // Both rings get the same length, which mirrorRing_() relies on when it copies by index.
    allRing_.values.assign(static_cast<std::size_t>(std::max(shortTermLength_, 1)), 0.0);
    runRing_.values.assign(static_cast<std::size_t>(std::max(shortTermLength_, 1)), 0.0);

    chunkEnergy_.assign(kProcessChunk, 0.0);
    chunkRawPower_.assign(kProcessChunk, 0.0);
    chunkCandidate_.assign(kProcessChunk, 0.0);
    chunkTruePeak_.assign(kProcessChunk, 0.0);

    configure(channels, weights);
}

MeterCore::~MeterCore() = default;

bool MeterCore::useSimdPath(simd::Path path) noexcept {
    if (!simd::pathSupported(path)) return false;
    simdPath_ = path;
    return true;
}

void MeterCore::configure(int channels, const std::vector<double>* weights) {
    // This runs while the old channel count and capture position are still in place, and before
    // the callbacks are cleared, so the boundary can still reach the observer.
    if (observerAttached_) {
        obsReset_(true);
        if (channels >= 33) {
            hopCallback_ = nullptr;
            mappingCallback_ = nullptr;
            observerContext_ = nullptr;
            observerAttached_ = false;
            obsResetPartial_();
        }
    } else {
        ++epoch_;
    }

    channels_ = channels >= 2 ? channels : 1;
    // The size is compared with the clamped count, so 0 channels with one weight uses that weight.
    if (weights != nullptr && weights->size() == static_cast<std::size_t>(channels_)) {
        weights_ = *weights;
    } else {
        weights_ = weightsFor(defaultLayout(channels_));
    }

    const auto n = static_cast<std::size_t>(channels_);
    // The filter states are zeroed here and not in reset(), which lets a reset in mid-stream go on
    // without a filter transient.
    for (auto* v : {&shelfZ1_, &shelfZ2_, &highPassW1_, &highPassW2_, &intervalPeak_, &intervalTp_, &intervalSumSq_,
                    &intervalKEnergy_, &tpMaxLin_, &peakMaxLin_}) {
        v->assign(n, 0.0);
    }
    tpMaxDb_.assign(n, {});
    peakMaxDb_.assign(n, {});
    rmsState_.assign(n, 0.0f);
    chunkSources_.assign(n, nullptr);
    tpHistory_.assign(n * 2 * kTruePeakTaps, 0.0);
    tpPos_ = 0;

    // Must come before reset(), which copies the position into the clock and span origins.
    capturePosition = 0;
    reset();
}

void MeterCore::reset() {
    if (audioSinceBoundary_) {
        obsReset_(true);
    }
    hopSequence_ = 0;
    audioSinceBoundary_ = false;

    clearRing_(allRing_);
    clearRing_(runRing_);
    // Two zeroed rings are equal, so sharing one ring's pushes can start again.
    ringsAlike_ = true;

    prevRunning_ = running;
    truePeakHoldoff = 0;

    std::fill(tpHistory_.begin(), tpHistory_.end(), 0.0);
    tpPos_ = 0;
    programmePosition_ = 0;
    hopFill_ = 0;
    ungatedSum_ = 0.0;
    ungatedCount_ = 0;

    clockSequence_ = 0;
    clockFill_ = 0;
    clockHeld_ = 0;
    clockTpMax_ = 0.0;
    // The clock restarts at the current position, not at 0: at 48 kHz a reset at 96,000 gives the
    // first full momentary window at 115,200.
    clockBase_ = capturePosition;
    clockHopStart_ = capturePosition;

    momentaryHist_.clear();
    shortTermHist_.clear();
    integratedDirty_ = true;
    rangeDirty_ = true;
    integratedCache_ = kMinusInf;
    rangeCache_ = {kMinusInf, kMinusInf, kMinusInf};
    // The block count can climb back to an earlier value with other blocks behind it, so the cache
    // key has to be spoiled along with the histogram.
    gateCacheGate_ = std::numeric_limits<double>::quiet_NaN();
    gateCacheBlocks_ = -1.0;
    gateCacheResult_ = kMinusInf;

    std::fill(tpMaxLin_.begin(), tpMaxLin_.end(), 0.0);
    std::fill(peakMaxLin_.begin(), peakMaxLin_.end(), 0.0);
    mMaxSum_ = 0.0;
    sMaxSum_ = 0.0;
    resetInterval();

    lastHopCapture_ = capturePosition;
    lastHopProgramme_ = 0;
    spanCapture_ = capturePosition;
    spanProgramme_ = 0;
    spanAvailability_ = 0;
    obsResetPartial_();
}

// The sums and intervalSamples_ are cleared together so that they cover the same span. The
// programme maxima are left alone.
void MeterCore::resetInterval() noexcept {
    std::fill(intervalPeak_.begin(), intervalPeak_.end(), 0.0);
    std::fill(intervalTp_.begin(), intervalTp_.end(), 0.0);
    std::fill(intervalSumSq_.begin(), intervalSumSq_.end(), 0.0);
    std::fill(intervalKEnergy_.begin(), intervalKEnergy_.end(), 0.0);
    intervalSamples_ = 0;
    crossSum_ = 0.0;
    intervalMMaxSum_ = 0.0;
    intervalSMaxSum_ = 0.0;
}

void MeterCore::clearRing_(Ring& ring) noexcept {
    std::fill(ring.values.begin(), ring.values.end(), 0.0);
    ring.write = 0;
    ring.recount = 0;
    ring.momentary = 0.0;
    ring.shortTerm = 0.0;
    ring.cycleMomentary = 0.0;
    ring.cycleShortTerm = 0.0;
}

// Copies the new values in at most two pieces, for n up to the ring length. With length 10, from 8
// and n 5, entries 8 and 9 go first, then 0 to 2. The rings must have been equal before the push,
// as older entries are not copied.
void MeterCore::mirrorRing_(std::int32_t from, int n) noexcept {
    const std::size_t length = allRing_.values.size();
    const std::size_t begin = static_cast<std::size_t>(from);
    const std::size_t first = std::min(static_cast<std::size_t>(n), length - begin);
    std::copy_n(allRing_.values.begin() + static_cast<std::ptrdiff_t>(begin), first,
                runRing_.values.begin() + static_cast<std::ptrdiff_t>(begin));
    std::copy_n(allRing_.values.begin(), static_cast<std::size_t>(n) - first, runRing_.values.begin());
    runRing_.write = allRing_.write;
    runRing_.recount = allRing_.recount;
    // The running sums are copied, not added up again, so both rings stay equal to the last bit.
    runRing_.momentary = allRing_.momentary;
    runRing_.shortTerm = allRing_.shortTerm;
    runRing_.cycleMomentary = allRing_.cycleMomentary;
    runRing_.cycleShortTerm = allRing_.cycleShortTerm;
}

} // namespace kirvo
