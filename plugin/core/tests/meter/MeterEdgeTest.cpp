// Edges of the meter core that random programmes seldom hit: the exact absolute gate, true peak at
// high rates, when the true-peak hold-off arms, the plain-RMS coefficient, correlation over a
// broken sample and weights that do not fit.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "MeterTestSupport.h"
#include "meter/MeterCore.h"

namespace kirvo {
namespace {

double power(double lufs) {
    return std::pow(10.0, (lufs + 0.691) / 10.0);
}

TEST(MeterEdges, AbsoluteGateRefusesExactlyMinus70) {
    const double edge = power(-70.0);
    ASSERT_EQ(10.0 * std::log10(edge) - 0.691, -70.0); // the block really is -70 LUFS
    double above = edge; // the smallest power whose loudness is above -70
    while (!(10.0 * std::log10(above) - 0.691 > -70.0)) above = std::nextafter(above, 1.0);
    const struct {
        const char* name;
        double p;
        bool roundLoudness;
        double blocks;
    } cases[] = {
        {"exactly -70 LUFS", edge, false, 0.0},
        {"exactly -70 LUFS, short-term", edge, true, 0.0},
        {"just above -70", above, false, 1.0},
        // Rounded through single precision it is -70 again: the short-term histogram refuses it.
        {"just above -70, short-term", above, true, 0.0},
        {"-69.995", power(-69.995), true, 1.0},
    };
    for (const auto& c : cases) {
        MeterCore::Hist h;
        h.binEnergy.assign(MeterCore::Hist::kBins, 0.0);
        h.binCount.assign(MeterCore::Hist::kBins, 0.0);
        h.add(c.p, c.roundLoudness);
        EXPECT_EQ(h.blockCount, c.blocks) << c.name;
        EXPECT_EQ(h.binCount[0], c.blocks) << c.name; // the lowest bin takes it
    }
}

// A step to a constant 1.0 overshoots to 1.1158447265625 at its seventh sample and settles at
// phase 0's coefficient sum: the interpolator is the same at every rate.
TEST(MeterEdges, TruePeakIsInterpolatedAtEveryRate) {
    for (const double rate : {48000.0, 96000.0, 192000.0}) {
        MeterCore core(rate, 1);
        const std::vector<float> ones(200, 1.0f);
        const float* ptr[1] = {ones.data()};
        core.process(ptr, 7);
        Snapshot snap;
        core.snapshot(snap);
        EXPECT_EQ(snap.tp[0], 1.1158447265625) << rate;
        EXPECT_EQ(snap.tpMax[0], 20.0 * std::log10(1.1158447265625)) << rate; // running from the start
        core.process(ptr, 200);
        core.snapshot(snap); // the interval that still holds the step's ringing
        core.process(ptr, 200);
        core.snapshot(snap);
        EXPECT_EQ(snap.tp[0], 1.0015869140625) << rate;
    }
}

// The hold-off arms when running turns on between blocks, never because of a reset; a reset
// disarms one in progress.
TEST(MeterEdges, HoldoffArmsOnlyWhenRunningTurnsOn) {
    const struct {
        const char* name;
        bool runningBeforeReset;
        bool holdoffBeforeReset;
        bool heldOff;
    } cases[] = {
        {"reset while running", true, false, false},
        {"reset while stopped, then running", false, false, true},
        {"reset during an owner's hold-off", true, true, false},
    };
    const std::vector<float> silence(100, 0.0f), ones(12, 1.0f); // the step lies inside a hold-off
    for (const auto& c : cases) {
        MeterCore core(48000.0, 1);
        const float* quiet[1] = {silence.data()};
        core.running = c.runningBeforeReset;
        core.process(quiet, 100);
        if (c.holdoffBeforeReset) core.truePeakHoldoff = 12;
        core.reset();
        EXPECT_EQ(core.truePeakHoldoff, 0) << c.name;
        core.running = true;
        const float* step[1] = {ones.data()};
        core.process(step, 12);
        Snapshot snap;
        core.snapshot(snap);
        EXPECT_EQ(snap.tp[0], 1.1158447265625) << c.name;
        // Held off, the maximum takes the sample peak over the overshoot: 0 dB.
        EXPECT_EQ(snap.tpMax[0] == 0.0, c.heldOff) << c.name << " " << snap.tpMax[0];
    }
}

// float(1 - float(exp(-1 / (0.09 fs)))), as the page's core computes it; the same formula in
// double precision would give 0x1.08288p-12 and 0x1.e5654ap-13.
TEST(MeterEdges, PlainRmsCoefficientMatchesThePageCore) {
    EXPECT_EQ(MeterCore(44100.0, 1).plainRmsAlpha(), 0x1.083p-12f);
    EXPECT_EQ(MeterCore(48000.0, 1).plainRmsAlpha(), 0x1.e56p-13f);
}

TEST(MeterEdges, CorrelationReadsABrokenSampleAsSilence) {
    test::Audio a = test::silence(2, 4800);
    test::Noise noise(5);
    for (int i = 0; i < 4800; ++i) {
        a.ch[0][i] = static_cast<float>(0.5 * noise.next());
        a.ch[1][i] = static_cast<float>(0.8 * a.ch[0][i] + 0.1 * noise.next());
    }
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        for (const int channel : {0, 1}) {
            test::Audio broken = a, cleaned = a;
            broken.ch[channel][100] = bad;
            cleaned.ch[channel][100] = 0.0f;
            MeterCore got(48000.0, 2), want(48000.0, 2);
            test::feedAll(got, broken, 480);
            test::feedAll(want, cleaned, 480);
            Snapshot g, w;
            got.snapshot(g);
            want.snapshot(w);
            EXPECT_EQ(g.corr, w.corr) << bad << " in channel " << channel;
            EXPECT_EQ(g.xy, w.xy) << bad << " in channel " << channel;
            EXPECT_GT(g.corr, 0.9);
        }
    }
}

TEST(MeterEdges, WeightsThatDoNotFitFallBackToTheLayout) {
    test::Audio a = test::silence(2, 0);
    test::appendSine(a.ch[0], 48000.0, 997.0, 0.5, 19200);
    a.ch[1] = a.ch[0];
    const std::vector<double> tooMany{2.0, 2.0, 2.0}, tooFew{2.0};
    MeterCore plain(48000.0, 2), many(48000.0, 2, &tooMany), few(48000.0, 1);
    few.configure(2, &tooFew);
    Snapshot sp, sm, sf;
    for (auto* c : {&plain, &many, &few}) test::feedAll(*c, a);
    plain.snapshot(sp);
    many.snapshot(sm);
    few.snapshot(sf);
    EXPECT_EQ(sm.m, sp.m);
    EXPECT_EQ(sf.m, sp.m);
}

} // namespace
} // namespace kirvo
