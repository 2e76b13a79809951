#pragma once

// The meter core's channel kernel on the vector paths: the recursive filters of L adjacent
// channels side by side, one channel per lane, then each channel's true-peak interpolator over
// consecutive samples side by side. Every value comes from exactly the scalar kernel's operations
// in its order (ChannelKernel.cpp); sums across channels take the lanes in channel order. Include
// only inside the target region of a per-path translation unit (see simd/Lanes.h).

#include "meter/ChannelKernel.h"
#include "meter/MeterCoreConstants.h"
#include "simd/Lanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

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

// The recursive part of the kernel for G groups of L channels, one per lane: K-weighting,
// plain-RMS smoother and the sums. The groups run in one loop: each group's filters are one
// chain of dependent steps per sample, and several chains side by side keep the processor busy
// where one would make it wait. Sums across channels still take the channels in order.
template <int L, int G>
__attribute__((always_inline)) inline void filterGroups(int c0, const ChunkInput& in, const ChannelStateArrays& s,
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
    D z1[G], z2[G], w1[G], w2[G], sumSq[G], kEnergy[G], weight[G];
    F rms[G];
    for (int j = 0; j < G; ++j) {
        const int c = c0 + j * L;
        z1[j] = gather<D>(s.shelfZ1, c);
        z2[j] = gather<D>(s.shelfZ2, c);
        w1[j] = gather<D>(s.highPassW1, c);
        w2[j] = gather<D>(s.highPassW2, c);
        rms[j] = gather<F>(s.rms, c);
        sumSq[j] = gather<D>(s.intervalSumSq, c);
        kEnergy[j] = gather<D>(s.intervalKEnergy, c);
        weight[j] = gather<D>(s.weight, c);
    }
    double* const energy = out.energy;
    double* const rawPower = out.rawPower;

    // The chunk's samples lane by lane first: loading a vector right after storing its lanes
    // one by one would stall on every sample.
    F staged[G][kProcessChunk];
    // The states start finite (the guard below keeps them so), the filters are stable and the
    // smoother moves between its value and x·x: only a square beyond the float range (|x| above
    // 2^63, or a non-finite x, which reads as 0 anyway) can make one non-finite. Without such a
    // sample in the chunk the guard has nothing to find, and its sum is left out.
    bool mayLeaveRange = false;
    for (int j = 0; j < G; ++j) {
        const float* src[L];
        for (int i = 0; i < L; ++i) {
            const float* p = in.samples[c0 + j * L + i];
            src[i] = p != nullptr ? p : kSilentChunk;
        }
        simd::stageLanes<L>(src, in.frames, staged[j]);
        mayLeaveRange = mayLeaveRange || !simd::allWithin<L>(staged[j], in.frames, 0x1p63f);
    }

    // With four lanes, the per-sample sums across channels are taken after each run of samples,
    // four samples at a time (simd::addLanesAcross), instead of lane by lane in the filters' loop;
    // two lanes gain nothing from it.
    constexpr bool kAcross = L == 4;
    constexpr int kRun = 64;
    D powers[G][kRun], weightedEnergies[G][kRun];
    for (int start = 0; start < in.frames; start += kRun) {
        const int count = in.frames - start < kRun ? in.frames - start : kRun;
        for (int n = 0; n < count; ++n) {
#pragma GCC unroll 4
            for (int j = 0; j < G; ++j) {
                const F raw = staged[j][start + n];
                // A non-finite input sample reads as silence (finiteOrZero).
                const F xf = simd::absLanes<L>(raw) <= largestFloat ? raw : zeroF;
                const D x = simd::widen<L>(xf);

                const F r = simd::fusedLanes<L>(xf, xf, -rms[j]);
                rms[j] = simd::fusedLanes<L>(alpha, r, rms[j]);

                // An absent lane adds 0 * 0 to a sum that is never -0: the sum stays as it was.
                const D xx = x * x;
                if constexpr (kAcross)
                    powers[j][n] = xx;
                else
                    rawPower[start + n] = simd::addLanes<L>(rawPower[start + n], xx);

                const D y1 = sb0 * x + z1[j];
                z1[j] = sb1 * x - sa1 * y1 + z2[j];
                z2[j] = sb2 * x - sa2 * y1;
                const D y = y1 + w1[j];
                w1[j] = minusTwo * y1 - ha1 * y + w2[j];
                w2[j] = y1 - ha2 * y;

                if (mayLeaveRange) [[unlikely]] {
                    const D guard = z1[j] + z2[j] + w1[j] + w2[j] + simd::widen<L>(rms[j]);
                    const Bits finite = simd::absLanes<L>(guard) <= largestDouble;
                    if (simd::anyLane<L>(~finite)) {
                        z1[j] = finite ? z1[j] : zero;
                        z2[j] = finite ? z2[j] : zero;
                        w1[j] = finite ? w1[j] : zero;
                        w2[j] = finite ? w2[j] : zero;
                        const FBits finiteF = __builtin_convertvector(finite, FBits);
                        rms[j] = finiteF ? rms[j] : zeroF;
                    }
                }

                const D e = y * y;
                if constexpr (kAcross)
                    weightedEnergies[j][n] = weight[j] * e;
                else
                    energy[start + n] = simd::addLanes<L>(energy[start + n], weight[j] * e);
                kEnergy[j] += e;
                sumSq[j] += xx;
            }
        }
        if constexpr (kAcross) {
            for (int j = 0; j < G; ++j) {
                simd::addLanesAcross(rawPower + start, powers[j], count);
                simd::addLanesAcross(energy + start, weightedEnergies[j], count);
            }
        }
    }
    for (int j = 0; j < G; ++j) {
        const int c = c0 + j * L;
        scatter(z1[j], s.shelfZ1, c);
        scatter(z2[j], s.shelfZ2, c);
        scatter(w1[j], s.highPassW1, c);
        scatter(w2[j], s.highPassW2, c);
        scatter(rms[j], s.rms, c);
        scatter(sumSq[j], s.intervalSumSq, c);
        scatter(kEnergy[j], s.intervalKEnergy, c);
    }
}

// sum + tap·v lane by lane. Every tap is a multiple of 2^-13 below 1 in magnitude (13
// significant bits) and every v a float widened to a double (24): their product is exact in a
// double, so one fused step rounds only where the addition after a multiplication rounds, and
// gives its bits with one instruction instead of two.
template <int W>
inline typename simd::Lanes<W>::D addExactProduct(typename simd::Lanes<W>::D sum, typename simd::Lanes<W>::D tap,
                                                  typename simd::Lanes<W>::D v) {
    using D = typename simd::Lanes<W>::D;
    if constexpr (simd::Target::fusedMultiplyAdd && W == 4) {
        return reinterpret_cast<D>(_mm256_fmadd_pd(reinterpret_cast<__m256d>(tap), reinterpret_cast<__m256d>(v),
                                                   reinterpret_cast<__m256d>(sum)));
    } else if constexpr (simd::Target::fusedMultiplyAdd && W == 8) {
        return reinterpret_cast<D>(_mm512_fmadd_pd(reinterpret_cast<__m512d>(tap), reinterpret_cast<__m512d>(v),
                                                   reinterpret_cast<__m512d>(sum)));
    } else {
        return sum + tap * v;
    }
}

constexpr int kInterpolatedVectors = 2;
constexpr int kInterpolatedBlock = kInterpolatedVectors * simd::Target::doubles;
static_assert(kProcessChunk % kInterpolatedBlock == 0);

// The largest magnitude of the four interpolated phases of samples x[0 ... padded - 1] (x[-12]
// to x[-1] the history), 2W samples side by side, each lane summing its own sample's taps in the
// scalar kernel's order. A function of its own, so that its eight chains of sums have the
// registers to themselves.
__attribute__((noinline)) void interpolateTruePeaks(const double* x, int padded, double* interpolated) {
    constexpr int W = simd::Target::doubles;
    constexpr int kVectors = kInterpolatedVectors;
    constexpr int kBlock = kInterpolatedBlock;
    using D = typename simd::Lanes<W>::D;
    for (int i = 0; i < padded; i += kBlock) {
        // kBlock samples per pass, so that each tap is loaded once for all of them.
        D phase[kVectors][kTruePeakPhases];
#pragma GCC unroll 12
        for (int j = 0; j < kTruePeakTaps; ++j) {
#pragma GCC unroll 2
            for (int b = 0; b < kVectors; ++b) {
                D v;
                std::memcpy(&v, x + i + b * W - j, sizeof v);
#pragma GCC unroll 4
                for (int k = 0; k < kTruePeakPhases; ++k) {
                    const D tap = simd::splat<D>(kTruePeakFir[kTruePeakTaps * k + j]);
                    phase[b][k] = j == 0 ? tap * v : addExactProduct<W>(phase[b][k], tap, v);
                }
            }
            simd::keepInRegisters(phase);
        }
#pragma GCC unroll 2
        for (int b = 0; b < kVectors; ++b) {
            D t = simd::absLanes<W>(phase[b][0]);
            for (int k = 1; k < kTruePeakPhases; ++k) t = simd::raiseLanes(t, simd::absLanes<W>(phase[b][k]));
            std::memcpy(interpolated + i + b * W, &t, sizeof t);
        }
    }
}

// The true-peak interpolator and the sample peaks of channel c over the chunk. The interpolator
// is not recursive, so it runs consecutive samples side by side, each lane summing its own
// sample's taps in the scalar kernel's order; the peaks are maxima of values that are never NaN,
// which no order changes. The history ring is unrolled into a line before the chunk and rolled
// back after it.
template <bool Running, bool WantTruePeak>
__attribute__((always_inline)) inline void truePeakChannel(int c, const ChunkInput& in, const ChannelStateArrays& s,
                                                           const ChannelKernelOutputs& out) {
    constexpr int W = simd::Target::doubles;
    using simd::splat;
    using D = typename simd::Lanes<W>::D;
    using F = typename simd::Lanes<W>::F;
    using Bits = typename simd::Lanes<W>::Bits;

    const int n = in.frames;
    const int p = in.historyPos;
    double* const hist = s.history + c * 2 * kTruePeakTaps;
    // line[kTruePeakTaps + i] is sample i, the 12 before it the history; zeros pad the last block.
    alignas(64) double line[kTruePeakTaps + kProcessChunk];
    for (int m = 0; m < kTruePeakTaps; ++m) line[m] = hist[p + m];
    double* const x = line + kTruePeakTaps;
    const float* const src = in.samples[c];
    const int whole = n - n % W;
    if (src != nullptr) {
        const F largestFloat = splat<F>(std::numeric_limits<float>::max());
        for (int i = 0; i < whole; i += W) {
            F raw;
            std::memcpy(&raw, src + i, sizeof raw);
            const F xf = simd::absLanes<W>(raw) <= largestFloat ? raw : splat<F>(0.0f);
            const D xd = simd::widen<W>(xf);
            std::memcpy(x + i, &xd, sizeof xd);
        }
        for (int i = whole; i < n; ++i) x[i] = finiteOrZero(src[i]);
    } else {
        for (int i = 0; i < n; ++i) x[i] = 0.0;
    }
    const int padded = (n + kInterpolatedBlock - 1) / kInterpolatedBlock * kInterpolatedBlock;
    for (int i = n; i < padded; ++i) x[i] = 0.0;

    alignas(64) double interpolated[kProcessChunk];
    interpolateTruePeaks(x, padded, interpolated);

    const D zero = splat<D>(0.0);
    D ipeak = zero, itp = zero, tpMax = zero;
    D lane;
    for (int k = 0; k < W; ++k) lane[k] = k;
    const D frames = splat<D>(static_cast<double>(n));
    const D holdoff = splat<D>(static_cast<double>(in.holdoffSamples));
    double* const candidate = out.candidate;
    double* const truePeak = out.truePeak;

    // Masked: the vector holds a lane past the chunk's end (which gives 0, raising nothing) or one
    // inside the holdoff (whose candidate is its sample peak). The vectors between take neither.
    auto step = [&](int at, auto maskedTag) __attribute__((always_inline)) {
        constexpr bool Masked = decltype(maskedTag)::value;
        D newest, t;
        std::memcpy(&newest, x + at, sizeof newest);
        std::memcpy(&t, interpolated + at, sizeof t);
        D a = simd::absLanes<W>(newest);
        D u;
        if constexpr (Masked) {
            const D index = lane + splat<D>(static_cast<double>(at));
            const Bits inside = index < frames;
            a = inside ? a : zero;
            t = inside ? simd::raiseLanes(t, a) : zero;
            u = index < holdoff ? a : t;
        } else {
            t = simd::raiseLanes(t, a);
            u = t;
        }

        // The running sample-peak maximum takes the same values as the interval peak.
        ipeak = simd::raiseLanes(ipeak, a);
        itp = simd::raiseLanes(itp, t);
        if constexpr (WantTruePeak) {
            D tp;
            std::memcpy(&tp, truePeak + at, sizeof tp);
            tp = simd::raiseLanes(tp, t);
            std::memcpy(truePeak + at, &tp, sizeof tp);
        }
        if constexpr (Running) {
            tpMax = simd::raiseLanes(tpMax, u);
            D cand;
            std::memcpy(&cand, candidate + at, sizeof cand);
            cand = simd::raiseLanes(cand, u);
            std::memcpy(candidate + at, &cand, sizeof cand);
        }
    };
    const int headEnd = std::min(padded, std::max(0, in.holdoffSamples + W - 1) / W * W);
    const int tailStart = std::max(headEnd, n / W * W);
    int at = 0;
    for (; at < headEnd; at += W) step(at, std::true_type{});
    for (; at < tailStart; at += W) step(at, std::false_type{});
    for (; at < padded; at += W) step(at, std::true_type{});

    s.intervalPeak[c] = simd::raiseByLanes<W>(s.intervalPeak[c], ipeak);
    s.intervalTp[c] = simd::raiseByLanes<W>(s.intervalTp[c], itp);
    if constexpr (Running) {
        s.peakMax[c] = simd::raiseByLanes<W>(s.peakMax[c], ipeak);
        s.tpMax[c] = simd::raiseByLanes<W>(s.tpMax[c], tpMax);
    }

    const int end = (p + n) % kTruePeakTaps;
    for (int m = 0; m < kTruePeakTaps; ++m) {
        const int slot = (end + m) % kTruePeakTaps;
        hist[slot] = hist[slot + kTruePeakTaps] = x[n - kTruePeakTaps + m];
    }
}

template <int L, int G>
void runGroups(int c0, const ChunkInput& in, const ChannelStateArrays& s, const ChannelKernelOutputs& out) {
    filterGroups<L, G>(c0, in, s, out);
    const bool tp = out.truePeak != nullptr;
    for (int c = c0; c < c0 + G * L; ++c) {
        if (in.running) {
            if (tp)
                truePeakChannel<true, true>(c, in, s, out);
            else
                truePeakChannel<true, false>(c, in, s, out);
        } else {
            if (tp)
                truePeakChannel<false, true>(c, in, s, out);
            else
                truePeakChannel<false, false>(c, in, s, out);
        }
    }
}

// A path's entry: groups of 2, 4 or 8 lanes, up to MaxLanes, or two or three groups of MaxLanes.
template <int MaxLanes>
void runGroupOfWidth(int lanes, int c0, const ChunkInput& in, const ChannelStateArrays& s,
                     const ChannelKernelOutputs& out) {
    static_assert(kChannelGroupsAtOnce <= 3);
    if (lanes == 3 * MaxLanes) return runGroups<MaxLanes, 3>(c0, in, s, out);
    if (lanes == 2 * MaxLanes) return runGroups<MaxLanes, 2>(c0, in, s, out);
    if constexpr (MaxLanes >= 8) {
        if (lanes == 8) return runGroups<8, 1>(c0, in, s, out);
    }
    if constexpr (MaxLanes >= 4) {
        if (lanes == 4) return runGroups<4, 1>(c0, in, s, out);
    }
    runGroups<2, 1>(c0, in, s, out);
}

} // namespace
} // namespace kirvo
