// Stem and group meters: continue or rebuild, gaps, transport pauses, histograms, rings, pruning
// and the rebuild after a room reset.

#include "master/StemMeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "MasterFixture.h"

namespace kirvo {
namespace {

// A fixture hop with its loudness windows placed.
ProgrammeHopEvent hop(std::uint64_t sequence, double lufs = -23.0) {
    ProgrammeHopEvent h = master_model_testing::hop(1, sequence, lufs);
    // The windows reach back 4 and 30 hops from the hop's end and are cut at the programme start:
    // hop 2 ends at 9,600, so its momentary window begins at 0 and not at -9,600.
    h.mSupportEnd = h.sSupportEnd = h.programmeEnd;
    h.mSupportBegin = std::max<std::int64_t>(0, h.programmeEnd - 4 * 4800);
    h.sSupportBegin = std::max<std::int64_t>(0, h.programmeEnd - 30 * 4800);
    return h;
}

// Per-frame transport states as they appear in AnalysisSnapshot::transport.
constexpr std::uint8_t kStopped = 1;
constexpr std::uint8_t kPlaying = 2;

AnalysisSnapshot window(std::int64_t start, std::int32_t frames, std::uint32_t epoch = 1, double amplitude = 0.1) {
    AnalysisSnapshot s;
    s.generation = 1;
    s.sampleRate = 48000.0;
    s.labels = {"L", "R"};
    s.channels = 2;
    s.requestedFrames = s.actualFrames = frames;
    s.sampleStart = start;
    s.sampleEnd = start + frames;
    s.continuityEpoch = epoch;
    // Samples are planar: all frames of the first channel, then all frames of the second, which is
    // why the loop writes to i and frames + i.
    s.samples.resize(static_cast<std::size_t>(frames) * 2);
    for (std::int32_t i = 0; i < frames; ++i) {
        // The phase follows the absolute sample position, so adjoining windows join into one
        // unbroken sine.
        const float v =
            static_cast<float>(amplitude * std::sin(2.0 * 3.141592653589793 * 997.0 * double(start + i) / 48000.0));
        s.samples[static_cast<std::size_t>(i)] = s.samples[static_cast<std::size_t>(frames + i)] = v;
    }
    return s;
}

// Feeds one meter as the same socket and, by default, the same room, so that only the window or
// the continuous flag decides between continuing and rebuilding. The serial counter starts at 100
// and is raised before use, which gives the first session 101.
struct Meters {
    std::uint64_t nextSession = 100;
    StemMeter meter;
    void feed(const AnalysisSnapshot& w, bool continuous = false, const std::string& room = "room1") {
        recordMeter(meter, "socket-1", room, w, false, {}, continuous, nextSession, 5);
    }
};

TEST(StemMeter, ContiguousPacketsContinueAndANewEpochRebuilds) {
    Meters t;
    t.feed(window(0, 4800));
    const std::uint64_t serial = t.meter.sessionSerial;
    EXPECT_EQ(serial, 101u);
    EXPECT_TRUE(t.meter.plainRmsAttested);
    t.feed(window(4800, 4800));
    EXPECT_EQ(t.meter.sessionSerial, serial);
    EXPECT_EQ(t.meter.hopCount, 2u);
    EXPECT_EQ(t.meter.sampleEnd, 9600);

    // The samples still adjoin at 9,600; the changed continuity epoch alone forces the rebuild.
    t.feed(window(9600, 4800, 2));
    EXPECT_EQ(t.meter.sessionSerial, serial + 1);
    EXPECT_EQ(t.meter.continuityEpoch, 2u);
    EXPECT_EQ(t.meter.hopCount, 1u) << "the rebuilt meter starts its history afresh";
    EXPECT_FALSE(t.meter.plainRmsAttested) << "a rebuild mid-stream has not seen a clean start";
}

TEST(StemMeter, AGapMarksIncompleteAndLeavesUncountedHopsBeforeTheFloor) {
    Meters t;
    // Ten hops, of which hops 4 to 10 have a full momentary window and enter the histogram.
    for (int k = 0; k < 10; ++k) t.feed(window(k * 4800, 4800, 1, 0.3));
    const std::uint64_t countedBefore = [&] {
        std::uint64_t n = 0;
        for (auto c : t.meter.momentaryHistogram) n += c;
        return n;
    }();
    const std::uint64_t timelineBefore = t.meter.timeline.total();
    // The window brings 26,400 frames, five whole hops and a half. The first three of those hops
    // have windows that reach behind the floor, so only two more are counted below.
    t.feed(window(10 * 4800 + 2400, 2400 + 4800 * 5, 1, 0.3)); // 2400 frames missed
    EXPECT_TRUE(t.meter.incomplete);
    EXPECT_FALSE(t.meter.plainRmsAttested);
    EXPECT_GT(t.meter.timeline.total(), timelineBefore) << "the gap closes rows";
    // The floor is the end of the last hop before the gap, in programme samples; the missed frames
    // do not move it.
    EXPECT_EQ(t.meter.resetFloor, 10 * 4800);
    std::uint64_t countedAfter = 0;
    for (auto c : t.meter.momentaryHistogram) countedAfter += c;
    // Momentary windows reaching back over the floor are not counted: hops 11..13 count none.
    EXPECT_EQ(countedAfter, countedBefore + 2);
}

TEST(StemMeter, StoppedFramesPauseOnlyInAPauseRoom) {
    // Half of the 9,600 frames are stopped. With the continuous flag they are metered too, giving
    // 0.2 s and a running meter; without it the meter pauses after 0.1 s. The last transport state
    // is recorded in both modes.
    for (const bool continuous : {false, true}) {
        Meters t;
        AnalysisSnapshot w = window(0, 9600);
        w.transport.assign(9600, kPlaying);
        std::fill(w.transport.begin() + 4800, w.transport.end(), kStopped);
        t.feed(w, continuous);
        EXPECT_DOUBLE_EQ(t.meter.snapshot.seconds, continuous ? 0.2 : 0.1) << continuous;
        EXPECT_EQ(t.meter.snapshot.running, continuous) << continuous;
        EXPECT_EQ(t.meter.lastTransportState, kStopped);
    }
}

// Bins are 0.5 LU wide from -70 upwards: -23 lies 47 LU above the base and falls in bin 94.
// Exactly -70 is still outside, values from 10 up are held in the last bin, 159, and NaN or
// silence must give -1 so that no array index is formed from them.
TEST(StemMeter, HistogramBinEdges) {
    const struct {
        double lufs;
        int bin;
    } cases[] = {{-70.0, -1}, {-70.5, -1}, {-69.99, 0}, {-69.5, 1}, {-23.0, 94},
                 {9.99, 159}, {10.0, 159}, {40.0, 159}, {NAN, -1},  {-INFINITY, -1}};
    for (const auto& c : cases) EXPECT_EQ(stemHistogramBin(c.lufs), c.bin) << c.lufs;
}

TEST(StemMeter, RingsWrapAtTheirSizes) {
    StemMeter m;
    m.core = std::make_unique<MeterCore>(48000.0, 2);
    m.generation = 1;
    const std::uint64_t hops = 36'000 + 10; // one hour and one second
    // The level repeats every seven hops and peaks at -20 when s is a multiple of 7. Ten
    // consecutive hops contain such a multiple, so a whole second has -20 as its maximum.
    for (std::uint64_t s = 1; s <= hops; ++s) recordStemHop(&m, hop(s, -20.0 - double(s % 7)));
    EXPECT_EQ(m.hopCount, hops);
    ASSERT_EQ(m.shortRows.size(), StemMeter::kMaxShortRows);
    // Hop number h (0-based) sits at h % size; the newest overwrote the oldest.
    EXPECT_EQ(m.shortRows[(hops - 1) % 6000].programmeEnd, std::int64_t(hops) * 4800);
    // The slot after the newest holds the oldest survivor: 36,010 % 6,000 = 10 holds hop 30,011,
    // the first of the last 6,000.
    EXPECT_EQ(m.shortRows[hops % 6000].programmeEnd, std::int64_t(hops - 6000 + 1) * 4800);
    EXPECT_EQ(m.hopRing[(hops - 1) % 600].sample, std::int64_t(hops) * 4800);
    EXPECT_EQ(m.hopRing[hops % 600].sample, std::int64_t(hops - 600 + 1) * 4800);
    // Second 3,600 (the 3,601st) went to slot 0.
    EXPECT_EQ(m.secondRing[0].sample, std::int64_t(hops) * 4800);
    // Slot 1 has not been overwritten yet and still holds the second that ended with hop 20.
    EXPECT_EQ(m.secondRing[1].sample, std::int64_t(20) * 4800);
    EXPECT_NEAR(m.secondRing[0].momentary, -20.0, 1e-9) << "the highest of the second's ten hops";
    std::uint64_t counted = 0;
    for (auto c : m.momentaryHistogram) counted += c;
    EXPECT_EQ(counted, hops - 3) << "every hop with a full momentary window";
}

TEST(StemMeter, AGapSecondHasNoLoudness) {
    StemMeter m;
    m.core = std::make_unique<MeterCore>(48000.0, 2);
    m.generation = 1;
    for (std::uint64_t s = 1; s <= 35; ++s) recordStemHop(&m, hop(s));
    // Set in the middle of the fourth second, hops 31 to 40. The flag spoils the whole second,
    // including the five hops recorded before it, but not the second already closed in slot 2.
    m.secondIncomplete = true;
    for (std::uint64_t s = 36; s <= 40; ++s) recordStemHop(&m, hop(s));
    EXPECT_TRUE(std::isinf(m.secondRing[3].momentary) && m.secondRing[3].momentary < 0);
    // The spoiled second still takes its slot and end position, so later seconds keep their places
    // in the ring.
    EXPECT_EQ(m.secondRing[3].sample, 40 * 4800);
    EXPECT_NEAR(m.secondRing[2].momentary, -23.0, 1e-9);
}

TEST(StemMeter, PruneDropsChangedLabelsAndGroups) {
    std::map<std::string, StemMeter> meters;
    std::uint64_t session = 0;
    recordMeter(meters["a"], "socket-1", "room1", window(0, 480), false, {}, false, session, 1);
    RerovevRoomAuthority::Source source;
    source.id = "a";
    source.connection = "socket-1";
    source.roomId = "room1";
    source.active = true;
    source.format.sampleRate = 48000.0;
    source.format.labels = {"L", "R"};
    pruneStemMeters(meters, {source});
    EXPECT_EQ(meters.count("a"), 1u);
    // Id, connection, room and rate still match; one changed label is enough to drop the meter, as
    // its channels would no longer mean the same.
    source.format.labels = {"L", "Rs"};
    pruneStemMeters(meters, {source});
    EXPECT_EQ(meters.count("a"), 0u);

    std::map<std::string, StemMeter> groups;
    recordMeter(groups["g"], "g", "room1", window(0, 480), true, {}, false, session, 1);
    RerovevRoomAuthority::Group group;
    group.id = "g";
    group.generation = 1;
    group.memberIds = {"a"};
    pruneGroupMeters(groups, {group});
    EXPECT_EQ(groups.count("g"), 1u);
    // Membership is unchanged, so the generation alone makes the group meter stale. The meter took
    // generation 1 from the window it was fed.
    group.generation = 2;
    pruneGroupMeters(groups, {group});
    EXPECT_EQ(groups.count("g"), 0u);
}

TEST(StemMeter, ARoomResetRebuildsFromTheOldEnd) {
    Meters t;
    t.feed(window(0, 48000));
    const std::uint64_t serial = t.meter.sessionSerial;
    t.meter.resetRequested = true;
    // Overlaps the first window by 24,000 frames. The rebuilt meter must skip those and start at
    // the old end, 48,000, leaving 24,000 frames or 0.5 s; metering the overlap would count audio
    // from before the reset.
    t.feed(window(24000, 48000));
    EXPECT_EQ(t.meter.sessionSerial, serial + 1);
    EXPECT_FALSE(t.meter.resetRequested);
    EXPECT_EQ(t.meter.sampleEnd, 72000);
    EXPECT_DOUBLE_EQ(t.meter.snapshot.seconds, 0.5) << "only the frames after the old end are metered";
    // Unlike a rebuild on a new epoch, a requested reset starts at a known point, so the plain RMS
    // stays attested and nothing counts as missed.
    EXPECT_TRUE(t.meter.plainRmsAttested);
    EXPECT_FALSE(t.meter.incomplete);
}

TEST(StemMeter, ClockReadingFollowsTheHostAndKeepsOnlyKnownRates) {
    StemTimelineClock c;
    c.valid = c.playing = true;
    c.localStart = 100;
    c.localEnd = 200;
    c.hostSample = 5000;
    c.frameRateBase = 25;
    c.pulldown = true;
    c.drop = true;
    RerovevHostClock r = c.at(150);
    EXPECT_TRUE(r.valid);
    // The host position moves with the local one: 5,000 + (150 - 100) = 5,050.
    EXPECT_EQ(r.hostSample, 5050);
    EXPECT_EQ(r.frameRateBase, 25u);
    EXPECT_EQ(r.pulldown, 0) << "no pulldown at 25";
    EXPECT_EQ(r.drop, 0);
    EXPECT_FALSE(c.at(201).valid);
    EXPECT_FALSE(c.at(99).valid);
    // A base that is not a known frame rate is cleared to zero and not passed on.
    c.frameRateBase = 29;
    EXPECT_EQ(c.at(150).frameRateBase, 0u);
    c.playing = false;
    EXPECT_FALSE(c.at(150).valid);
}

TEST(StemMeter, PlayingHopsCarryTheHostClockIntoTheTimeline) {
    Meters t;
    AnalysisSnapshot w = window(0, 48000);
    w.transport.assign(48000, kPlaying);
    w.hostMapped = true;
    w.hostStart = 1'000'000;
    w.hostEnd = w.hostStart + 48000;
    t.feed(w);
    ASSERT_EQ(t.meter.shortRows.size(), 10u);
    EXPECT_TRUE(t.meter.shortRows[3].clock.valid);
    // Row 3 is the fourth hop and starts at local sample 14,400, so its clock names the host
    // sample at the hop's start, 1,014,400.
    EXPECT_EQ(t.meter.shortRows[3].clock.hostSample, 1'000'000 + 3 * 4800);
    EXPECT_EQ(t.meter.timeline.total(), 1u);
}

} // namespace
} // namespace kirvo
