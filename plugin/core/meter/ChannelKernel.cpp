/*
 * Measures a chunk of audio channel by channel: filtered energy, raw power, a smoothed square,
 * sample peaks and interpolated true peaks. runChannels gives groups of adjacent channels to the
 * chosen path's vector entry and the channels left over to the scalar kernel, which runs on a copy
 * of one channel's state that is written back afterwards. The per-sample outputs are shared by the
 * channels, which add to them or raise them, so they must hold their starting values before the
 * first channel runs. Channels are taken in ascending order, because the rounding of the sums
 * depends on it.
 */
#include "meter/ChannelKernel.h"

#include "meter/ChannelGroups.h"
#include "meter/MeterCoreConstants.h"
#include "meter/TruePeakPhases.h"

#include <cmath>
#include <limits>

namespace kirvo {
namespace {

// Turns the phase-by-phase coefficients into rows by tap, so that one row multiplies one sample
// for all phases at once. With 12 taps, tap 2 of phase 1 comes from index 12 * 1 + 2 = 14.
TruePeakPhaseTable makePhaseTable() {
    TruePeakPhaseTable t{};
    for (int j = 0; j < kTruePeakTaps; ++j) {
        for (int k = 0; k < kTruePeakPhases; ++k) t.tap[j][k] = kTruePeakFir[kTruePeakTaps * k + j];
    }
    return t;
}

} // namespace

const TruePeakPhaseTable kTruePeakPhaseTable = makePhaseTable();

namespace {

constexpr double kLargestFinite = std::numeric_limits<double>::max();

// A NaN in v compares false and leaves current as it was.
inline double raise(double current, double v) {
    return v > current ? v : current;
}

// The template flags remove the per-sample branches. Forced inlining puts the loop inside
// dispatch, so that each of its clones compiles the loop for its own instruction set.
template <bool Present, bool Running, bool WantTruePeak>
__attribute__((always_inline)) inline void kernel(const ChannelKernelInput& in, ChannelKernelState& st,
                                                  const ChannelKernelOutputs& out, const TruePeakPhaseTable& table) {
    const KFilterCoefs& k = *in.coefs;
    const double sb0 = k.shelfB0, sb1 = k.shelfB1, sb2 = k.shelfB2, sa1 = k.shelfA1, sa2 = k.shelfA2;
    const double ha1 = k.highPassA1, ha2 = k.highPassA2;
    const double weight = in.weight;
    const float alpha = in.rmsAlpha;
    // The state stays in locals during the loop, so the stores through the output pointers cannot
    // alias it.
    double z1 = st.shelfZ1, z2 = st.shelfZ2, w1 = st.highPassW1, w2 = st.highPassW2;
    float rms = st.rms;
    double ipeak = st.intervalPeak, itp = st.intervalTp, sumSq = st.intervalSumSq, kEnergy = st.intervalKEnergy;
    double tpMax = st.tpMax, peakMax = st.peakMax;
    double* const hist = in.history;
    int p = in.historyPos;
    const float* const src = in.samples;
    double* const energy = out.energy;
    double* const rawPower = out.rawPower;
    double* const candidate = out.candidate;
    double* const truePeak = out.truePeak;
    const int holdoff = in.holdoffSamples;

    for (int i = 0; i < in.frames; ++i) {
        // A non-finite input sample reads as silence: measured as it came it would stay in the
        // programme sums and in the observer records (which the history refuses) until reset.
        const float raw = Present ? src[i] : 0.0f;
        const float xf = finiteOrZero(raw);
        const double x = xf;

        // One-pole smoother of the square, with one rounding per fused step; no root is taken
        // here. With alpha 0.5 and a constant input of 1, rms goes 0, 0.5, 0.75.
        const float r = std::fma(xf, xf, -rms);
        rms = std::fma(alpha, r, rms);

        // An absent channel skips only this sum: its filters must still decay and its history must
        // still fill with zeros.
        if constexpr (Present) rawPower[i] += x * x;

        // Two second-order sections in series, y1 feeding the second. z1 must be updated before
        // z2, and w1 before w2, because each first line needs the other state's value from the
        // previous sample.
        const double y1 = sb0 * x + z1;
        z1 = sb1 * x - sa1 * y1 + z2;
        z2 = sb2 * x - sa2 * y1;
        const double y = y1 + w1;
        w1 = -2.0 * y1 - ha1 * y + w2;
        w2 = y1 - ha2 * y;

        // Guard: a non-finite value must not stay in the recursive state; the filter and
        // smoother restart from zero at the next sample.
        if (!(std::fabs(z1 + z2 + w1 + w2 + static_cast<double>(rms)) <= kLargestFinite)) [[unlikely]] {
            // One non-finite term makes the whole sum non-finite, and the negated comparison also
            // catches NaN, so a single test covers all five values.
            z1 = z2 = w1 = w2 = 0.0;
            rms = 0.0f;
        }

        const double e = y * y;
        // The channel weight enters only the shared sum; the channel's own interval energy stays
        // unweighted.
        energy[i] += weight * e;
        kEnergy += e;
        sumSq += x * x;

        const double a = std::fabs(x);
        ipeak = raise(ipeak, a);
        if constexpr (Running) peakMax = raise(peakMax, a);

        // Each sample is stored twice, one ring length apart, so the taps read backwards without
        // wrapping. With 12 taps and p = 0, newest is slot 12 and the oldest sample read is slot
        // 1.
        hist[p] = x;
        hist[p + kTruePeakTaps] = x;
        const double* newest = hist + p + kTruePeakTaps;
        TruePeakPhases acc = table.tap[0] * newest[0];
        for (int j = 1; j < kTruePeakTaps; ++j) acc = acc + table.tap[j] * newest[-j];
        double t = std::fabs(acc[0]);
        t = raise(t, std::fabs(acc[1]));
        t = raise(t, std::fabs(acc[2]));
        t = raise(t, std::fabs(acc[3]));
        // Including the sample itself keeps the true peak from falling below the sample peak.
        t = raise(t, a);
        p = p + 1 == kTruePeakTaps ? 0 : p + 1;

        itp = raise(itp, t);
        if constexpr (WantTruePeak) truePeak[i] = raise(truePeak[i], t);
        if constexpr (Running) {
            // Within the holdoff the running maximum takes the plain sample peak, since t also
            // draws on earlier samples. With a holdoff of 3, samples 0 to 2 use a and sample 3
            // onwards uses t; the interval true peak takes t throughout.
            const double u = i < holdoff ? a : t;
            tpMax = raise(tpMax, u);
            candidate[i] = raise(candidate[i], u);
        }
    }

    // The advanced ring position is not handed back, as the channels of a chunk all start from the
    // same one.
    st.shelfZ1 = z1;
    st.shelfZ2 = z2;
    st.highPassW1 = w1;
    st.highPassW2 = w2;
    st.rms = rms;
    st.intervalPeak = ipeak;
    st.intervalTp = itp;
    st.intervalSumSq = sumSq;
    st.intervalKEnergy = kEnergy;
    st.tpMax = tpMax;
    st.peakMax = peakMax;
}

// Built for the baseline and for x86-64-v3 (AVX2 + FMA), chosen at load time. Floating-point
// contraction stays off in both, so the two give bit-identical results.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) &&               \
    !defined(__SANITIZE_THREAD__)
#define KIRVO_KERNEL_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define KIRVO_KERNEL_CLONES
#endif

KIRVO_KERNEL_CLONES
void dispatch(const ChannelKernelInput& in, ChannelKernelState& st, const ChannelKernelOutputs& out,
              const TruePeakPhaseTable& table) noexcept {
    // Null samples mean a silent channel, and a null truePeak means that output is not wanted;
    // both are settled once per chunk.
    const bool present = in.samples != nullptr;
    const bool tp = out.truePeak != nullptr;
    if (present) {
        if (in.running) {
            if (tp)
                kernel<true, true, true>(in, st, out, table);
            else
                kernel<true, true, false>(in, st, out, table);
        } else {
            if (tp)
                kernel<true, false, true>(in, st, out, table);
            else
                kernel<true, false, false>(in, st, out, table);
        }
    } else {
        if (in.running) {
            if (tp)
                kernel<false, true, true>(in, st, out, table);
            else
                kernel<false, true, false>(in, st, out, table);
        } else {
            if (tp)
                kernel<false, false, true>(in, st, out, table);
            else
                kernel<false, false, false>(in, st, out, table);
        }
    }
}

} // namespace

void runChannelKernel(const ChannelKernelInput& in, ChannelKernelState& state,
                      const ChannelKernelOutputs& out) noexcept {
    dispatch(in, state, out, kTruePeakPhaseTable);
}

namespace {

void runOneChannel(int c, const ChunkInput& in, const ChannelStateArrays& s, const ChannelKernelOutputs& out) noexcept {
    // Both initialisers are positional, so their order must follow the fields of the structs. Each
    // channel owns two ring lengths of history: with 12 taps, channel 3 starts at 72.
    const ChannelKernelInput one{in.samples[c],     in.frames,  in.historyPos,
                                 in.holdoffSamples, in.running, s.weight[c],
                                 in.rmsAlpha,       in.coefs,   s.history + c * 2 * kTruePeakTaps};
    ChannelKernelState st{s.shelfZ1[c],      s.shelfZ2[c],    s.highPassW1[c],    s.highPassW2[c],      s.rms[c],
                          s.intervalPeak[c], s.intervalTp[c], s.intervalSumSq[c], s.intervalKEnergy[c], s.tpMax[c],
                          s.peakMax[c]};
    runChannelKernel(one, st, out);
    s.shelfZ1[c] = st.shelfZ1;
    s.shelfZ2[c] = st.shelfZ2;
    s.highPassW1[c] = st.highPassW1;
    s.highPassW2[c] = st.highPassW2;
    s.rms[c] = st.rms;
    s.intervalPeak[c] = st.intervalPeak;
    s.intervalTp[c] = st.intervalTp;
    s.intervalSumSq[c] = st.intervalSumSq;
    s.intervalKEnergy[c] = st.intervalKEnergy;
    s.tpMax[c] = st.tpMax;
    s.peakMax[c] = st.peakMax;
}

using GroupEntry = void (*)(int, int, const ChunkInput&, const ChannelStateArrays&,
                            const ChannelKernelOutputs&) noexcept;

// Indexed by simd::Path.
#if KIRVO_SIMD_KERNELS
constexpr GroupEntry kGroupEntries[] = {nullptr, runChannelGroupSse4, runChannelGroupAvx2, runChannelGroupAvx512};
#else
// With no vector entries, each path falls back to the scalar kernel.
constexpr GroupEntry kGroupEntries[] = {nullptr, nullptr, nullptr, nullptr};
#endif

} // namespace

void runChannels(simd::Path path, const ChunkInput& in, const ChannelStateArrays& states,
                 const ChannelKernelOutputs& out) noexcept {
    // The path indexes the table directly, so it must be one of its four values and one the
    // processor supports.
    const GroupEntry entry = kGroupEntries[static_cast<int>(path)];
    // One lane must produce no groups, because the callback calls entry without testing it for
    // null.
    const int lanes = entry != nullptr ? simd::widestLanes(path) : 1;
    // A last single channel takes the scalar kernel.
    const int rest = simd::forEachLaneGroup(lanes, in.numChannels, kChannelGroupsAtOnce,
                                            [&](int width, int c) { entry(width, c, in, states, out); });
    for (int c = rest; c < in.numChannels; ++c) runOneChannel(c, in, states, out);
}

} // namespace kirvo
