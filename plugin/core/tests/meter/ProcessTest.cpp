#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "MeterTestSupport.h"
#include "meter/MeterCore.h"
#include "tests/support/AllocationCounter.h"

namespace kirvo {
namespace {

using test::Audio;

Audio constantStep(int frames) {
    Audio a = test::silence(1, frames);
    std::fill(a.ch[0].begin(), a.ch[0].end(), 1.0f);
    return a;
}

TEST(MeterCoreProcess, StepOvershootShowsInIntervalButNotInHeldOffMaximum) {
    MeterCore core(48000.0, 1);
    test::EventLog log;
    log.attach(core, false);
    core.running = false;
    test::feedAll(core, test::silence(1, 100));
    core.running = true;  // running turns on: the next 12 running samples take the sample peak

    const Audio step = constantStep(4800);
    Snapshot snap;
    core.snapshot(snap);
    test::feed(core, step, 0, 6, 6);
    core.snapshot(snap);
    EXPECT_LT(snap.tp[0], 1.1158447265625);
    test::feed(core, step, 6, 1, 1);  // the 7th sample
    core.snapshot(snap);
    EXPECT_EQ(snap.tp[0], 1.1158447265625);
    EXPECT_EQ(snap.tpMax[0], 0.0);  // held off: the sample peak 1.0 is 0 dB

    test::feed(core, step, 7, 4800 - 7, 100);
    core.snapshot(snap);
    EXPECT_EQ(snap.tpMax[0], 20.0 * std::log10(1.0015869140625));
    EXPECT_EQ(snap.tpMaxDb, snap.tpMax[0]);
    EXPECT_EQ(snap.peakMax[0], 0.0);
    ASSERT_EQ(log.hops.size(), 1u);
    EXPECT_EQ(log.hops[0].tpMax, 1.0015869140625);
    EXPECT_EQ(log.hops[0].overCount, 4800u - 12u);
    EXPECT_EQ(log.hops[0].heldSamples, 100u);
}

TEST(MeterCoreProcess, OwnerHoldoffAfterDiscontinuityUsesSamplePeak) {
    MeterCore core(48000.0, 1);
    core.truePeakHoldoff = 12;
    test::feedAll(core, constantStep(12), 5);  // all 12 samples held off, in blocks of 5
    EXPECT_EQ(core.truePeakHoldoff, 0);
    Snapshot snap;
    core.snapshot(snap);
    EXPECT_EQ(snap.tpMax[0], 0.0);
    EXPECT_GT(snap.tp[0], 1.1);
}

TEST(MeterCoreProcess, NullChannelIsSilentAndAbsent) {
    MeterCore core(48000.0, 2);
    test::EventLog log;
    log.attach(core, false);
    Audio a = test::silence(1, 4800);
    test::Noise noise(7);
    for (auto& v : a.ch[0]) v = static_cast<float>(0.25 * noise.next());
    const float* ptrs[2] = {a.ch[0].data(), nullptr};
    core.process(ptrs, 4800);
    ASSERT_EQ(log.hops.size(), 1u);
    EXPECT_EQ(log.hops[0].availability, 1u);
    EXPECT_EQ(log.hops[0].rawPowerDenominator, 4800u);
    Snapshot snap;
    core.snapshot(snap);
    EXPECT_EQ(snap.peak[1], 0.0);
    EXPECT_EQ(snap.xy, 0.0);
    EXPECT_EQ(snap.corr, 0.0);
    EXPECT_GT(snap.peak[0], 0.2);
}

TEST(MeterCoreProcess, SineInOneChannelReadsMinusThreeLufs) {
    MeterCore core(48000.0, 2);
    Audio a = test::silence(2, 0);
    test::appendSine(a.ch[0], 48000.0, 997.0, 1.0, 19200);
    a.ch[1].assign(19200, 0.0f);
    test::feedAll(core, a, 480);
    Snapshot snap;
    core.snapshot(snap);
    EXPECT_NEAR(snap.m, -3.01, 0.02);
}

TEST(MeterCoreProcess, ResetKeepsFilterAndClockConfigureRestartsThem) {
    MeterCore core(48000.0, 1);
    test::EventLog log;
    log.attach(core);
    Audio a = test::silence(1, 0);
    test::appendSine(a.ch[0], 48000.0, 50.0, 0.5, 9600);
    test::feedAll(core, a, 9600);
    ASSERT_EQ(log.hops.back().epoch, 1u);
    core.reset();
    EXPECT_EQ(core.capturePosition, 9600);
    core.reset();  // no audio since the boundary: no new epoch
    test::feedAll(core, test::silence(1, 4800));
    // The filter rings on after reset (its state was kept), so the silent hop carries energy.
    EXPECT_EQ(log.hops.back().epoch, 2u);
    EXPECT_GT(log.hops.back().kEnergySum, 0.0);
    EXPECT_EQ(log.hops.back().captureBegin, 9600);
    EXPECT_EQ(log.clocks.back().sequence, 1u);

    core.configure(1, nullptr);
    EXPECT_EQ(core.capturePosition, 0);
    test::feedAll(core, test::silence(1, 4800));
    EXPECT_EQ(log.hops.back().kEnergySum, 0.0);
    EXPECT_EQ(log.hops.back().captureBegin, 0);
    EXPECT_EQ(log.hops.back().epoch, 3u);
}

TEST(MeterCoreProcess, ChannelCountAndWeightsFallBack) {
    const struct {
        int channels;
        std::vector<double> weights;
        int expectChannels;
    } cases[] = {{0, {}, 1}, {-3, {}, 1}, {2, {1.0, 1.0, 1.0}, 2}, {2, {2.0, 2.0}, 2}};
    for (const auto& c : cases) {
        MeterCore core(48000.0, c.channels, c.weights.empty() ? nullptr : &c.weights);
        EXPECT_EQ(core.channels(), c.expectChannels);
    }
    // Explicit weights of the right length scale the loudness: 2.0 is +3.01 LU.
    Audio a = test::silence(2, 0);
    test::appendSine(a.ch[0], 48000.0, 997.0, 0.5, 19200);
    a.ch[1] = a.ch[0];
    const std::vector<double> doubled{2.0, 2.0};
    MeterCore plain(48000.0, 2, nullptr), heavy(48000.0, 2, &doubled);
    test::feedAll(plain, a);
    test::feedAll(heavy, a);
    Snapshot sp, sh;
    plain.snapshot(sp);
    heavy.snapshot(sh);
    EXPECT_NEAR(sh.m - sp.m, 10.0 * std::log10(2.0), 1e-9);
}

TEST(MeterCoreProcess, ProcessAllocatesNothing) {
    MeterCore core(48000.0, 12);
    test::EventLog log;
    log.hops.reserve(64);
    log.mappings.reserve(256);
    log.clocks.reserve(64);
    log.order.reserve(512);
    log.attach(core);
    Audio a = test::silence(12, 48000);
    test::Noise noise(3);
    for (auto& ch : a.ch)
        for (auto& v : ch) v = static_cast<float>(0.3 * noise.next());
    std::vector<const float*> ptrs(12);
    for (int c = 0; c < 12; ++c) ptrs[c] = a.ch[c].data();
    Snapshot snap;
    core.snapshot(snap);
    const test::AllocationScope scope;
    for (int done = 0; done < 48000; done += 480) {
        for (int c = 0; c < 12; ++c) ptrs[c] = a.ch[c].data() + done;
        core.running = (done / 4800) % 3 != 1;
        core.process(ptrs.data(), 480);
        if (done % 960 == 0) core.snapshot(snap);
    }
    core.resetInterval();
    core.reset();
    EXPECT_EQ(scope.count(), 0);
}

TEST(MeterCoreProcess, NonFiniteSampleDoesNotPoisonTheMeter) {
    Audio a = test::silence(1, 48000 * 8);
    test::Noise noise(11);
    for (auto& v : a.ch[0]) v = static_cast<float>(0.2 * noise.next());
    const float bad[2] = {NAN, INFINITY};
    for (const float sample : bad) {
        MeterCore core(48000.0, 1), clean(48000.0, 1);
        test::EventLog log;
        log.attach(core);
        test::feed(core, a, 0, 48000, 480);
        const float* ptr[1] = {&sample};
        core.process(ptr, 1);
        test::feed(core, a, 48000, 7 * 48000, 480);  // the windows recount within 6 s
        test::feed(clean, a, 48000, 7 * 48000, 480);
        Snapshot got, want;
        core.snapshot(got);
        clean.snapshot(want);
        EXPECT_NEAR(got.m, want.m, 1e-6) << sample;
        EXPECT_NEAR(got.s, want.s, 1e-6) << sample;
        EXPECT_TRUE(got.plainRms.recorded) << sample;
        EXPECT_NEAR(got.plainRms.db, want.plainRms.db, 1e-3) << sample;
        // The programme values and the observer records stay finite: the history refuses a
        // record with a non-finite sum, and one refusal ends its stream.
        for (const double v : {got.i, got.leq, got.lra, got.mMax, got.sMax, got.tpMaxDb})
            EXPECT_TRUE(std::isfinite(v)) << sample;
        ASSERT_EQ(log.hops.size(), 80u);
        for (const ProgrammeHopEvent& h : log.hops) {
            for (const double v : {h.kEnergySum, h.rawPowerSum, h.tpMax, h.mEnergyEnd, h.sEnergyEnd,
                                   h.maxMEnergy, h.maxSEnergy})
                ASSERT_TRUE(std::isfinite(v)) << sample << " hop " << h.sequence;
        }
        for (const MeterCore::ClockHop& h : log.clocks) {
            ASSERT_TRUE(std::isfinite(h.mPower) && std::isfinite(h.sPower) && std::isfinite(h.tpMax))
                << sample << " clock hop " << h.sequence;
        }
    }
}

TEST(MeterCoreProcess, ObserverAttachRules) {
    MeterCore wide(48000.0, 33);
    EXPECT_EQ(wide.attachProgrammeObserver(&test::EventLog::onHop, nullptr, nullptr), -1);

    MeterCore core(48000.0, 2);
    test::EventLog log;
    EXPECT_EQ(core.attachProgrammeObserver(&test::EventLog::onHop, &test::EventLog::onMapping, &log), 0);
    EXPECT_EQ(core.attachProgrammeObserver(&test::EventLog::onHop, nullptr, &log), -2);
    EXPECT_FALSE(core.attachClockObserver(nullptr, &log));
    core.detachProgrammeObserver();
    const float* none[2] = {nullptr, nullptr};
    core.process(none, 0);
    EXPECT_EQ(core.attachProgrammeObserver(&test::EventLog::onHop, nullptr, &log), -3);
    EXPECT_FALSE(core.attachClockObserver(&test::EventLog::onClock, &log));
    core.reset();  // the empty block counted as audio: a new epoch, attachable again
    EXPECT_EQ(core.attachProgrammeObserver(&test::EventLog::onHop, &test::EventLog::onMapping, &log), 0);
    EXPECT_TRUE(core.attachClockObserver(&test::EventLog::onClock, &log));
    EXPECT_FALSE(core.attachClockObserver(&test::EventLog::onClock, &log));

    // Configuring to more than 32 channels reports the boundary, then detaches silently.
    log.mappings.clear();
    core.configure(40, nullptr);
    ASSERT_EQ(log.mappings.size(), 1u);
    EXPECT_TRUE(log.mappings[0].isResetBoundary);
    const float* many[40] = {};
    core.process(many, 10);
    EXPECT_EQ(log.mappings.size(), 1u);
}

}  // namespace
}  // namespace kirvo
