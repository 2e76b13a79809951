#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "meter/KWeighting.h"
#include "meter/MeterCore.h"
#include "MeterTestSupport.h"

namespace kirvo {
namespace {

TEST(KWeighting, CoefficientsMatchPublishedTables) {
    const struct {
        double rate;
        double shelf[5];
        double highPass[2];
    } cases[] = {
        {48000.0,
         {1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585},
         {-1.99004745483398, 0.99007225036621}},
        {44100.0,
         {1.53084123005035, -2.65097999515473, 1.16907907992159, -1.66365511325602, 0.71259542807323},
         {-1.98916967362980, 0.98919903578704}},
    };
    for (const auto& c : cases) {
        const KFilterCoefs k = kWeightingCoefs(c.rate);
        const double shelf[5] = {k.shelfB0, k.shelfB1, k.shelfB2, k.shelfA1, k.shelfA2};
        for (int i = 0; i < 5; ++i) EXPECT_NEAR(shelf[i], c.shelf[i], 1e-14) << c.rate << " shelf " << i;
        EXPECT_NEAR(k.highPassA1, c.highPass[0], 1e-14) << c.rate;
        EXPECT_NEAR(k.highPassA2, c.highPass[1], 1e-14) << c.rate;
        EXPECT_EQ(k.highPassB0, 1.0);
        EXPECT_EQ(k.highPassB1, -2.0);
        EXPECT_EQ(k.highPassB2, 1.0);
    }
}

TEST(KWeighting, TruePeakPhasesSumAsPublished) {
    const double phase0 = std::accumulate(kTruePeakFir, kTruePeakFir + kTruePeakTaps, 0.0);
    EXPECT_EQ(phase0, 1.0015869140625);
    for (int j = 0; j < kTruePeakTaps; ++j) {
        EXPECT_EQ(kTruePeakFir[36 + j], kTruePeakFir[11 - j]);
        EXPECT_EQ(kTruePeakFir[24 + j], kTruePeakFir[23 - j]);
    }
}

// The vector paths add each tap's product in one fused step, which gives the scalar path's bits
// only while every product of a tap and a float is exact in a double: a tap of at most 29
// significant bits. The taps are multiples of 2^-13 below 1.
TEST(KWeighting, TruePeakTapsMultiplyEveryFloatExactly) {
    for (int i = 0; i < kTruePeakPhases * kTruePeakTaps; ++i) {
        const double scaled = kTruePeakFir[i] * 8192.0;
        EXPECT_EQ(scaled, std::trunc(scaled)) << "tap " << i;
        EXPECT_LT(std::fabs(scaled), 8192.0) << "tap " << i;
    }
}

// The window lengths show in the observer records: a clock hop spans H samples, the momentary
// window is full from hop 4 and the short-term window from hop 30.
TEST(KWeighting, HopAndWindowLengthsFollowTheSampleRate) {
    const struct {
        double rate;
        int hop;
    } cases[] = {{48000.0, 4800}, {44100.0, 4410}, {22050.0, 2205}, {8000.0, 800}};
    for (const auto& c : cases) {
        MeterCore core(c.rate, 1);
        test::EventLog log;
        log.attach(core);
        const test::Audio audio = test::silence(1, 31 * c.hop);
        test::feedAll(core, audio, 1000);
        ASSERT_EQ(log.clocks.size(), 31u) << c.rate;
        ASSERT_EQ(log.hops.size(), 31u) << c.rate;
        EXPECT_EQ(log.clocks[0].captureEnd - log.clocks[0].captureBegin, c.hop);
        EXPECT_EQ(log.hops[0].programmeEnd, c.hop);
        EXPECT_FALSE(log.hops[2].mFullSupport);
        EXPECT_TRUE(log.hops[3].mFullSupport);
        EXPECT_EQ(log.hops[3].mSupportBegin, 0);
        EXPECT_EQ(log.hops[4].mSupportBegin, c.hop);
        EXPECT_FALSE(log.hops[28].sFullSupport);
        EXPECT_TRUE(log.hops[29].sFullSupport);
        EXPECT_EQ(log.hops[30].sSupportBegin, c.hop);
        EXPECT_FALSE(log.clocks[2].mFullSupport);
        EXPECT_TRUE(log.clocks[3].mFullSupport);
        EXPECT_TRUE(log.clocks[29].sFullSupport);
    }
}

} // namespace
} // namespace kirvo
