/*
 * Checks the hop, mapping and clock-hop events a MeterCore sends: their spans, order, sequence
 * numbers and epochs. The tests attach an EventLog, feed noise or silence in chosen blocks with
 * running on or off, and then read the log. Two timelines matter throughout: the capture position
 * moves with each sample fed, the programme position only while running is on. expectWellFormed
 * checks the rules common to the streams, and the last test compares whole runs that differ only
 * in block size.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "MeterTestSupport.h"
#include "meter/MeterCore.h"

namespace kirvo {
namespace {

using test::Audio;
using test::EventLog;

// Checks the invariants every event stream keeps: within an epoch the trailing and hop-end spans
// tile the capture timeline; running spans advance both clocks alike, idle spans only the capture
// clock; hops follow each other and carry H active samples.
void expectWellFormed(const EventLog& log, std::int64_t h) {
    // Expected start of the next span on each timeline, carried from the end of the one before.
    std::uint64_t epoch = 0;
    std::int64_t capture = 0, programme = 0;
    bool started = false;
    for (const auto& m : log.mappings) {
        if (m.isResetBoundary) {
            started = false;  // the boundary restates the partial hop; the next epoch starts after it
            continue;
        }
        // The first span of an epoch sets the starting point and so passes the two begin checks
        // below by itself; gaps show from the second span on.
        if (!started || m.epoch != epoch) {
            epoch = m.epoch;
            capture = m.captureBegin;
            programme = m.programmeBegin;
            started = true;
        }
        EXPECT_EQ(m.captureBegin, capture);
        EXPECT_EQ(m.programmeBegin, programme);
        // Running spans are as long in the programme as in the capture; an idle span has no
        // programme length at all.
        if (m.running) EXPECT_EQ(m.programmeEnd - m.programmeBegin, m.captureEnd - m.captureBegin);
        else EXPECT_EQ(m.programmeBegin, m.programmeEnd);
        // The sequence counts from 1 within an epoch, so hop 2 at h = 4800 must end at programme
        // sample 9600. Spans that do not end a hop carry sequence 0.
        if (m.isHopBoundary) EXPECT_EQ(m.programmeEnd, static_cast<std::int64_t>(m.hopSequence) * h);
        else EXPECT_EQ(m.hopSequence, 0u);
        capture = m.captureEnd;
        programme = m.programmeEnd;
    }
    for (std::size_t k = 0; k < log.hops.size(); ++k) {
        const auto& hop = log.hops[k];
        EXPECT_EQ(hop.activeSamples, h);
        EXPECT_EQ(hop.programmeEnd, static_cast<std::int64_t>(hop.sequence) * h);
        EXPECT_EQ(hop.programmeBegin, hop.programmeEnd - h);
        // Idle samples stretch a hop on the capture timeline: 4800 active and 480 held samples
        // span 5280.
        EXPECT_EQ(hop.captureEnd - hop.captureBegin, h + static_cast<std::int64_t>(hop.heldSamples));
        // The first hop of an epoch has no predecessor to join, because the sequence starts again
        // there.
        if (k > 0 && log.hops[k - 1].epoch == hop.epoch) {
            EXPECT_EQ(hop.sequence, log.hops[k - 1].sequence + 1);
            EXPECT_EQ(hop.captureBegin, log.hops[k - 1].captureEnd);
        }
    }
}

// Ties references to the event's fields so that two events compare with one ==, exact to the bit
// of value and without tolerance. The tuple must not outlive the event. A field left out here is a
// field the chunking test does not compare.
auto fields(const ProgrammeHopEvent& e) {
    return std::tie(e.epoch, e.sequence, e.captureBegin, e.captureEnd, e.programmeBegin, e.programmeEnd, e.channels,
                    e.activeSamples, e.heldSamples, e.mFullSupport, e.sFullSupport, e.mSupportBegin, e.mSupportEnd,
                    e.sSupportBegin, e.sSupportEnd, e.kEnergySum, e.rawPowerSum, e.rawPowerDenominator, e.tpMax,
                    e.overCount, e.mEnergyEnd, e.sEnergyEnd, e.maxMEnergy, e.maxSEnergy, e.availability);
}

// The same for clock hops.
auto fields(const MeterCore::ClockHop& e) {
    return std::tie(e.epoch, e.sequence, e.captureBegin, e.captureEnd, e.channels, e.activeSamples, e.heldSamples,
                    e.mPower, e.sPower, e.mFullSupport, e.sFullSupport, e.tpMax, e.hasTp, e.hasRun, e.running,
                    e.rmsDb, e.hasRms);
}

// One generator fills the channels one after the other, so they hold different noise, while the
// same seed gives the same audio again.
Audio noise(int channels, int frames, std::uint32_t seed, double amplitude = 0.3) {
    Audio a = test::silence(channels, frames);
    test::Noise n(seed);
    for (auto& ch : a.ch)
        for (auto& v : ch) v = static_cast<float>(amplitude * n.next());
    return a;
}

// Five blocks of 1000 cross the hop end at 4800 inside the last one. Four blocks give one mapping
// each and the fifth gives two, 4000 to 4800 and 4800 to 5000, hence six.
TEST(ObserverEvents, ThousandSampleBlocksTileTheFirstHop) {
    MeterCore core(48000.0, 1);
    EventLog log;
    // Without clock hops the arrival order holds just the hop and the mappings, which keeps the
    // indices below simple.
    log.attach(core, false);
    test::feedAll(core, noise(1, 5000, 1), 1000);
    ASSERT_EQ(log.hops.size(), 1u);
    ASSERT_EQ(log.mappings.size(), 6u);
    for (int b = 0; b < 4; ++b) {
        EXPECT_EQ(log.mappings[b].captureBegin, b * 1000);
        EXPECT_EQ(log.mappings[b].captureEnd, (b + 1) * 1000);
        EXPECT_FALSE(log.mappings[b].isHopBoundary);
    }
    const auto& hop = log.hops[0];
    EXPECT_EQ(hop.sequence, 1u);
    EXPECT_EQ(hop.captureBegin, 0);
    EXPECT_EQ(hop.captureEnd, 4800);
    EXPECT_EQ(hop.programmeBegin, 0);
    EXPECT_EQ(hop.programmeEnd, 4800);
    EXPECT_EQ(hop.epoch, 1u);
    // hop event, then its hop-end mapping, then the block's trailing mapping
    ASSERT_EQ(log.order.size(), 7u);
    EXPECT_EQ(log.order[4].kind, 0);
    EXPECT_EQ(log.order[5].kind, 1);
    EXPECT_EQ(log.order[6].kind, 1);
    EXPECT_EQ(log.mappings[4].captureBegin, 4000);
    EXPECT_EQ(log.mappings[4].captureEnd, 4800);
    EXPECT_TRUE(log.mappings[4].isHopBoundary);
    EXPECT_EQ(log.mappings[4].hopSequence, 1u);
    EXPECT_EQ(log.mappings[5].captureBegin, 4800);
    EXPECT_EQ(log.mappings[5].captureEnd, 5000);
    EXPECT_TRUE(log.mappings[5].running);
    expectWellFormed(log, 4800);
}

// Hop 1 covers capture 0 to 4800. The idle block moves the capture to 5280, and 4800 running
// samples then end hop 2 at 10080, while the programme stands at 9600.
TEST(ObserverEvents, IdleBlockIsHeldInsideTheNextHop) {
    MeterCore core(48000.0, 2);
    EventLog log;
    log.attach(core);
    const Audio a = noise(2, 20000, 2);
    test::feed(core, a, 0, 4800, 4800);
    core.running = false;
    test::feed(core, a, 4800, 480, 480);
    // This reference points into the vector and may dangle once the next feed appends a mapping,
    // so it is read before that.
    const auto& idle = log.mappings.back();
    EXPECT_FALSE(idle.running);
    EXPECT_EQ(idle.programmeBegin, idle.programmeEnd);
    EXPECT_EQ(idle.captureEnd - idle.captureBegin, 480);
    core.running = true;
    test::feed(core, a, 5280, 4800, 4800);
    ASSERT_EQ(log.hops.size(), 2u);
    EXPECT_EQ(log.hops[1].heldSamples, 480u);
    EXPECT_EQ(log.hops[1].captureEnd - log.hops[1].captureBegin, 5280);
    EXPECT_EQ(log.hops[1].programmeEnd, 9600);
    // The block ended exactly at the hop end: its trailing span is empty.
    EXPECT_EQ(log.mappings.back().captureBegin, log.mappings.back().captureEnd);
    EXPECT_EQ(log.mappings.back().captureBegin, 10080);
    // Bits 0 and 1 stand for the two channels. The denominator counts active samples times
    // channels, 4800 x 2, and leaves the 480 held ones out.
    EXPECT_EQ(log.hops[1].availability, 3u);
    EXPECT_EQ(log.hops[1].rawPowerDenominator, 9600u);
    expectWellFormed(log, 4800);
}

TEST(ObserverEvents, BoundaryAndDetachRestateThePartialHop) {
    MeterCore core(48000.0, 1);
    EventLog log;
    log.attach(core);
    const Audio a = noise(1, 8000, 3);
    test::feedAll(core, a, 1000);  // hop 1 at 4800, 3200 samples into hop 2
    // Cleared so that index 0 is the event of the reset itself.
    log.mappings.clear();
    core.reset();
    ASSERT_EQ(log.mappings.size(), 1u);
    const auto& b = log.mappings[0];
    EXPECT_TRUE(b.isResetBoundary);
    EXPECT_EQ(b.epoch, 1u);
    EXPECT_EQ(b.captureBegin, 4800);
    EXPECT_EQ(b.captureEnd, 8000);
    EXPECT_EQ(b.programmeBegin, 4800);
    EXPECT_EQ(b.programmeEnd, 8000);
    EXPECT_EQ(b.availability, 1u);
    core.reset();  // nothing ran since: no event, same epoch
    EXPECT_EQ(log.mappings.size(), 1u);

    test::feed(core, a, 0, 100, 100);
    // The reset leaves the capture position at 8000 but sends the programme position back to 0.
    EXPECT_EQ(log.mappings.back().epoch, 2u);
    EXPECT_EQ(log.mappings.back().captureBegin, 8000);
    EXPECT_EQ(log.mappings.back().programmeBegin, 0);
    log.mappings.clear();
    // Detaching restates the partial hop as a reset does, from the epoch's start at 8000, but
    // without the reset flag. A second detach has no observer left to tell.
    core.detachProgrammeObserver();
    ASSERT_EQ(log.mappings.size(), 1u);
    EXPECT_FALSE(log.mappings[0].isResetBoundary);
    EXPECT_EQ(log.mappings[0].captureBegin, 8000);
    EXPECT_EQ(log.mappings[0].captureEnd, 8100);
    core.detachProgrammeObserver();
    EXPECT_EQ(log.mappings.size(), 1u);
}

TEST(ObserverEvents, EmptyBlockSendsEmptyTrailingSpan) {
    MeterCore core(48000.0, 1);
    EventLog log;
    log.attach(core);
    // With zero frames no sample is read, so a null channel pointer will do.
    const float* none[1] = {nullptr};
    core.process(none, 0);
    ASSERT_EQ(log.mappings.size(), 1u);
    EXPECT_EQ(log.mappings[0].captureBegin, log.mappings[0].captureEnd);
    EXPECT_EQ(core.capturePosition, 0);
    core.reset();
    EXPECT_EQ(log.mappings.size(), 2u);  // audio counted: the boundary is reported
    EXPECT_TRUE(log.mappings[1].isResetBoundary);
}

TEST(ObserverEvents, ClockHopsRunWhileStoppedAndRestartAtReset) {
    MeterCore core(48000.0, 2);
    EventLog log;
    log.attach(core);
    core.running = false;
    const Audio a = noise(2, 48000, 4);
    // 9700 samples end two clock hops and leave 100 in the third. Programme hops need running
    // samples, so none appears.
    test::feed(core, a, 0, 2 * 4800 + 100, 512);
    EXPECT_TRUE(log.hops.empty());
    ASSERT_EQ(log.clocks.size(), 2u);
    for (const auto& c : log.clocks) {
        EXPECT_FALSE(c.running);
        EXPECT_EQ(c.activeSamples, 0);
        EXPECT_EQ(c.heldSamples, 4800);
        EXPECT_GT(c.tpMax, 0.0);
        // Uniform noise of amplitude 0.3 has an RMS of 0.3 / sqrt(3), about -15 dB, so -30 leaves
        // room for the smoothing to build up.
        EXPECT_GT(c.rmsDb, -30.0f);
        EXPECT_TRUE(c.hasTp && c.hasRun && c.hasRms);
    }
    EXPECT_EQ(log.clocks[1].sequence, 2u);
    EXPECT_EQ(log.clocks[1].captureBegin, 4800);

    core.reset();  // mid clock hop: the partial hop is dropped
    core.running = true;
    test::feed(core, a, 9700, 4 * 4800, 700);
    ASSERT_EQ(log.clocks.size(), 6u);
    EXPECT_EQ(log.clocks[2].sequence, 1u);
    EXPECT_EQ(log.clocks[2].captureBegin, 9700);
    EXPECT_EQ(log.clocks[2].epoch, 2u);
    // The momentary window is four hops long, so it first has full support at the fourth clock hop
    // after the reset, index 5 here.
    EXPECT_FALSE(log.clocks[4].mFullSupport);
    EXPECT_TRUE(log.clocks[5].mFullSupport);
    EXPECT_EQ(log.clocks[5].activeSamples, 4800);
    // hop event and hop-end mapping come before the clock hop of the same sample
    EXPECT_EQ(log.order.back().kind, 1);
    // Programme and clock both restarted at 9700, so their fourth hops end on the same last
    // sample. The block's empty trailing mapping follows and takes the last place.
    EXPECT_EQ(log.order[log.order.size() - 2].kind, 2);
    expectWellFormed(log, 4800);
}

// At 44.1 kHz a hop is 4410 samples, so this one block ends exactly one clock hop.
TEST(ObserverEvents, SilenceGivesFloorRmsInClockHop) {
    MeterCore core(44100.0, 1);
    EventLog log;
    log.attach(core);
    test::feedAll(core, test::silence(1, 4410));
    ASSERT_EQ(log.clocks.size(), 1u);
    EXPECT_EQ(log.clocks[0].rmsDb, -144.0f);
}

// Block size is the owner's business: the measurement, the hops and the clock hops must not
// depend on it, and the mapping spans must tile in every case.
TEST(ObserverEvents, ChunkingGivesBitIdenticalResults) {
    constexpr int kSegment = 33600;  // a multiple of every block size below
    const bool pattern[] = {true, true, false, true, true, true, false, true};
    const Audio a = [&] {
        Audio x = noise(3, kSegment * 8, 5, 0.5);
        // Channel 1 steps through gains 0.2, 0.4, 0.6, 0.8 and 1.0, changing every 9000 samples,
        // which seldom falls on a hop end.
        for (int i = 0; i < x.frames(); ++i) x.ch[1][i] *= static_cast<float>(0.2 + (i / 9000) % 5 * 0.2);
        return x;
    }();
    struct Result {
        EventLog log;
        Snapshot snap;
    };
    std::vector<Result> results;
    for (int block : {1, 7, 480, 4800}) {
        MeterCore core(48000.0, 3);
        Result r;
        r.log.attach(core);
        for (int seg = 0; seg < 8; ++seg) {
            // Running changes only between segments. As block sizes divide the segment, the switch
            // falls on the same sample in every run.
            core.running = pattern[seg];
            test::feed(core, a, seg * kSegment, kSegment, block);
        }
        core.snapshot(r.snap);
        expectWellFormed(r.log, 4800);
        // The core was given the address of r.log, so the move waits until feeding is done.
        results.push_back(std::move(r));
    }
    const Result& ref = results[0];
    // Six running segments of 33600 samples hold seven hops each, 42 in all. The bound guards
    // against comparing runs that are nearly empty.
    ASSERT_GT(ref.log.hops.size(), 40u);
    for (std::size_t k = 1; k < results.size(); ++k) {
        const Result& r = results[k];
        ASSERT_EQ(r.log.hops.size(), ref.log.hops.size());
        for (std::size_t h = 0; h < ref.log.hops.size(); ++h)
            EXPECT_TRUE(fields(r.log.hops[h]) == fields(ref.log.hops[h])) << "hop " << h;
        ASSERT_EQ(r.log.clocks.size(), ref.log.clocks.size());
        for (std::size_t h = 0; h < ref.log.clocks.size(); ++h)
            EXPECT_TRUE(fields(r.log.clocks[h]) == fields(ref.log.clocks[h])) << "clock hop " << h;
        // Hop-end spans end at the same places; only the trailing spans follow the blocks.
        std::vector<std::int64_t> ends, refEnds;
        // With blocks of 1 there is a trailing span after each sample, so the full mapping lists
        // cannot match and just the hop ends are compared.
        for (const auto& m : r.log.mappings) if (m.isHopBoundary) ends.push_back(m.captureEnd);
        for (const auto& m : ref.log.mappings) if (m.isHopBoundary) refEnds.push_back(m.captureEnd);
        EXPECT_EQ(ends, refEnds);
        const Snapshot& s = r.snap;
        const Snapshot& t = ref.snap;
        // EXPECT_EQ lets equal infinities pass, while a NaN on either side fails.
        for (auto [x, y] : {std::pair{s.m, t.m}, {s.s, t.s}, {s.i, t.i}, {s.iG8, t.iG8}, {s.mMax, t.mMax},
                            {s.sMax, t.sMax}, {s.mMaxInterval, t.mMaxInterval}, {s.sMaxInterval, t.sMaxInterval},
                            {s.lra, t.lra}, {s.lraLow, t.lraLow}, {s.lraHigh, t.lraHigh}, {s.leq, t.leq},
                            {s.tpMaxDb, t.tpMaxDb}, {s.corr, t.corr}, {s.msL, t.msL}, {s.msR, t.msR},
                            {s.xy, t.xy}, {s.seconds, t.seconds}})
            EXPECT_EQ(x, y);
        EXPECT_EQ(s.tpMax, t.tpMax);
        EXPECT_EQ(s.peakMax, t.peakMax);
        EXPECT_EQ(s.peak, t.peak);
        EXPECT_EQ(s.tp, t.tp);
        EXPECT_EQ(s.rms, t.rms);
        EXPECT_EQ(s.loudK, t.loudK);
        EXPECT_EQ(s.plainRms.db, t.plainRms.db);
        EXPECT_EQ(s.samples, t.samples);
        EXPECT_EQ(s.since, t.since);
    }
}

}  // namespace
}  // namespace kirvo
