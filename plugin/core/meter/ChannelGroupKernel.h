#pragma once

// The meter core's channel kernel over L adjacent channels side by side, one channel per lane.
// Each lane runs exactly the scalar kernel's operations in its order (ChannelKernel.cpp); the
// per-sample outputs take the lanes in channel order. Include only inside the target region of
// a per-path translation unit (see simd/Lanes.h).

#include "meter/ChannelKernel.h"
#include "meter/MeterCoreConstants.h"
#include "meter/TruePeakPhases.h"
#include "simd/Lanes.h"

#include <cmath>
#include <limits>
#include <utility>

namespace kirvo {
namespace {

// Silence for absent lanes, one chunk long.
alignas(64) const float kSilentChunk[kProcessChunk] = {};

// Loads lane k of `lanes` from values[c0 + k], and stores it back.
template <typename V, typename T>
inline V gather(const T* values, int c0) {
    V v;
    for (unsigned k = 0; k < sizeof(V) / sizeof(T); ++k) v[k] = values[c0 + static_cast<int>(k)];
    return v;
}

template <typename V, typename T>
inline void scatter(V v, T* values, int c0) {
    for (unsigned k = 0; k < sizeof(V) / sizeof(T); ++k) values[c0 + static_cast<int>(k)] = v[k];
}

// interpolatedPeak for L channels, one per lane: phase k of each lane sums its 12 taps in the
// same order, then the magnitudes are raised in the same order.
template <int L>
__attribute__((always_inline)) inline typename simd::Lanes<L>::D lanePeak(const typename simd::Lanes<L>::D* fir,
                                                                          const typename simd::Lanes<L>::D* newest,
                                                                          typename simd::Lanes<L>::D a) {
    using D = typename simd::Lanes<L>::D;
    D phase[kTruePeakPhases];
#pragma GCC unroll 4
    for (int k = 0; k < kTruePeakPhases; ++k) {
        const D* taps = fir + kTruePeakTaps * k;
        D acc = taps[0] * newest[0];
#pragma GCC unroll 12
        for (int j = 1; j < kTruePeakTaps; ++j) acc = acc + taps[j] * newest[-j];
        phase[k] = acc;
    }
    D t = simd::absLanes<L>(phase[0]);
    for (int k = 1; k < kTruePeakPhases; ++k) t = simd::raiseLanes(t, simd::absLanes<L>(phase[k]));
    return simd::raiseLanes(t, a);
}

// interpolatedPeak of each lane's channel, the lanes built in registers (a vector assembled
// through memory lane by lane stalls the load that follows).
template <typename D, std::size_t... K>
__attribute__((always_inline)) inline D channelPeaks(const TruePeakPhaseTable& table, double* const* hist, int p, D a,
                                                     std::index_sequence<K...>) {
    return D{interpolatedPeak<simd::Target::wideVectors>(table, hist[K] + p + kTruePeakTaps, a[K])...};
}

template <int L, bool Running, bool WantTruePeak>
__attribute__((always_inline)) inline void groupKernel(int c0, const ChunkInput& in, const ChannelStateArrays& s,
                                                       const ChannelKernelOutputs& out) {
    using simd::splat;
    using D = typename simd::Lanes<L>::D;
    using F = typename simd::Lanes<L>::F;
    using Bits = typename simd::Lanes<L>::Bits;
    using FBits = typename simd::Lanes<L>::FBits;

    const KFilterCoefs& k = *in.coefs;
    const D sb0 = splat<D>(k.shelfB0), sb1 = splat<D>(k.shelfB1), sb2 = splat<D>(k.shelfB2);
    const D sa1 = splat<D>(k.shelfA1), sa2 = splat<D>(k.shelfA2);
    const D ha1 = splat<D>(k.highPassA1), ha2 = splat<D>(k.highPassA2);
    const D minusTwo = splat<D>(-2.0);
    const F alpha = splat<F>(in.rmsAlpha);
    const F largestFloat = splat<F>(std::numeric_limits<float>::max());
    const D largestDouble = splat<D>(std::numeric_limits<double>::max());
    const D zero = splat<D>(0.0);
    const F zeroF = splat<F>(0.0f);

    // State in locals for the loop (nothing the loop stores can alias them), written back once.
    D z1 = gather<D>(s.shelfZ1, c0), z2 = gather<D>(s.shelfZ2, c0);
    D w1 = gather<D>(s.highPassW1, c0), w2 = gather<D>(s.highPassW2, c0);
    F rms = gather<F>(s.rms, c0);
    D ipeak = gather<D>(s.intervalPeak, c0), itp = gather<D>(s.intervalTp, c0);
    D sumSq = gather<D>(s.intervalSumSq, c0), kEnergy = gather<D>(s.intervalKEnergy, c0);
    D tpMax = gather<D>(s.tpMax, c0), peakMax = gather<D>(s.peakMax, c0);
    const D weight = gather<D>(s.weight, c0);
    const float* src[L];
    double* hist[L];
    for (int j = 0; j < L; ++j) {
        src[j] = in.samples[c0 + j] != nullptr ? in.samples[c0 + j] : kSilentChunk;
        hist[j] = s.history + (c0 + j) * 2 * kTruePeakTaps;
    }
    const TruePeakPhaseTable& table = kTruePeakPhaseTable;
    // Where a group fills a whole register the interpolator runs lane-wise too, on a copy of
    // the histories laid out lane by lane; else each channel runs its four phases side by side.
    constexpr bool kLaneFir = L >= 4 || !simd::Target::wideVectors;
    D laneFir[kLaneFir ? kTruePeakPhases * kTruePeakTaps : 1];
    D laneHistory[kLaneFir ? 2 * kTruePeakTaps : 1];
    if constexpr (kLaneFir) {
        for (int j = 0; j < kTruePeakPhases * kTruePeakTaps; ++j) laneFir[j] = splat<D>(kTruePeakFir[j]);
        for (int j = 0; j < 2 * kTruePeakTaps; ++j) {
            for (int k = 0; k < L; ++k) laneHistory[j][k] = hist[k][j];
        }
    }
    double* const energy = out.energy;
    double* const rawPower = out.rawPower;
    double* const candidate = out.candidate;
    double* const truePeak = out.truePeak;
    const int holdoff = in.holdoffSamples;
    int p = in.historyPos;

    // The chunk's samples lane by lane first: loading a vector right after storing its lanes
    // one by one would stall on every sample.
    F staged[kProcessChunk];
    simd::stageLanes<L>(src, in.frames, staged);

    for (int i = 0; i < in.frames; ++i) {
        const F raw = staged[i];
        // A non-finite input sample reads as silence (finiteOrZero).
        const F xf = simd::absLanes<L>(raw) <= largestFloat ? raw : zeroF;
        const D x = simd::widen<L>(xf);

        const F r = simd::fusedLanes<L>(xf, xf, -rms);
        rms = simd::fusedLanes<L>(alpha, r, rms);

        // An absent lane adds 0 * 0 to a sum that is never -0: the sum stays as it was.
        const D xx = x * x;
        rawPower[i] = simd::addLanes<L>(rawPower[i], xx);

        const D y1 = sb0 * x + z1;
        z1 = sb1 * x - sa1 * y1 + z2;
        z2 = sb2 * x - sa2 * y1;
        const D y = y1 + w1;
        w1 = minusTwo * y1 - ha1 * y + w2;
        w2 = y1 - ha2 * y;

        const D guard = z1 + z2 + w1 + w2 + simd::widen<L>(rms);
        const Bits finite = simd::absLanes<L>(guard) <= largestDouble;
        if (simd::anyLane<L>(~finite)) [[unlikely]] {
            z1 = finite ? z1 : zero;
            z2 = finite ? z2 : zero;
            w1 = finite ? w1 : zero;
            w2 = finite ? w2 : zero;
            const FBits finiteF = __builtin_convertvector(finite, FBits);
            rms = finiteF ? rms : zeroF;
        }

        const D e = y * y;
        const D weighted = weight * e;
        energy[i] = simd::addLanes<L>(energy[i], weighted);
        kEnergy += e;
        sumSq += xx;

        const D a = simd::absLanes<L>(x);
        ipeak = simd::raiseLanes(ipeak, a);
        if constexpr (Running) peakMax = simd::raiseLanes(peakMax, a);

        D t;
        if constexpr (kLaneFir) {
            laneHistory[p] = x;
            laneHistory[p + kTruePeakTaps] = x;
            t = lanePeak<L>(laneFir, laneHistory + p + kTruePeakTaps, a);
        } else {
            for (int j = 0; j < L; ++j) {
                hist[j][p] = x[j];
                hist[j][p + kTruePeakTaps] = x[j];
            }
            t = channelPeaks<D>(table, hist, p, a, std::make_index_sequence<L>());
        }
        p = p + 1 == kTruePeakTaps ? 0 : p + 1;

        itp = simd::raiseLanes(itp, t);
        if constexpr (WantTruePeak) {
            truePeak[i] = simd::raiseByLanes<L>(truePeak[i], t);
        }
        if constexpr (Running) {
            const D u = i < holdoff ? a : t;
            tpMax = simd::raiseLanes(tpMax, u);
            candidate[i] = simd::raiseByLanes<L>(candidate[i], u);
        }
    }
    if constexpr (kLaneFir) {
        for (int j = 0; j < 2 * kTruePeakTaps; ++j) {
            for (int k = 0; k < L; ++k) hist[k][j] = laneHistory[j][k];
        }
    }
    scatter(z1, s.shelfZ1, c0);
    scatter(z2, s.shelfZ2, c0);
    scatter(w1, s.highPassW1, c0);
    scatter(w2, s.highPassW2, c0);
    scatter(rms, s.rms, c0);
    scatter(ipeak, s.intervalPeak, c0);
    scatter(itp, s.intervalTp, c0);
    scatter(sumSq, s.intervalSumSq, c0);
    scatter(kEnergy, s.intervalKEnergy, c0);
    scatter(tpMax, s.tpMax, c0);
    scatter(peakMax, s.peakMax, c0);
}

template <int L>
void runGroup(int c0, const ChunkInput& in, const ChannelStateArrays& s, const ChannelKernelOutputs& out) {
    const bool tp = out.truePeak != nullptr;
    if (in.running) {
        if (tp)
            groupKernel<L, true, true>(c0, in, s, out);
        else
            groupKernel<L, true, false>(c0, in, s, out);
    } else {
        if (tp)
            groupKernel<L, false, true>(c0, in, s, out);
        else
            groupKernel<L, false, false>(c0, in, s, out);
    }
}

// A path's entry: groups of 2, 4 or 8 lanes, up to MaxLanes.
template <int MaxLanes>
void runGroupOfWidth(int lanes, int c0, const ChunkInput& in, const ChannelStateArrays& s,
                     const ChannelKernelOutputs& out) {
    if constexpr (MaxLanes >= 8) {
        if (lanes == 8) return runGroup<8>(c0, in, s, out);
    }
    if constexpr (MaxLanes >= 4) {
        if (lanes == 4) return runGroup<4>(c0, in, s, out);
    }
    runGroup<2>(c0, in, s, out);
}

} // namespace
} // namespace kirvo
