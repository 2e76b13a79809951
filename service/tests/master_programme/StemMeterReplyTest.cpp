// Stem and group meters through the service: feeding from uploads, readability, room resets and
// the loudness, plain RMS and radar replies.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "ProgrammeRoom.h"

namespace kirvo::programme_testing {
namespace {

// Returns the digits between `"sessionSerial":"` and the next quote; 17 is the length of that key
// with its colon and opening quote. An error reply such as "ERR unavailable" lacks the key and
// gives an empty string, so two error replies would compare equal: check for an empty serial or a
// leading `{` before relying on a comparison.
std::string serialOf(const std::string& reply) {
    const auto at = reply.find("\"sessionSerial\":\"");
    if (at == std::string::npos) return {};
    const auto begin = at + 17;
    return reply.substr(begin, reply.find('"', begin) - begin);
}

// Two stem publishers and a third connection for the requests, so that what is read never depends
// on the publisher's own connection. The references are set in declaration order once the base
// room is built.
struct StemRoom : ProgrammeRoom {
    Client& a = publisher("a", "S");
    Client& b = publisher("b", "S");
    Client& reader = connect();

    std::string groupId() { return state.authority.groups().at(0).id; }
    // `at` throws when the id has no meter, so a dropped meter fails here instead of being created
    // empty by the lookup.
    StemMeter& stem(const std::string& id) { return services.stemMeters().at(id); }
    std::string ask(const std::string& line) { return reader.send(line + "\n"); }
};

TEST(StemMeterReply, StemPacketsMakeAReadableMeterForTwoSeconds) {
    StemRoom room;
    ASSERT_EQ(room.a.send(ProgrammeRoom::upload(sine(0, 4800))), "OK\n");
    std::string reply = room.ask("LOUDNESS\ta");
    // The match is anchored at position 0 because the order of the leading members is part of the
    // reply's form, not just their presence.
    ASSERT_EQ(reply.rfind("{\"sourceId\":\"a\",\"generation\":1,\"epoch\":0,\"sessionSerial\":\"201\"", 0), 0u)
        << reply;
    EXPECT_NE(reply.find("\"sampleEnd\":\"4800\""), std::string::npos);
    EXPECT_NE(reply.find("\"paused\":false,\"incomplete\":false}\n"), std::string::npos) << reply;
    // "a" names a stem, so the group form finds nothing under it: the two kinds are looked up
    // apart even when the id exists.
    EXPECT_EQ(room.ask("LOUDNESS\tG\ta"), "ERR unavailable\n");

    const std::int64_t updated = room.stem("a").updated;
    // With the tick the read happens exactly 1.9 s after the last update, still inside the two
    // seconds. The second read is set 2.1 s after it, so the limit is bracketed from both sides
    // without resting on the exact nanosecond.
    testNow = updated + 1'900'000'000 - 1'000'000; // the read's clock tick adds 1 ms
    EXPECT_EQ(room.ask("LOUDNESS\ta").front(), '{');
    testNow = updated + 2'100'000'000;
    EXPECT_EQ(room.ask("LOUDNESS\ta"), "ERR unavailable\n");
    EXPECT_EQ(room.ask("RMS\tS\ta"), "ERR unavailable\n");
}

TEST(StemMeterReply, RoomResetHidesTheMeterUntilTheNextPacketWithANewSerial) {
    // Both ways to reset must end alike: the plain "X" that names just the source, and the scoped
    // "XR" that must also name the serial and epoch it was read under.
    for (const bool scoped : {false, true}) {
        StemRoom room;
        ASSERT_EQ(room.a.send(ProgrammeRoom::upload(sine(0, 4800))), "OK\n");
        const std::string serial = serialOf(room.ask("LOUDNESS\ta"));
        ASSERT_FALSE(serial.empty());
        if (scoped) {
            EXPECT_EQ(room.ask("XR\tS\ta\t" + serial + "\t" + room.state.resetAuthorityEpoch), "OK\n");
            // The same request again is refused, since the meter it names was already reset. The
            // epoch is read afresh for each request, so a stale epoch string is not what refuses
            // the repeat.
            EXPECT_EQ(room.ask("XR\tS\ta\t" + serial + "\t" + room.state.resetAuthorityEpoch), "ERR unavailable\n");
        } else {
            EXPECT_EQ(room.ask("X\ta"), "OK\n");
        }
        EXPECT_EQ(room.ask("LOUDNESS\ta"), "ERR unavailable\n");
        ASSERT_EQ(room.a.send(ProgrammeRoom::upload(sine(4800, 4800))), "OK\n");
        // The upload continues at frame 4800, directly after the first window, yet the serial
        // differs. A reader can therefore tell a reset from a measurement that simply went on.
        const std::string next = serialOf(room.ask("LOUDNESS\ta"));
        EXPECT_FALSE(next.empty());
        EXPECT_NE(next, serial);
    }
}

TEST(StemMeterReply, AWrongSerialOrEpochDoesNotReset) {
    StemRoom room;
    ASSERT_EQ(room.a.send(ProgrammeRoom::upload(sine(0, 4800))), "OK\n");
    const std::string serial = serialOf(room.ask("LOUDNESS\ta"));
    // Serial and epoch are well formed, but the serial is one too high, as from a reader that
    // looked at another measurement. The next request has the right serial under the wrong kind.
    // Both must leave the meter untouched, which the unchanged serial at the end shows.
    EXPECT_EQ(room.ask("XR\tS\ta\t" + std::to_string(std::stoull(serial) + 1) + "\t" + room.state.resetAuthorityEpoch),
              "ERR unavailable\n");
    EXPECT_EQ(room.ask("XR\tG\ta\t" + serial + "\t" + room.state.resetAuthorityEpoch), "ERR unavailable\n");
    EXPECT_EQ(serialOf(room.ask("LOUDNESS\ta")), serial);
}

// Both members upload with a host mapping, because a group is measured on the timeline they share.
// The group id and the stem ids are separate name spaces: the id answers under "G" and is
// unavailable both as "S" and in the short form that has no kind.
TEST(StemMeterReply, GroupMeterFollowsItsMembers) {
    StemRoom room;
    ASSERT_EQ(room.a.send(ProgrammeRoom::uploadMapped(sine(0, 4800))), "OK\n");
    ASSERT_EQ(room.b.send(ProgrammeRoom::uploadMapped(sine(0, 4800))), "OK\n");
    const std::string gid = room.groupId();
    const std::string reply = room.ask("LOUDNESS\tG\t" + gid);
    ASSERT_EQ(reply.front(), '{') << reply;
    EXPECT_FALSE(serialOf(reply).empty());
    const std::string rms = room.ask("RMS\tG\t" + gid);
    EXPECT_NE(rms.find(",\"plainRms\":{\"epoch\":"), std::string::npos) << rms;
    EXPECT_EQ(rms.find("resetAuthorityEpoch"), std::string::npos);
    EXPECT_EQ(room.ask("RMS\tS\t" + gid), "ERR unavailable\n");
    EXPECT_EQ(room.ask("LOUDNESS\t" + gid), "ERR unavailable\n");

    // One member delivers more than the meter measured: the group read moved on.
    StemMeter& meter = room.services.groupMeters().at(gid);
    // Moving the meter's end back by one frame stands for a group that has got further than its
    // meter. The read compares the two ends and refuses rather than report a value that lags.
    meter.sampleEnd -= 1;
    EXPECT_EQ(room.ask("LOUDNESS\tG\t" + gid), "ERR unavailable\n");
}

TEST(StemMeterReply, RmsLevelPausedAndMissingChannels) {
    StemRoom room;
    ASSERT_EQ(room.a.send(ProgrammeRoom::upload(sine(0, 4800))), "OK\n");
    StemMeter& m = room.stem("a");
    // The expected -6.0206 dB matches the highest entry, 20·log10(0.5). The unequal first entry
    // tells that apart from other readings: 0.25 alone would give -12.04 dB and a power mean of
    // the three about -7.27 dB.
    m.snapshot.rms = {0.25, 0.5, 0.5};
    m.snapshot.running = false;
    std::string reply = room.ask("LOUDNESS\ta");
    EXPECT_NE(reply.find("\"rmsDb\":-6.0205999132796242,"), std::string::npos) << reply;
    EXPECT_NE(reply.find("\"paused\":true"), std::string::npos);
    // No channels and all-silent channels have no finite level in dB, as the logarithm of zero is
    // minus infinity, which JSON cannot carry. Both print null.
    for (const std::vector<double>& rms : {std::vector<double>{}, std::vector<double>{0.0, 0.0}}) {
        m.snapshot.rms = rms;
        reply = room.ask("LOUDNESS\ta");
        EXPECT_NE(reply.find("\"rmsDb\":null,"), std::string::npos) << reply;
    }
}

TEST(StemMeterReply, PlainRmsIsReportedOnlyWhileAttested) {
    StemRoom room;
    // Ten windows of 4800 frames cover 0 to 48000 without a hole, one second at 48 kHz, and that
    // makes the plain RMS valid. The next window starts at 48480, so 480 frames (10 ms) are
    // missing, and both the RMS and the loudness reply must admit it.
    for (int k = 0; k < 10; ++k) ASSERT_EQ(room.a.send(ProgrammeRoom::upload(sine(k * 4800, 4800))), "OK\n");
    EXPECT_NE(room.ask("RMS\tS\ta").find("\"valid\":true"), std::string::npos);
    ASSERT_EQ(room.a.send(ProgrammeRoom::upload(sine(48000 + 480, 4800))), "OK\n"); // frames missed
    const std::string rms = room.ask("RMS\tS\ta");
    EXPECT_NE(rms.find("\"recorded\":false,\"valid\":false,\"db\":null"), std::string::npos) << rms;
    EXPECT_NE(room.ask("LOUDNESS\ta").find("\"incomplete\":true}"), std::string::npos);
}

TEST(StemMeterReply, AMasterPacketDropsTheStemMeterOfItsId) {
    ProgrammeRoom room;
    Client& s = room.publisher("a", "S");
    ASSERT_EQ(s.send(ProgrammeRoom::upload(sine(0, 4800))), "OK\n");
    ASSERT_EQ(room.services.stemMeters().count("a"), 1u);
    // The same connection registers its id again as a master. The old meter is checked after the
    // next upload, since it is the first packet in the new role that drops it.
    ASSERT_EQ(s.send("U\ta\tM\tDrums\troom1\t48000\tL,R\t1\n"), "OK\n");
    ASSERT_EQ(s.send(ProgrammeRoom::upload(sine(4800, 4800))), "OK\n");
    EXPECT_EQ(room.services.stemMeters().count("a"), 0u);
}

// A meter with `hops` recorded 100 ms hops (momentary -30 from the fourth hop on).
struct RadarRoom : StemRoom {
    std::string serial;
    // `gapSecond` counts from zero and marks one second as incomplete; the default is larger than
    // any second the loop reaches, so it marks none.
    explicit RadarRoom(std::uint64_t hops, std::uint64_t gapSecond = ~0ull) {
        // One real upload creates the meter entry. Its contents are then replaced by hand, so that
        // hundreds of hops with known values need no audio. The serial is fixed at 77 for the
        // requests to spell out, and `updated` is set to the present so that the meter counts as
        // readable.
        EXPECT_EQ(a.send(ProgrammeRoom::upload(sine(0, 480))), "OK\n");
        StemMeter& m = stem("a");
        m.clearAll();
        m.core = std::make_unique<MeterCore>(48000.0, 2);
        m.owner = "socket-1";
        m.room = "room1";
        m.labels = {"L", "R"};
        m.generation = 1;
        m.sessionSerial = 77;
        m.updated = testNow;
        serial = "77";
        for (std::uint64_t s = 1; s <= hops; ++s) {
            // Sequences start at 1, hence the `s - 1`. For `gapSecond` 2 the condition holds at s
            // = 21 alone, the first hop of that second, so the flag is raised once and before that
            // hop is recorded.
            if ((s - 1) / 10 == gapSecond && (s - 1) % 10 == 0) m.secondIncomplete = true;
            ProgrammeHopEvent h{};
            h.epoch = 1;
            h.sequence = s;
            h.captureBegin = h.programmeBegin = std::int64_t(s - 1) * 4800;
            h.captureEnd = h.programmeEnd = std::int64_t(s) * 4800;
            h.mFullSupport = s >= 4;
            // The momentary window is four hops (400 ms) long. For the first three hops it would
            // begin before the programme, so its start is clamped to 0 and `mFullSupport` stays
            // false.
            h.mSupportBegin = std::max<std::int64_t>(0, h.programmeEnd - 4 * 4800);
            h.mSupportEnd = h.programmeEnd;
            // Inverts the loudness formula L = -0.691 + 10·log10(mean square). For -30 the mean
            // square is about 0.00117, and over the window's 4 * 4800 frames the energy is about
            // 22.5.
            h.mEnergyEnd = std::pow(10.0, (-30.0 + 0.691) / 10.0) * 4 * 4800;
            h.tpMax = 0.1;
            recordStemHop(&m, h);
        }
    }
    // An empty `sixth` leaves the field out altogether, whereas an empty `cursor` is still sent as
    // an empty field. The sixth field "1" asks for one-second rows instead of hops.
    std::string radar(const std::string& cursor, const std::string& sixth = "") {
        return ask("LOUDNESS_RADAR\tS\ta\t" + serial + "\t" + cursor + (sixth.empty() ? "" : "\t" + sixth));
    }
    // Each row opens with its quoted position, so `["` occurs once per row. The bracket that opens
    // the list is followed by another bracket or by `]` and is not counted.
    static std::size_t points(const std::string& reply) {
        std::size_t n = 0;
        for (std::size_t at = reply.find("[\""); at != std::string::npos; at = reply.find("[\"", at + 1)) ++n;
        return n;
    }
};

// Takes the authority mutex itself, so it must be called before the caller locks it; the helpers
// below fetch the connection first for that reason.
std::string connectionOf(ProgrammeRoom& room, const std::string& id) {
    std::lock_guard lock(room.state.authorityMutex);
    for (const auto& s : room.state.authority.sources())
        if (s.id == id) return s.connection;
    return {};
}

// Does the part of a stem upload that needs the mutex and hands back the metering still to be run.
// The work is given a pointer to `window`, so the caller keeps the window alive until it has run.
std::unique_ptr<ProgrammeServices::DeferredMetering> prepareStem(StemRoom& room, const AnalysisSnapshot& window) {
    const std::string connection = connectionOf(room, "a");
    std::lock_guard lock(room.state.authorityMutex);
    return room.services.meterPacketDeferred(room.state, "a", connection, false, false, &window, {});
}

TEST(StemMeterReply, AStemWindowIsMeteredOutsideTheLockAndShownOnlyOncePublished) {
    StemRoom room;
    ASSERT_EQ(room.a.send(ProgrammeRoom::upload(sine(0, 4800))), "OK\n");
    const std::string before = room.ask("LOUDNESS\ta");
    // The window runs from 4800 to 14400, two hops, which with the first upload makes the three
    // hops and the end of 14400 checked below.
    const AnalysisSnapshot next = sine(4800, 9600);
    const auto deferred = prepareStem(room, next);
    ASSERT_TRUE(deferred);
    deferred->run();
    // Readers keep the meter as it was until the run is published, serial and all.
    EXPECT_EQ(room.ask("LOUDNESS\ta"), before);
    {
        std::lock_guard lock(room.state.authorityMutex);
        deferred->publishLocked(room.state);
    }
    const std::string after = room.ask("LOUDNESS\ta");
    EXPECT_NE(after.find("\"sampleEnd\":\"14400\""), std::string::npos) << after;
    EXPECT_EQ(serialOf(after), serialOf(before));
    EXPECT_EQ(room.stem("a").hopCount, 3u);
}

TEST(StemMeterReply, AMeterDroppedOrReplacedWhileItsWindowRunsTakesNoStaleResult) {
    for (const bool replaced : {false, true}) {
        StemRoom room;
        ASSERT_EQ(room.a.send(ProgrammeRoom::upload(sine(0, 4800))), "OK\n");
        const std::string connection = connectionOf(room, "a");
        const AnalysisSnapshot next = sine(4800, 4800);
        const auto deferred = prepareStem(room, next);
        ASSERT_TRUE(deferred);
        const AnalysisSnapshot restart = sine(0, 480, 48000.0, 0.1, 2);
        {
            std::lock_guard lock(room.state.authorityMutex);
            room.services.stemMeters().erase("a");
            // `meterPacket` meters at once under the lock, unlike the deferred form. The new meter
            // ends at 480 in generation 2, so a stale publish would show as an end of 9600 or as
            // generation 1.
            if (replaced) room.services.meterPacket(room.state, "a", connection, false, false, &restart, {});
        }
        deferred->run(); // the core outlives its meter
        // The lock is held to the end of the iteration because the meters are inspected directly.
        // No request may be sent from here on, as its handler would wait for the same mutex.
        std::lock_guard lock(room.state.authorityMutex);
        deferred->publishLocked(room.state);
        auto& meters = room.services.stemMeters();
        if (!replaced) {
            EXPECT_EQ(meters.count("a"), 0u);
        } else {
            ASSERT_EQ(meters.count("a"), 1u);
            EXPECT_EQ(meters.at("a").sampleEnd, 480);
            EXPECT_EQ(meters.at("a").generation, 2);
        }
    }
}

// `window` of "a" as its upload goes under the mutex (mapped one to one on the host timeline),
// with its metering left lent out; `window` must outlive the returned work.
std::unique_ptr<ProgrammeServices::DeferredMetering> publishLent(StemRoom& room, AnalysisSnapshot& window) {
    const std::string connection = connectionOf(room, "a");
    window.hostMapped = true;
    window.hostStart = window.sampleStart;
    window.hostEnd = window.sampleEnd;
    std::lock_guard lock(room.state.authorityMutex);
    // The frames enter the shared PCM before the metering is prepared, both under one lock. A
    // refused publish gives null, which callers must check before using the work.
    if (!room.state.sharedPCM.publish(room.state.authority, "a", connection, window, room.state.clock()))
        return nullptr;
    return room.services.meterPacketDeferred(room.state, "a", connection, false, false, &window, {});
}

// A group of "a" and "b" metered to 4,800 with "b" at 7,200; "a" brings the group to 7,200 with
// a window whose metering is lent out (`deferred`, not run yet).
struct LentGroupRoom : StemRoom {
    std::string gid;
    std::string before; ///< the group's loudness reply before that window
    // Declared before `deferred`, so that the work is destroyed before the window it points to.
    AnalysisSnapshot next = sine(4800, 4800);
    std::unique_ptr<ProgrammeServices::DeferredMetering> deferred;

    LentGroupRoom() {
        EXPECT_EQ(a.send(ProgrammeRoom::uploadMapped(sine(0, 4800))), "OK\n");
        EXPECT_EQ(b.send(ProgrammeRoom::uploadMapped(sine(0, 4800))), "OK\n");
        EXPECT_EQ(b.send(ProgrammeRoom::uploadMapped(sine(4800, 2400))), "OK\n");
        gid = groupId();
        before = groupLoudness();
        EXPECT_EQ(before.front(), '{') << before;
        deferred = publishLent(*this, next);
        EXPECT_TRUE(deferred);
    }
    std::string groupLoudness() { return ask("LOUDNESS\tG\t" + gid); }
    /// Runs and publishes the lent work round by round, as the upload does; the rounds it took.
    int finish() {
        int rounds = 1;
        for (deferred->run();; ++rounds) {
            std::unique_lock lock(state.authorityMutex);
            if (!deferred->publishLocked(state)) return rounds;
            lock.unlock();
            deferred->run();
        }
    }
};

TEST(StemMeterReply, AGroupWindowRunsOutsideTheLockWhileTheMeterAnswersAsBefore) {
    LentGroupRoom room;
    ASSERT_TRUE(room.deferred);
    EXPECT_EQ(room.groupLoudness(), room.before);
    // "b" brings the group to 9,600 meanwhile and leaves its frames to the lent window's upload.
    ASSERT_EQ(room.b.send(ProgrammeRoom::uploadMapped(sine(7200, 2400))), "OK\n");
    EXPECT_EQ(room.groupLoudness(), room.before);
    EXPECT_EQ(room.services.groupMeters().at(room.gid).sampleEnd, 4800);

    EXPECT_EQ(room.finish(), 2);
    const std::string after = room.groupLoudness();
    EXPECT_NE(after.find("\"sampleEnd\":\"9600\""), std::string::npos) << after;
    EXPECT_EQ(serialOf(after), serialOf(room.before));
}

TEST(StemMeterReply, AGroupWhoseRunChangesWhileItsWindowRunsAnswersAsBeforeUntilPublished) {
    LentGroupRoom room;
    ASSERT_TRUE(room.deferred);
    // "b" starts a new run: the group's epoch moves on while the window runs.
    ASSERT_EQ(room.b.send(ProgrammeRoom::uploadMapped(sine(0, 7200, 48000.0, 0.1, 2))), "OK\n");
    EXPECT_EQ(room.groupLoudness(), room.before);
    room.finish();
    EXPECT_NE(room.groupLoudness(), room.before);
}

TEST(StemMeterReply, AGroupMeterDroppedWhileItsWindowRunsTakesNoStaleResult) {
    StemRoom room;
    ASSERT_EQ(room.a.send(ProgrammeRoom::uploadMapped(sine(0, 4800))), "OK\n");
    ASSERT_EQ(room.b.send(ProgrammeRoom::uploadMapped(sine(0, 4800))), "OK\n");
    ASSERT_EQ(room.b.send(ProgrammeRoom::uploadMapped(sine(4800, 4800))), "OK\n");
    const std::string gid = room.groupId();
    AnalysisSnapshot next = sine(4800, 4800);
    const auto deferred = publishLent(room, next);
    ASSERT_TRUE(deferred);
    {
        std::lock_guard lock(room.state.authorityMutex);
        room.services.groupMeters().erase(gid);
    }
    deferred->run(); // the core outlives its meter
    std::lock_guard lock(room.state.authorityMutex);
    // False means there is no further round. The dropped meter must not come back through the
    // publish either, which the count confirms.
    EXPECT_FALSE(deferred->publishLocked(room.state));
    EXPECT_EQ(room.services.groupMeters().count(gid), 0u);
}

TEST(StemMeterReply, RadarPagesAfterACursor) {
    const struct {
        std::uint64_t hops;
        std::string cursor, sixth, head;
        std::size_t points;
    } cases[] = {
        {250, "-", "", "\"begin\":0,\"total\":250,\"evicted\":false", 250},
        {250, "200", "", "\"begin\":200,\"total\":250,\"evicted\":false", 50},
        {250, "250", "", "\"begin\":250,\"total\":250,\"evicted\":false,\"rows\":[]}", 0},
        {1000, "100", "", "\"begin\":400,\"total\":1000,\"evicted\":true", 600},
        {1000, "-", "", "\"begin\":400,\"total\":1000,\"evicted\":false", 600},
        {1005, "-", "1", "\"begin\":0,\"total\":100,\"evicted\":false", 100},
    };
    // The cursor is the number of the first row wanted, so 200 of 250 leaves 50 rows and 250 gives
    // an empty page. The last 600 hops are kept: of 1000, the oldest is 400, and cursor 100 is
    // moved there and reported as evicted, while "-" never asked for the lost rows. With
    // one-second rows, 1005 hops give 100 whole seconds and the five left over are not listed.
    for (const auto& c : cases) {
        RadarRoom room(c.hops);
        const std::string reply = room.radar(c.cursor, c.sixth);
        EXPECT_NE(reply.find("{\"sourceId\":\"a\",\"sessionSerial\":\"77\"," + c.head), std::string::npos)
            << c.hops << " " << c.cursor << ": " << reply.substr(0, 120);
        EXPECT_EQ(RadarRoom::points(reply), c.points) << c.hops << " " << c.cursor;
        EXPECT_EQ(reply.back(), '\n');
    }
}

TEST(StemMeterReply, RadarPointsAndErrors) {
    RadarRoom room(250, 2);
    const std::string reply = room.radar("0");
    // Rows carry their end position. The first hop has no full momentary window and prints null;
    // the fourth, ending at 19200, is the first with a value.
    EXPECT_NE(reply.find("\"rows\":[[\"4800\",null,null],"), std::string::npos) << reply.substr(0, 200);
    EXPECT_NE(reply.find("[\"19200\",-30"), std::string::npos);
    const std::string seconds = room.radar("2", "1");
    // Second 2 ends at 144000 and is null because of the gap; second 3 has its value again, so the
    // mark does not spread beyond its own second.
    EXPECT_NE(seconds.find("\"rows\":[[\"144000\",null,null],[\"192000\",-30"), std::string::npos) << seconds;

    // A cursor equal to the total is valid, one past it is not. Malformed fields give "ERR
    // command" before any meter is looked up, including a serial of 25 digits, which no 64-bit
    // number can hold, and the serial 0. Well-formed requests that match no meter give "ERR
    // unavailable".
    EXPECT_EQ(room.radar("251"), "ERR cursor\n");
    EXPECT_EQ(room.radar("-", "10"), "ERR command\n");
    EXPECT_EQ(room.radar("x"), "ERR command\n");
    EXPECT_EQ(room.radar(""), "ERR command\n");
    EXPECT_EQ(room.ask("LOUDNESS_RADAR\tS\ta\t1234567890123456789012345\t-"), "ERR command\n");
    EXPECT_EQ(room.ask("LOUDNESS_RADAR\tS\ta\t0\t-"), "ERR command\n");
    EXPECT_EQ(room.ask("LOUDNESS_RADAR\tQ\ta\t77\t-"), "ERR command\n");
    EXPECT_EQ(room.ask("LOUDNESS_RADAR\tS\ta\t78\t-"), "ERR unavailable\n");
    EXPECT_EQ(room.ask("LOUDNESS_RADAR\tG\ta\t77\t-"), "ERR unavailable\n");
    EXPECT_EQ(room.ask("LOUDNESS_RADAR\tS\ta\t00077\t250").rfind("{\"sourceId\":\"a\"", 0), 0u)
        << "leading zeros name the same serial";
}

} // namespace
} // namespace kirvo::programme_testing
