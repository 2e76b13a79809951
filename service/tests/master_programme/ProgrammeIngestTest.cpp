// The master programme fed through the real connection loop: acceptance, metering against a meter
// fed directly, measurement identity and serials, transport, and the reset words that name it.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "meter/SpeakerLayout.h"
#include "ProgrammeRoom.h"

namespace kirvo::programme_testing {
namespace {

// Sends packets to the programme and checks what each one does to the meter, the view, the serial
// and the history. Most packets travel as uploads through a client connection; those the relay
// would refuse, or that need a chosen connection or timecode, go straight into ingest. Positions
// carry over from packet to packet, so each test has to continue from the last sample end unless
// it wants an overlap or a gap. The serial names one measurement: resets, a new connection or a
// cleared programme lead to a new one, while a new rate on the same connection does not.
constexpr std::int32_t kBlock = 480;

// The room must be declared first, because the two references are initialised from it. The master
// is the first connection made, and the direct ingest calls name it as socket-1.
struct IngestTest : ::testing::Test {
    ProgrammeRoom room;
    RerovevMasterProgramme& p = room.programme();
    Client& master = room.publisher("src");

    /// Uploads `blocks` blocks of `kBlock` frames from `start` on `client`; every reply must be OK.
    void feed(Client& client, std::int64_t start, int blocks, double rate = 48000.0) {
        for (int b = 0; b < blocks; ++b)
            ASSERT_EQ(client.send(ProgrammeRoom::upload(sine(start + std::int64_t{b} * kBlock, kBlock, rate))), "OK\n");
    }
    // Registers the same source again on its existing connection, so the rate changes while the
    // seat stays the same. Call it before feeding blocks at the new rate.
    void reregister(Client& client, double rate) {
        ASSERT_EQ(client.send("U\tsrc\tM\tDrums\troom1\t" + std::to_string(int(rate)) + "\tL,R\t1\n"), "OK\n");
    }
    // Each call opens a new connection and sends the room's current epoch, so the serial is the
    // only part of the request that varies.
    std::string scopedReset(std::uint64_t serial) {
        Client& reader = room.connect();
        return reader.send("XR\tM\tsrc\t" + std::to_string(serial) + "\t" + room.state.resetAuthorityEpoch + "\n");
    }
};

TEST_F(IngestTest, TenSecondsMatchADirectMeterAndFillTheHistory) {
    feed(master, 0, 1000);
    // The reference meter gets the same rate, channel count, weights and blocks without the
    // connection loop, so a difference in loudness can only come from the path in between.
    MeterCore direct(48000.0, 2, nullptr);
    const std::vector<double> weights = weightsFor({"L", "R"});
    direct.configure(2, &weights);
    for (int b = 0; b < 1000; ++b) {
        const AnalysisSnapshot s = sine(std::int64_t{b} * kBlock, kBlock);
        // Samples are planar: all frames of the left channel come first, and the right channel
        // starts kBlock floats later.
        const float* channels[2] = {s.samples.data(), s.samples.data() + kBlock};
        direct.process(channels, kBlock);
    }
    ASSERT_TRUE(std::isfinite(p.view.i));
    EXPECT_NEAR(p.view.i, direct.integrated(), 1e-9);
    EXPECT_NEAR(p.view.seconds, 10.0, 1e-12);
    EXPECT_TRUE(p.view.measured);
    EXPECT_FALSE(p.view.incomplete);
    EXPECT_TRUE(p.complete);
    EXPECT_EQ(p.view.sessionSerial, 1u);
    EXPECT_EQ(p.lastSampleEnd, 480'000);
    const auto history = p.historyState();
    EXPECT_TRUE(history.available);
    EXPECT_FALSE(history.incomplete);
    // 480000 frames make 100 hops of 4800 frames, and the timeline holds one row for each of the
    // 10 seconds.
    EXPECT_EQ(history.retainedHops, 100u);
    ASSERT_TRUE(p.timeline);
    EXPECT_EQ(p.timeline->total(), 10u);
    EXPECT_EQ(p.evidence->evidence.measuredHops, 100u);
}

TEST_F(IngestTest, ScopedResetNamesTheMeasuredMasterOnce) {
    EXPECT_EQ(scopedReset(1), "ERR unavailable\n"); // nothing measured yet
    feed(master, 0, 20);
    EXPECT_EQ(scopedReset(1), "OK\n");
    EXPECT_EQ(p.view.sessionSerial, 2u);
    // The reset drew a new serial: serial 1 no longer names the programme.
    EXPECT_EQ(scopedReset(1), "ERR unavailable\n");
    Client& reader = room.connect();
    // Serial 2 is the current one here, so the refusal comes from the epoch alone.
    EXPECT_EQ(reader.send("XR\tM\tsrc\t2\t999\n"), "ERR unavailable\n"); // another service epoch
}

TEST_F(IngestTest, OverlapMetersOnlyNewFramesAndAGapMarksTheViewIncomplete) {
    feed(master, 0, 10);
    // The feed ended at 4800, so this packet, covering 4700 to 5180, repeats 100 frames and brings
    // 380 new ones. Metering all of it would put the capture position at 5280.
    ASSERT_EQ(master.send(ProgrammeRoom::upload(sine(4700, kBlock))), "OK\n");
    EXPECT_EQ(p.lastSampleEnd, 5180);
    EXPECT_EQ(p.meter->capturePosition, 5180);
    EXPECT_FALSE(p.view.incomplete);
    // Nothing new: nothing changes (the relay refuses such an upload, so it goes in directly).
    p.ingest(room.state.authority, "src", "socket-1", sine(4000, 1000), {}, false);
    EXPECT_EQ(p.meter->capturePosition, 5180);
    ASSERT_EQ(master.send(ProgrammeRoom::upload(sine(5190, kBlock))), "OK\n");
    EXPECT_TRUE(p.view.incomplete);
    EXPECT_FALSE(p.complete);
    // The packet starts 10 frames after the last end. The capture position counts metered frames
    // and advances by 480 to 5660, while the sample end follows the packet to 5670, so the two
    // differ by the gap from here on.
    EXPECT_EQ(p.meter->capturePosition, 5180 + kBlock);
    EXPECT_EQ(p.lastSampleEnd, 5190 + kBlock);
}

TEST(ProgrammeStart, AMidStreamStartIsIncompleteAndLeadsInItsTruePeak) {
    // A step from silence to 0.5 overshoots in the interpolated true peak; after a mid-stream start
    // the first samples count with their sample peak instead.
    for (const std::int64_t start : {std::int64_t{0}, std::int64_t{48000}}) {
        SCOPED_TRACE(start);
        ProgrammeRoom room;
        Client& master = room.publisher("src");
        // The sine only supplies a valid packet of 8 frames; its samples are overwritten with the
        // constant level.
        AnalysisSnapshot s = sine(start, 8);
        std::fill(s.samples.begin(), s.samples.end(), 0.5f);
        ASSERT_EQ(master.send(ProgrammeRoom::upload(s)), "OK\n");
        const RerovevMasterProgramme& p = room.programme();
        EXPECT_EQ(p.view.incomplete, start != 0);
        EXPECT_EQ(p.complete, start == 0);
        // Half of full scale is about -6.02 dB. From position 0 the step counts as real and its
        // overshoot must show, but after a mid-stream start the earlier signal is unknown, so the
        // peak has to stay at the sample level.
        if (start == 0)
            EXPECT_GT(p.view.truePeakDb, 20.0 * std::log10(0.5) + 0.01);
        else
            EXPECT_NEAR(p.view.truePeakDb, 20.0 * std::log10(0.5), 1e-6);
    }
}

TEST_F(IngestTest, RefusedPacketsChangeNothing) {
    feed(master, 0, 10);
    // The order fixes the connection names used in the cases: the stem becomes socket-2 and the
    // idle master socket-3.
    room.publisher("stem", "S");
    room.publisher("idle", "M", "room1", false);
    const auto& authority = room.state.authority;
    const RerovevHostTimecode tc{};
    // The packet continues exactly at the end of the feed, so it would be metered if it were not
    // for the one fault each case puts in.
    auto next = [] { return sine(4800, kBlock); };
    struct Case {
        const char* name;
        std::string source;
        std::string connection;
        AnalysisSnapshot packet;
    };
    std::vector<Case> cases;
    {
        AnalysisSnapshot s = next();
        s.channels = 17;
        // Labels and samples are resized to match, which leaves the channel count as the only
        // reason to refuse the packet.
        s.labels.assign(17, "C");
        s.samples.assign(17u * kBlock, 0.1f);
        cases.push_back({"17 channels", "src", "socket-1", s});
    }
    {
        AnalysisSnapshot s = next();
        s.discontinuity = true;
        cases.push_back({"discontinuity", "src", "socket-1", s});
    }
    {
        AnalysisSnapshot s = next();
        s.ready = false;
        cases.push_back({"not ready", "src", "socket-1", s});
    }
    {
        AnalysisSnapshot s = next();
        // Two channels of 480 frames need 960 samples, and this leaves 959.
        s.samples.pop_back();
        cases.push_back({"wrong sample count", "src", "socket-1", s});
    }
    cases.push_back({"not the master", "stem", "socket-2", next()});
    cases.push_back({"master on another connection", "src", "socket-2", next()});
    cases.push_back({"inactive source", "idle", "socket-3", next()});
    // The state is captured once and compared after every case, so a change that slips through in
    // one case also fails the cases after it.
    const RerovevMasterProgramme::View before = p.view;
    const std::int64_t end = p.lastSampleEnd;
    const std::uint64_t counter = p.sessionCounter;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        p.ingest(authority, c.source, c.connection, c.packet, tc, false);
        EXPECT_EQ(p.view, before);
        EXPECT_EQ(p.lastSampleEnd, end);
        EXPECT_EQ(p.sessionCounter, counter);
        EXPECT_EQ(p.meter->capturePosition, 4800);
    }
}

TEST_F(IngestTest, ANewRateOnTheSameSeatArchivesUnderTheSameSerial) {
    feed(master, 0, 30);
    const std::uint64_t revision = p.historyRevision;
    reregister(master, 44100.0);
    // The position carries on at 14400, where the first 30 blocks ended, so the rate is the only
    // thing that changes.
    feed(master, 14400, 30, 44100.0);
    EXPECT_EQ(p.view.sessionSerial, 1u);
    EXPECT_EQ(p.historyRevision, revision + 1);
    ASSERT_EQ(p.archive.size(), 1u);
    EXPECT_EQ(p.archive.front().hops.size(), 3u);
    EXPECT_EQ(p.archive.front().sampleRate, 48000.0);
    EXPECT_NEAR(p.archivedSeconds, 0.3, 1e-12);
    EXPECT_GT(p.view.seconds, 0.3);
    EXPECT_GT(p.ordinalBase, 3u); // the archived ingester's ordinals stay taken
    // Three hops come from the archived segment and three from the new ingester, so the history
    // runs across the change of rate.
    EXPECT_EQ(p.historyState().retainedHops, 3u + 3u);
}

TEST_F(IngestTest, ANewConnectionStartsANewSerialAndKeepsTheTimeline) {
    feed(master, 0, 30);
    reregister(master, 44100.0);
    feed(master, 14400, 30, 44100.0);
    ASSERT_EQ(p.archive.size(), 1u);
    const std::uint64_t rows = p.timeline->total();
    // The measurement was made on an earlier connection of the same source (the election stayed).
    p.connection = "socket-0";
    feed(master, 28800, 1, 44100.0);
    EXPECT_EQ(p.view.sessionSerial, 2u);
    // The archived segment goes with the old measurement. It does not count as evicted, because
    // that count is for rows lost to the limits.
    EXPECT_TRUE(p.archive.empty());
    EXPECT_EQ(p.evictedHops, 0u);
    ASSERT_TRUE(p.timeline);
    EXPECT_GE(p.timeline->total(), rows);
}

TEST_F(IngestTest, TwoRoomResetsGiveTwoSerialsAndTheNextPacketContinues) {
    feed(master, 0, 30);
    EXPECT_EQ(master.send("X\tsrc\n"), "OK\n");
    EXPECT_EQ(master.send("X\tsrc\n"), "OK\n");
    // Each reset draws its own serial, 1 to 2 to 3, even though no packet arrived in between.
    EXPECT_EQ(p.view.sessionSerial, 3u);
    EXPECT_TRUE(p.roomResetPending);
    EXPECT_FALSE(p.view.measured);
    EXPECT_FALSE(p.historyState().available);
    // Nothing new keeps the reset pending.
    p.ingest(room.state.authority, "src", "socket-1", sine(0, kBlock), {}, false);
    EXPECT_TRUE(p.roomResetPending);
    // The first new packet ends the pending reset and keeps serial 3, which the reset had already
    // drawn.
    feed(master, 14400, 10);
    EXPECT_FALSE(p.roomResetPending);
    EXPECT_EQ(p.view.sessionSerial, 3u);
    EXPECT_NEAR(p.view.seconds, 0.1, 1e-12);
    EXPECT_EQ(p.historyState().retainedHops, 1u);
    // The measurement begins at 14400 rather than 0 but is still whole, because the programme kept
    // the last sample end across the reset and the packet follows on from it.
    EXPECT_FALSE(p.view.incomplete);
}

TEST_F(IngestTest, TransportBytesFollowTheRoomsSyncMode) {
    std::vector<std::uint8_t> transport(kBlock, kTransportPlaying);
    // The first 240 frames play and the last 240 are stopped, so the room pauses in the middle of
    // the packet.
    std::fill(transport.begin() + 240, transport.end(), kTransportStopped);
    ASSERT_EQ(master.send(ProgrammeRoom::upload(sine(0, kBlock), transport)), "OK\n");
    EXPECT_EQ(p.snapshot.since, 240); // a pausing room meters only the playing frames
    EXPECT_TRUE(p.view.paused);
    std::fill(transport.begin(), transport.end(), kTransportPlaying);
    ASSERT_EQ(master.send(ProgrammeRoom::upload(sine(kBlock, kBlock), transport)), "OK\n");
    EXPECT_FALSE(p.view.paused);

    ASSERT_EQ(master.send("N\tsrc\tcontinuous\n"), "OK\n");
    std::fill(transport.begin(), transport.end(), kTransportStopped);
    ASSERT_EQ(master.send(ProgrammeRoom::upload(sine(2 * kBlock, kBlock), transport)), "OK\n");
    // In continuous mode the stopped frames are metered too: 240 from the first packet, 480 from
    // the second and 480 from this one make 1200.
    EXPECT_EQ(p.snapshot.since, 240 + 2 * kBlock);
    EXPECT_FALSE(p.view.paused);
}

TEST_F(IngestTest, APauseResetStartResetsTheRoom) {
    ASSERT_EQ(master.send("N\tsrc\tpause-reset\n"), "OK\n");
    std::vector<std::uint8_t> transport(kBlock, kTransportPlaying);
    feed(master, 0, 10);
    std::fill(transport.begin(), transport.end(), kTransportStopped);
    ASSERT_EQ(master.send(ProgrammeRoom::upload(sine(4800, kBlock), transport)), "OK\n");
    // Stopping does not reset anything; the serial changes only when playback starts again.
    EXPECT_EQ(p.view.sessionSerial, 1u);
    // The first 100 frames stay stopped, so the start falls inside the packet and 380 playing
    // frames follow it.
    std::fill(transport.begin() + 100, transport.end(), kTransportPlaying);
    ASSERT_EQ(master.send(ProgrammeRoom::upload(sine(5280, kBlock), transport)), "OK\n");
    EXPECT_EQ(p.view.sessionSerial, 2u);
    EXPECT_EQ(p.snapshot.since, kBlock - 100); // the new measurement holds only this packet's playing frames
}

TEST_F(IngestTest, ClockRunsAreCheckedAgainstTheTimecodeOrigin) {
    RerovevHostTimecode tc{};
    tc.frameRateBase = 25;
    tc.originKnown = 1;
    tc.editOriginSeconds = 3600.0;
    AnalysisSnapshot s = sine(kBlock, kBlock);
    s.hostMapped = true;
    s.hostStart = 96000;
    s.hostEnd = s.hostStart + kBlock;
    // The clock read 3602 s at the packet's start: host 96000 / 48 kHz + 3600 s, offset 0.
    s.clockRuns = {{kBlock, kBlock + 240, kBlock, 3602.0, true},
                   {kBlock + 240, 2 * kBlock, kBlock + 240, 3602.005, true}};
    s.sampleStart = 0;
    s.sampleEnd = kBlock;
    // The second run starts 240 frames later, which is 0.005 s at 48 kHz, so both runs agree with
    // the host position and give the same offset.
    s.clockRuns = {{0, 240, 0, 3602.0, true}, {240, kBlock, 240, 3602.005, true}};
    const auto& authority = room.state.authority;
    p.ingest(authority, "src", "socket-1", s, tc, false);
    EXPECT_TRUE(p.coordinatesKnown);
    EXPECT_FALSE(p.coordinatesDrift);
    EXPECT_FALSE(p.coordinatesMissing);
    EXPECT_TRUE(p.endClockSecondsKnown);
    // This is the reading at the start of the last run, not one extended to the end of the packet,
    // which would be 3602.01.
    EXPECT_EQ(p.endClockSeconds, 3602.005);
    EXPECT_NEAR(p.coordinateOffset, 0.0, 1e-9);

    AnalysisSnapshot drifted = sine(2 * kBlock, kBlock);
    drifted.hostMapped = true;
    drifted.hostStart = 96000 + kBlock;
    drifted.hostEnd = drifted.hostStart + kBlock;
    // Host position 96480 is 2.01 s, so the clock should read 3602.01. It reads 3602.5, an offset
    // of 0.49 s where the first packet had 0.
    drifted.clockRuns = {{2 * kBlock, 3 * kBlock, 2 * kBlock, 3602.5, true}};
    p.ingest(authority, "src", "socket-1", drifted, tc, false);
    EXPECT_TRUE(p.coordinatesDrift);

    AnalysisSnapshot noOrigin = sine(3 * kBlock, kBlock);
    noOrigin.clockRuns = {{3 * kBlock, 4 * kBlock, 3 * kBlock, 1.0, true}};
    // The packet still carries a clock reading, but without a known origin there is nothing to
    // check it against.
    tc.originKnown = 0;
    p.ingest(authority, "src", "socket-1", noOrigin, tc, false);
    EXPECT_TRUE(p.coordinatesMissing);
}

TEST_F(IngestTest, AMissingMeteringCopyClearsTheProgramme) {
    feed(master, 0, 10);
    {
        std::lock_guard lock(room.state.authorityMutex);
        // The null pointer stands in for the metering copy of an accepted packet. The programme
        // cannot continue across audio it never received, so it drops the whole measurement.
        room.services.meterPacket(room.state, "src", "socket-1", true, false, nullptr, {});
    }
    EXPECT_FALSE(p.meter);
    EXPECT_TRUE(p.view.sourceId.empty());
    // The next upload starts a new measurement on the same connection.
    feed(master, 4800, 1);
    // The serial counter outlives the clearing, so serial 1 is not given out again.
    EXPECT_EQ(p.view.sessionSerial, 2u);
    EXPECT_TRUE(p.view.measured);
}

TEST_F(IngestTest, ANewElectionClearsTheProgramme) {
    feed(master, 0, 10);
    ASSERT_EQ(master.send("D\n"), "OK\n");
    Client& reader = room.connect();
    reader.send("L\n"); // any command ticks the authority and syncs the programme
    EXPECT_TRUE(p.view.sourceId.empty());
    EXPECT_FALSE(p.meter);
    // Clearing draws no serial by itself; the next one is taken when a new measurement starts.
    EXPECT_EQ(p.sessionCounter, 1u);
}

} // namespace
} // namespace kirvo::programme_testing
