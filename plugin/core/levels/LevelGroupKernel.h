#pragma once

// The level bank's per-sample work over L adjacent channels side by side, one channel per lane.
// Each lane runs exactly LevelBank::processChannel_'s operations in its order. Include only
// inside the target region of a per-path unit (see simd/Lanes.h).

#include "levels/LevelKernel.h"
#include "simd/Lanes.h"

#include <cstdint>
#include <limits>
#include <utility>

namespace kirvo {
namespace {

constexpr int kLevelStage = 256; // samples staged lane by lane at a time

// Silence for absent lanes, one stage long.
alignas(64) const float kSilentStage[kLevelStage] = {};

// Lane k from records[k].*field, and back.
template <typename V, typename Record>
inline V loadField(const Record* records, double Record::*field) {
    V v;
    for (unsigned k = 0; k < sizeof(V) / sizeof(double); ++k) v[k] = records[k].*field;
    return v;
}

template <typename V, typename Record>
inline void storeField(V v, Record* records, double Record::*field) {
    for (unsigned k = 0; k < sizeof(V) / sizeof(double); ++k) records[k].*field = v[k];
}

// Lane k from rings[k][index], built in registers (a vector assembled through memory lane by
// lane stalls the load that follows).
template <typename D, std::size_t... K>
inline D gatherRing(float* const* rings, int index, std::index_sequence<K...>) {
    return D{static_cast<double>(rings[K][index])...};
}

// One peak programme meter stage (LevelBank.cpp ppmStage) lane by lane.
template <typename D>
inline D ppmStageLanes(D state, D a, D fall, D attack, D floor, D zero) {
    state *= fall;
    const D chased = state + (a - state) * attack;
    const D settled = state < floor ? zero : state;
    return a > state ? chased : settled;
}

// One sample q into a window sum lane by lane (see processChannel_): at the end of each recount
// cycle the sum is the cycle's exact accumulation, else it moves by q less the leaving value and
// never goes below 0.
template <typename D>
inline void windowStep(D& sum, D& acc, D q, D leaving, bool recount, D zero) {
    acc += q;
    if (recount) {
        sum = acc;
        acc = zero;
    } else {
        sum += q - leaving;
        sum = sum < zero ? zero : sum;
    }
}

template <int L>
void levelGroup(int c0, const LevelBlock& b, const LevelGroup& g) {
    using simd::splat;
    using D = typename simd::Lanes<L>::D;
    using F = typename simd::Lanes<L>::F;
    using Bits = typename simd::Lanes<L>::Bits;

    LevelChannelState* const st = g.states + c0;
    LevelChannelMaxima* const mx = g.maxima + c0;
    D ppm1A = loadField<D>(st, &LevelChannelState::ppm1A), ppm1B = loadField<D>(st, &LevelChannelState::ppm1B);
    D ppm2A = loadField<D>(st, &LevelChannelState::ppm2A), ppm2B = loadField<D>(st, &LevelChannelState::ppm2B);
    D vuIc1 = loadField<D>(st, &LevelChannelState::vuIc1), vuIc2 = loadField<D>(st, &LevelChannelState::vuIc2);
    D kPeak = loadField<D>(st, &LevelChannelState::kPeak);
    D rmsSum = loadField<D>(st, &LevelChannelState::rmsSum), kSum = loadField<D>(st, &LevelChannelState::kSum);
    D rmsAcc = loadField<D>(st, &LevelChannelState::rmsRecount), kAcc = loadField<D>(st, &LevelChannelState::kRecount);
    D blockPeak = loadField<D>(st, &LevelChannelState::blockPeak), vuOut = loadField<D>(st, &LevelChannelState::vuOut);
    D mPeak = loadField<D>(mx, &LevelChannelMaxima::peak), mRms = loadField<D>(mx, &LevelChannelMaxima::rmsMeanSquare);
    D mVu = loadField<D>(mx, &LevelChannelMaxima::vu), mPpm1 = loadField<D>(mx, &LevelChannelMaxima::ppm1);
    D mPpm2 = loadField<D>(mx, &LevelChannelMaxima::ppm2), mK = loadField<D>(mx, &LevelChannelMaxima::kMeanSquare);
    D mKPeak = loadField<D>(mx, &LevelChannelMaxima::kPeak);

    const D fall1 = splat<D>(b.ppm1.fallMultiplier), attack1A = splat<D>(b.ppm1.attackA);
    const D attack1B = splat<D>(b.ppm1.attackB), mix1 = splat<D>(b.ppm1.mix), rest1 = splat<D>(1.0 - b.ppm1.mix);
    const D gain1 = splat<D>(b.ppm1.calibrationGain);
    const D fall2 = splat<D>(b.ppm2.fallMultiplier), attack2A = splat<D>(b.ppm2.attackA);
    const D attack2B = splat<D>(b.ppm2.attackB), mix2 = splat<D>(b.ppm2.mix), rest2 = splat<D>(1.0 - b.ppm2.mix);
    const D gain2 = splat<D>(b.ppm2.calibrationGain);
    const D vuA1 = splat<D>(b.vuA1), vuA2 = splat<D>(b.vuA2), vuA3 = splat<D>(b.vuA3), vuScale = splat<D>(b.vuScale);
    const D two = splat<D>(2.0), kPeakFall = splat<D>(b.kPeakFall);
    const D floor = splat<D>(kLevelStateFloor), zero = splat<D>(0.0);
    const D largest = splat<D>(std::numeric_limits<double>::max());
    const D rmsLenD = splat<D>(static_cast<double>(b.rmsLen)), kLenD = splat<D>(static_cast<double>(b.kLen));
    // The largest window sums of the block, divided once at its end: a division by the same
    // positive length never reorders two sums, so the largest quotient is the largest sum's.
    const D below = splat<D>(-std::numeric_limits<double>::infinity());
    D rmsSumMax = below, kSumMax = below;

    const float* src[L];
    float* ring[L];
    float* blocks[L];
    for (int k = 0; k < L; ++k) {
        src[k] = g.samples != nullptr ? g.samples[c0 + k] : nullptr;
        ring[k] = g.squares + static_cast<std::ptrdiff_t>(c0 + k) * b.ringLen;
        blocks[k] = g.blockPeaks + static_cast<std::ptrdiff_t>(c0 + k) * b.numBlocks;
    }
    int w = b.ring, rmsCount = b.rmsRecount, kCount = b.kRecount, blockPos = b.block, blockRingPos = b.blockRing;
    constexpr bool kFourAtOnce = L <= 4;
    const bool fourAtOnce = kFourAtOnce && b.rmsLen >= 4 && b.kLen >= 4;

    F staged[kLevelStage];
    for (int start = 0; start < b.numFrames; start += kLevelStage) {
        const int count = b.numFrames - start < kLevelStage ? b.numFrames - start : kLevelStage;
        const float* from[L];
        for (int k = 0; k < L; ++k) from[k] = src[k] != nullptr ? src[k] + start : kSilentStage;
        simd::stageLanes<L>(from, count, staged);
        // The states start finite (the check below keeps them so), and every meter is a stable
        // filter or a chase between values it was given: only a non-finite sample can make one
        // non-finite. Without one in the stage the check has nothing to find, and is left out.
        const bool anyNonFinite = !simd::allWithin<L>(staged, count, std::numeric_limits<float>::max());
        // Two passes over the stage, the meters' ballistics and then the windows: each keeps its
        // state in registers, where one pass would spill half of it every sample.
        for (int n = 0; n < count; ++n) {
            const bool blockDone = ++blockPos == b.blockLen;
            const D a = simd::absLanes<L>(simd::widen<L>(staged[n]));

            ppm1A = ppmStageLanes(ppm1A, a, fall1, attack1A, floor, zero);
            ppm1B = ppmStageLanes(ppm1B, a, fall1, attack1B, floor, zero);
            ppm2A = ppmStageLanes(ppm2A, a, fall2, attack2A, floor, zero);
            ppm2B = ppmStageLanes(ppm2B, a, fall2, attack2B, floor, zero);

            const D t = vuScale * a - vuIc2;
            const D band = vuA1 * vuIc1 + vuA2 * t;
            const D low = vuIc2 + vuA2 * vuIc1 + vuA3 * t;
            vuIc1 = two * band - vuIc1;
            vuIc2 = two * low - vuIc2;
            const Bits settled = (simd::absLanes<L>(vuIc1) < floor) & (simd::absLanes<L>(vuIc2) < floor);
            vuIc1 = settled ? zero : vuIc1;
            vuIc2 = settled ? zero : vuIc2;
            vuOut = low;

            const D kPeakDecayed = kPeak * kPeakFall;
            kPeak = a > kPeakDecayed ? a : (kPeakDecayed < floor ? zero : kPeakDecayed);

            const D ppm1 = (mix1 * ppm1A + rest1 * ppm1B) * gain1;
            const D ppm2 = (mix2 * ppm2A + rest2 * ppm2B) * gain2;

            blockPeak = simd::maxLanes(blockPeak, a);
            if (blockDone) {
#pragma GCC unroll 8
                for (int k = 0; k < L; ++k) blocks[k][blockRingPos] = static_cast<float>(blockPeak[k]);
                blockPeak = zero;
                blockPos = 0;
                if (++blockRingPos == b.numBlocks) blockRingPos = 0;
            }

            mPeak = simd::maxLanes(mPeak, a);
            mVu = simd::maxLanes(mVu, low);
            mPpm1 = simd::maxLanes(mPpm1, ppm1);
            mPpm2 = simd::maxLanes(mPpm2, ppm2);
            mKPeak = simd::maxLanes(mKPeak, kPeak);

            // A non-finite state restarts from zero (see processChannel_).
            if (anyNonFinite) [[unlikely]] {
                const D sum = ppm1A + ppm1B + ppm2A + ppm2B + vuIc1 + vuIc2 + kPeak;
                const Bits finite = simd::absLanes<L>(sum) <= largest;
                if (simd::anyLane<L>(~finite)) {
                    ppm1A = finite ? ppm1A : zero;
                    ppm1B = finite ? ppm1B : zero;
                    ppm2A = finite ? ppm2A : zero;
                    ppm2B = finite ? ppm2B : zero;
                    vuIc1 = finite ? vuIc1 : zero;
                    vuIc2 = finite ? vuIc2 : zero;
                    vuOut = finite ? vuOut : zero;
                    kPeak = finite ? kPeak : zero;
                }
            }
        }

        // One sample into both windows, its leaving squares read before its own is stored.
        auto windowSample = [&](F q, D qRms, D qK, bool rmsRecount, bool kRecount) __attribute__((always_inline)) {
            const D qd = simd::widen<L>(q);
            windowStep(rmsSum, rmsAcc, qd, qRms, rmsRecount, zero);
            windowStep(kSum, kAcc, qd, qK, kRecount, zero);
            rmsSumMax = simd::maxLanes(rmsSumMax, rmsSum);
            kSumMax = simd::maxLanes(kSumMax, kSum);
        };
        for (int n = 0; n < count;) {
            int rmsLeaving = w - b.rmsLen;
            if (rmsLeaving < 0) rmsLeaving += b.ringLen;
            int kLeaving = w - b.kLen;
            if (kLeaving < 0) kLeaving += b.ringLen;
            // Four samples at once where nothing wraps or recounts inside them: each channel's
            // leaving squares and new squares are then four adjacent floats of its ring. All four
            // samples read before any stores, which is the samples' own order as long as none
            // reads a square stored by an earlier one of the four (a window of four or more).
            if (fourAtOnce && count - n >= 4 && w + 4 <= b.ringLen && rmsLeaving + 4 <= b.ringLen &&
                kLeaving + 4 <= b.ringLen && rmsCount + 4 < b.rmsLen && kCount + 4 < b.kLen) {
                F rmsOld[4], kOld[4], q[4];
                simd::stageFour<L>(ring, rmsLeaving, rmsOld);
                simd::stageFour<L>(ring, kLeaving, kOld);
#pragma GCC unroll 4
                for (int i = 0; i < 4; ++i) q[i] = staged[n + i] * staged[n + i];
                simd::unstageFour<L>(q, ring, w);
#pragma GCC unroll 4
                for (int i = 0; i < 4; ++i)
                    windowSample(q[i], simd::widen<L>(rmsOld[i]), simd::widen<L>(kOld[i]), false, false);
                n += 4;
                rmsCount += 4;
                kCount += 4;
                w += 4;
                if (w == b.ringLen) w = 0;
                continue;
            }
            const bool rmsRecount = ++rmsCount == b.rmsLen;
            if (rmsRecount) rmsCount = 0;
            const bool kRecount = ++kCount == b.kLen;
            if (kRecount) kCount = 0;

            const F x = staged[n];
            const F q = x * x;
            const D qRms = gatherRing<D>(ring, rmsLeaving, std::make_index_sequence<L>());
            const D qK = gatherRing<D>(ring, kLeaving, std::make_index_sequence<L>());
#pragma GCC unroll 8
            for (int k = 0; k < L; ++k) ring[k][w] = q[k];
            windowSample(q, qRms, qK, rmsRecount, kRecount);

            if (++w == b.ringLen) w = 0;
            ++n;
        }
    }

    mRms = simd::maxLanes(mRms, rmsSumMax / rmsLenD);
    mK = simd::maxLanes(mK, kSumMax / kLenD);

    storeField(ppm1A, st, &LevelChannelState::ppm1A);
    storeField(ppm1B, st, &LevelChannelState::ppm1B);
    storeField(ppm2A, st, &LevelChannelState::ppm2A);
    storeField(ppm2B, st, &LevelChannelState::ppm2B);
    storeField(vuIc1, st, &LevelChannelState::vuIc1);
    storeField(vuIc2, st, &LevelChannelState::vuIc2);
    storeField(kPeak, st, &LevelChannelState::kPeak);
    storeField(rmsSum, st, &LevelChannelState::rmsSum);
    storeField(kSum, st, &LevelChannelState::kSum);
    storeField(rmsAcc, st, &LevelChannelState::rmsRecount);
    storeField(kAcc, st, &LevelChannelState::kRecount);
    storeField(blockPeak, st, &LevelChannelState::blockPeak);
    storeField(vuOut, st, &LevelChannelState::vuOut);
    storeField(mPeak, mx, &LevelChannelMaxima::peak);
    storeField(mRms, mx, &LevelChannelMaxima::rmsMeanSquare);
    storeField(mVu, mx, &LevelChannelMaxima::vu);
    storeField(mPpm1, mx, &LevelChannelMaxima::ppm1);
    storeField(mPpm2, mx, &LevelChannelMaxima::ppm2);
    storeField(mK, mx, &LevelChannelMaxima::kMeanSquare);
    storeField(mKPeak, mx, &LevelChannelMaxima::kPeak);
}

// A path's entry: groups of 2, 4 or 8 lanes, up to MaxLanes.
template <int MaxLanes>
void levelGroupOfWidth(int lanes, int c0, const LevelBlock& b, const LevelGroup& g) {
    if constexpr (MaxLanes >= 8) {
        if (lanes == 8) return levelGroup<8>(c0, b, g);
    }
    if constexpr (MaxLanes >= 4) {
        if (lanes == 4) return levelGroup<4>(c0, b, g);
    }
    levelGroup<2>(c0, b, g);
}

} // namespace
} // namespace kirvo
