/*
 * Reads the core's sums and maxima into plain records and converts them to levels. A snapshot also
 * ends the interval, so the interval figures belong to whichever caller reads first, and a second
 * call straight after finds an empty interval. The plain RMS reading changes nothing and shares
 * its level calculation with the clock hops.
 */
#include <algorithm>
#include <cmath>

#include "meter/MeterCore.h"
#include "meter/MeterCoreConstants.h"

namespace kirvo {
namespace {

// A vector that already fits keeps its old values, so the caller must overwrite every entry.
void fitChannels(std::vector<double>& v, std::size_t n) {
    if (v.size() != n) v.assign(n, 0.0);
}

} // namespace

double MeterCore::decibels_(double linear) noexcept {
    return decibelsOf(linear);
}

float MeterCore::capturePlainRmsDb_() const noexcept {
    double sum = 0.0;
    for (const float s : rmsState_) {
        const double r = static_cast<double>(std::sqrt(std::max(s, 0.0f)));
        sum = std::fma(r, r, sum);
    }
    const float level = std::sqrt(static_cast<float>(sum / channels_));
    if (level > 1.0e-7f) return 20.0f * static_cast<float>(std::log10(static_cast<double>(level)));
    return -144.0f;
}

PlainRmsCapture MeterCore::capturePlainRms() const noexcept {
    PlainRmsCapture capture;
    capture.epoch = epoch_;
    capture.captureEnd = capturePosition;
    const float level = capturePlainRmsDb_();
    // Before the first sample there is nothing to report, and the finite test catches the infinite
    // level that the calculation can return.
    if (capturePosition > 0 && std::isfinite(level)) {
        capture.db = level;
        capture.recorded = true;
    } else {
        capture.db = -144.0f;
        capture.recorded = false;
    }
    return capture;
}

void MeterCore::snapshot(Snapshot& out) {
    // At least 1, so that an interval without samples divides by one rather than zero.
    const double n = static_cast<double>(std::max<std::int64_t>(intervalSamples_, 1));
    const auto channels = static_cast<std::size_t>(channels_);
    for (auto* v : {&out.tpMax, &out.peakMax, &out.peak, &out.tp, &out.rms, &out.loudK}) fitChannels(*v, channels);

    out.tpMaxDb = kMinusInf;
    for (std::size_t c = 0; c < channels; ++c) {
        out.peak[c] = intervalPeak_[c];
        out.tp[c] = intervalTp_[c];
        out.rms[c] = std::sqrt(intervalSumSq_[c] / n);
        out.loudK[c] = loudnessOf(intervalKEnergy_[c] / n);
        out.tpMax[c] = tpMaxDb_[c](tpMaxLin_[c]);
        out.peakMax[c] = peakMaxDb_[c](peakMaxLin_[c]);
        out.tpMaxDb = raiseTo(out.tpMaxDb, out.tpMax[c]);
    }

    if (channels_ < 2) {
        out.corr = 0.0;
    } else {
        const double d = std::sqrt(intervalSumSq_[0] * intervalSumSq_[1]);
        // Identical channels give 1 and inverted ones -1. The threshold keeps a silent channel
        // from causing a division by zero.
        out.corr = d > 1e-20 ? crossSum_ / d : 0.0;
    }

    const LoudnessRange range = loudnessRange();
    out.lra = range.lra;
    out.lraLow = range.lraLow;
    out.lraHigh = range.lraHigh;

    out.samples = intervalSamples_;
    out.since = programmePosition_;
    out.seconds = static_cast<double>(programmePosition_) / sampleRate_;
    out.running = running;

    // The sums are divided by the full window length even when fewer samples have been pushed.
    const double momentaryLength = momentaryLength_;
    const double shortTermLength = shortTermLength_;
    out.m = loudnessOf(allRing_.momentary / momentaryLength);
    out.s = loudnessOf(allRing_.shortTerm / shortTermLength);
    out.i = integrated();
    out.iG8 = integratedGate(-8.0);
    out.mMax = loudnessOf(mMaxSum_ / momentaryLength);
    out.sMax = loudnessOf(sMaxSum_ / shortTermLength);
    out.mMaxInterval = loudnessOf(intervalMMaxSum_ / momentaryLength);
    out.sMaxInterval = loudnessOf(intervalSMaxSum_ / shortTermLength);
    out.leq = ungatedCount_ != 0 ? loudnessOf(ungatedSum_ / static_cast<double>(ungatedCount_)) : kMinusInf;
    out.plainRms = capturePlainRms();

    // Mono repeats its one channel here, so readers of the pair see two identical channels.
    out.msL = intervalSumSq_[0] / n;
    if (channels_ < 2) {
        out.msR = out.msL;
        out.xy = out.msL;
    } else {
        out.msR = intervalSumSq_[1] / n;
        out.xy = crossSum_ / n;
    }

    // Comes last because the interval figures above have to be read before the interval restarts.
    resetInterval();
}

} // namespace kirvo
