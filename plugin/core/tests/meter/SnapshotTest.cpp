/*
 * Feeds tones to a meter core and checks what its snapshots report. A snapshot mixes three kinds
 * of value: current readings, figures for the interval since the previous snapshot, and figures
 * held over the whole measurement. Taking one restarts the interval, so the order and number of
 * reads matter in these tests.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "MeterTestSupport.h"
#include "meter/MeterCore.h"

namespace kirvo {
namespace {

using test::Audio;

TEST(Snapshot, FreshCoreReadsEmpty) {
    MeterCore core(48000.0, 2);
    Snapshot snap;
    core.snapshot(snap);
    EXPECT_EQ(snap.samples, 0);
    EXPECT_EQ(snap.rms, (std::vector<double>{0.0, 0.0}));
    // Values in decibels or loudness units start at minus infinity, while linear ones start at
    // zero. The plain RMS differs again, with a floor of -144 dB.
    for (double v : {snap.m, snap.s, snap.i, snap.iG8, snap.lra, snap.leq, snap.tpMaxDb, snap.loudK[0]})
        EXPECT_EQ(v, -HUGE_VAL);
    EXPECT_EQ(snap.corr, 0.0);
    EXPECT_FALSE(snap.plainRms.recorded);
    EXPECT_EQ(snap.plainRms.db, -144.0f);
    EXPECT_EQ(snap.plainRms.epoch, 1u);
}

TEST(Snapshot, SecondReadRestartsTheInterval) {
    MeterCore core(48000.0, 2);
    Audio a = test::silence(2, 0);
    for (auto& ch : a.ch) test::appendSine(ch, 48000.0, 1000.0, 0.5, 48000);
    test::feedAll(core, a, 480);
    Snapshot first, second;
    core.snapshot(first);
    core.snapshot(second);
    EXPECT_EQ(first.samples, 48000);
    EXPECT_GT(first.peak[0], 0.49);
    // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2), about 0.354.
    EXPECT_NEAR(first.rms[0], 0.5 / std::sqrt(2.0), 1e-4);
    EXPECT_NEAR(first.mMaxInterval, first.m, 0.01);
    // No audio arrived between the two reads, so the interval values fall back to empty while the
    // held ones stay equal.
    EXPECT_EQ(second.samples, 0);
    EXPECT_EQ(second.peak[0], 0.0);
    EXPECT_EQ(second.tp[0], 0.0);
    EXPECT_EQ(second.mMaxInterval, -HUGE_VAL);
    EXPECT_EQ(second.mMax, first.mMax);
    EXPECT_EQ(second.i, first.i);
    EXPECT_EQ(second.tpMax, first.tpMax);
    EXPECT_TRUE(second.plainRms.recorded);
    EXPECT_NEAR(second.plainRms.db, 20 * std::log10(0.5 / std::sqrt(2.0)), 0.1);
    EXPECT_EQ(second.plainRms.captureEnd, 48000);
}

TEST(Snapshot, CorrelationOfChannelPairs) {
    const struct {
        double rightGain;
        // A silent right channel must give 0, although the usual quotient would be 0 / 0.
        double corr;
    } cases[] = {{1.0, 1.0}, {-1.0, -1.0}, {0.0, 0.0}};
    for (const auto& c : cases) {
        MeterCore core(48000.0, 2);
        Audio a = test::silence(2, 0);
        test::appendSine(a.ch[0], 48000.0, 440.0, 0.5, 9600);
        for (float v : a.ch[0]) a.ch[1].push_back(static_cast<float>(c.rightGain * v));
        test::feedAll(core, a);
        Snapshot snap;
        core.snapshot(snap);
        EXPECT_NEAR(snap.corr, c.corr, 1e-12) << c.rightGain;
        // With right = gain * left, the mean product is gain times the left mean square.
        EXPECT_NEAR(snap.xy, c.rightGain * snap.msL, 1e-12);
    }
    MeterCore mono(48000.0, 1);
    Audio a = test::silence(1, 0);
    test::appendSine(a.ch[0], 48000.0, 440.0, 0.5, 9600);
    test::feedAll(mono, a);
    Snapshot snap;
    mono.snapshot(snap);
    EXPECT_EQ(snap.corr, 0.0);
    // Mono mirrors its one channel into the right-hand fields, yet still reports a correlation of
    // 0.
    EXPECT_EQ(snap.msR, snap.msL);
    EXPECT_EQ(snap.xy, snap.msL);
    EXPECT_GT(snap.msL, 0.1);
}

TEST(Snapshot, IdleAudioMovesOnlyTheCurrentValues) {
    MeterCore core(48000.0, 2);
    Audio quiet = test::silence(2, 0), loud = test::silence(2, 0);
    for (auto& ch : quiet.ch) test::appendSine(ch, 48000.0, 1000.0, 0.1, 48000);
    for (auto& ch : loud.ch) test::appendSine(ch, 48000.0, 1000.0, 0.9, 48000);
    test::feedAll(core, quiet);
    Snapshot before, after;
    core.snapshot(before);
    core.running = false;
    test::feedAll(core, loud);
    core.snapshot(after);
    EXPECT_FALSE(after.running);
    // Going from amplitude 0.1 to 0.9 adds about 19 dB, so 15 leaves some margin.
    EXPECT_GT(after.m, before.m + 15.0);
    EXPECT_GT(after.s, before.s + 15.0);
    EXPECT_GT(after.peak[0], 0.89);
    EXPECT_EQ(after.since, before.since);
    // Two seconds were fed, but only the one metered while running counts.
    EXPECT_EQ(after.seconds, 1.0);
    EXPECT_EQ(after.mMax, before.mMax);
    EXPECT_EQ(after.i, before.i);
    EXPECT_EQ(after.tpMax, before.tpMax);
    EXPECT_EQ(after.peakMax, before.peakMax);
    EXPECT_EQ(after.leq, before.leq);
}

}  // namespace
}  // namespace kirvo
