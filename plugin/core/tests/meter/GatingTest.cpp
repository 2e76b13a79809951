/*
 * Checks gated loudness and loudness range on signals whose results can be worked out beforehand.
 * Several tests join sine sections of given level and length, feed them to a new MeterCore and
 * read one snapshot at the end. The histogram test drives MeterCore::Hist directly, and the last
 * test keeps its core in order to ask it for two relative gates in turn.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "MeterTestSupport.h"
#include "meter/MeterCore.h"

namespace kirvo {
namespace {

using test::Audio;

constexpr double kRate = 48000.0;

struct Section {
    double dbfs;
    double seconds;
};

// 1 kHz sine, the same level in every channel, sections joined without a phase jump.
Audio sineSections(int channels, const std::vector<Section>& sections) {
    Audio a = test::silence(channels, 0);
    for (const auto& s : sections) {
        const int frames = static_cast<int>(std::lround(s.seconds * kRate));
        for (auto& ch : a.ch) test::appendSine(ch, kRate, 1000.0, test::dbToLinear(s.dbfs), frames);
    }
    return a;
}

Snapshot measure(const Audio& a, int channels) {
    MeterCore core(kRate, channels);
    test::feedAll(core, a, 4800);
    Snapshot snap;
    core.snapshot(snap);
    return snap;
}

TEST(Gating, EbuIntegratedLoudnessCases) {
    const struct {
        const char* name;
        std::vector<Section> sections;
    } cases[] = {
        {"3341-1", {{-23, 20}}},
        {"3341-2", {{-33, 20}}},
        {"3341-3", {{-36, 10}, {-23, 60}, {-36, 10}}},
        {"3341-4", {{-72, 10}, {-36, 10}, {-23, 60}, {-36, 10}, {-72, 10}}},
        {"3341-5", {{-26, 20}, {-20, 20.1}, {-26, 20}}},
    };
    // In 3341-3 the ungated mean is about -24.2, which puts the relative gate near -34.2 and
    // leaves the -36 sections out. In 3341-5 every section passes: 40 s at -26 and 20.1 s at -20
    // average to -23.0.
    for (const auto& c : cases) {
        const double expected = std::string(c.name) == "3341-2" ? -33.0 : -23.0;
        const Snapshot snap = measure(sineSections(2, c.sections), 2);
        EXPECT_NEAR(snap.i, expected, 0.1) << c.name;
    }
}

TEST(Gating, EbuSurroundCaseWeighsTheSurrounds) {
    // 5.0: L, R at -28, C at -24, Ls, Rs at -30 dBFS.
    const double levels[5] = {-28, -28, -24, -30, -30};
    Audio a = test::silence(5, 0);
    for (int c = 0; c < 5; ++c) test::appendSine(a.ch[c], kRate, 1000.0, test::dbToLinear(levels[c]), 20 * 48000);
    // A sine's mean square is half its peak power, so the sum is 0.5 * (2 * 0.00158 + 0.00398 +
    // 1.41 * 2 * 0.001), about 0.00499 or -23.0. Surrounds at weight 1 would give about -23.4 and
    // fail.
    EXPECT_NEAR(measure(a, 5).i, -23.0, 0.05);
}

TEST(Gating, EbuLoudnessRangeCases) {
    const struct {
        const char* name;
        std::vector<Section> sections;
        double lra;
    } cases[] = {
        {"3342-1", {{-20, 20}, {-30, 20}}, 10.0},
        {"3342-2", {{-20, 20}, {-15, 20}}, 5.0},
        {"3342-3", {{-40, 20}, {-20, 20}}, 20.0},
        {"3342-4", {{-50, 20}, {-35, 20}, {-20, 20}, {-35, 20}, {-50, 20}}, 15.0},
    };
    // In 3342-4 the mean is about -26.7, so the gate 20 LU lower drops the -50 sections and leaves
    // -35 to -20. In 3342-3 the gate lies near -43 and the -40 section stays in.
    for (const auto& c : cases) {
        const Snapshot snap = measure(sineSections(2, c.sections), 2);
        EXPECT_NEAR(snap.lra, c.lra, 1.0) << c.name;
        EXPECT_NEAR(snap.lra, c.lra, 0.05) << c.name << " (exact implementation)";
    }
}

TEST(Gating, ValuesStayUndefinedUntilTheirWindowsHaveRun) {
    const struct {
        double seconds;
        bool integrated;
        bool range;
    } cases[] = {{0.0, false, false}, {0.39, false, false}, {0.4, true, false}, {2.9, true, false}, {3.0, true, true}};
    // 0.39 s is 18,720 samples, short of the 19,200 in one 400 ms block, so integrated loudness is
    // not finite yet. At 0.4 s the first block is complete.
    for (const auto& c : cases) {
        const Snapshot snap = measure(sineSections(2, {{-20, c.seconds}}), 2);
        EXPECT_EQ(std::isfinite(snap.i), c.integrated) << c.seconds;
        EXPECT_EQ(std::isfinite(snap.iG8), c.integrated) << c.seconds;
        // A single short-term block gives no range either (N < 2).
        const bool range = c.range && c.seconds > 3.0;
        EXPECT_EQ(std::isfinite(snap.lra), range) << c.seconds;
        EXPECT_EQ(std::isfinite(snap.lraLow), range) << c.seconds;
    }
}

TEST(Gating, SteadySignalHasZeroRangeAndLoudBlocksShareTheTopBin) {
    const Snapshot steady = measure(sineSections(2, {{-20, 5}}), 2);
    // Both ends of the range come from the same histogram bin, so their difference is exactly zero
    // and needs no tolerance.
    EXPECT_EQ(steady.lra, 0.0);
    EXPECT_EQ(steady.lraLow, steady.lraHigh);
    EXPECT_NEAR(steady.lraLow, -20.0, 0.01);

    const Snapshot loud = measure(sineSections(2, {{15, 5}}), 2);  // +15 LUFS, beyond full scale
    EXPECT_NEAR(loud.lraLow, 9.995, 1e-9);
    EXPECT_NEAR(loud.lraHigh, 9.995, 1e-9);
    EXPECT_NEAR(loud.i, 15.0, 0.01);
}

TEST(Gating, HistogramAddsAboveTheAbsoluteGateOnly) {
    MeterCore::Hist h;
    // No core sets up this histogram, so both arrays must be sized here before the first add.
    h.binEnergy.assign(MeterCore::Hist::kBins, 0.0);
    h.binCount.assign(MeterCore::Hist::kBins, 0.0);
    // Inverts loudness = -0.691 + 10 * log10(power), because add takes a power and not a level.
    const auto power = [](double lufs) { return std::pow(10.0, (lufs + 0.691) / 10.0); };
    h.add(0.0, false);
    h.add(power(-75.0), false);
    h.add(0.0, true);
    // Zero power and -75 LUFS both lie below the absolute gate at -70, so nothing has been
    // counted.
    EXPECT_EQ(h.blockCount, 0.0);
    h.add(power(-69.995), false);
    EXPECT_EQ(h.binCount[0], 1.0);
    // +40 LUFS lies beyond the top of the scale and is held in the last bin.
    h.add(power(40.0), true);
    EXPECT_EQ(h.binCount[MeterCore::Hist::kBins - 1], 1.0);
    EXPECT_EQ(h.blockCount, 2.0);

    EXPECT_EQ(MeterCore::firstBinAbove(-80.0), 0);
    EXPECT_EQ(MeterCore::firstBinAbove(-HUGE_VAL), 0);
    // Bins are 0.01 LU wide and start at -70: (-23 + 70) / 0.01 = 4700.
    EXPECT_EQ(MeterCore::firstBinAbove(-23.0), 4700);
    EXPECT_EQ(MeterCore::firstBinAbove(35.0), 9999);
}

TEST(Gating, RelativeGateVariantIsCachedPerGate) {
    MeterCore core(kRate, 2);
    test::feedAll(core, sineSections(2, {{-20, 10}, {-31, 10}}));
    const double g8 = core.integratedGate(-8.0);
    const double g10 = core.integratedGate(-10.0);
    EXPECT_EQ(g10, core.integrated());
    // Asked again after the -10 gate, whose result must not have displaced the one for -8.
    EXPECT_EQ(core.integratedGate(-8.0), g8);
    // The -31 dB half passes the -10 LU gate (at about -32.7) but not the -8 LU one (about -30.7).
    EXPECT_NEAR(g8, -20.0, 0.1);
    // With both halves counted the mean is about -22.7.
    EXPECT_LT(g10, -22.0);
}

}  // namespace
}  // namespace kirvo
