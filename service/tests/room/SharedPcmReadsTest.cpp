/*
 * Publishes packets into a small room and reads them back by source or by group, checking which
 * requests succeed and exactly which frames come out. Sample values encode their frame index, so
 * the origin and order of a window can be read from its contents. Reads of one source are tried
 * against argument limits, age, cursors and the delay ring. Group reads are tried against the
 * members' overlap on the host timeline, their epochs and their clock runs.
 */
#include "RoomFixture.h"

namespace kirvo {
namespace {

using testing::frameValue;
using testing::GroupRoom;
using testing::kMs;
using testing::makePacket;
using testing::Room;
using Role = RerovevRoomAuthority::Role;
using Cursor = RerovevSharedPCM::Cursor;

constexpr std::int64_t kS = 1'000'000'000;

TEST(SharedPcmReads, ArgumentsAndRolesDecideWhetherASourceIsRead) {
    Room room;
    room.add("m", Role::Master);
    room.add("s", Role::Stem);
    // Three packets that continue each other give 24,576 frames, enough for the longest request of
    // 16,384 and for 1,024 frames lying 300 ms back.
    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(room.publish("m", makePacket(8192 * k, 8192)));
        ASSERT_TRUE(room.publish("s", makePacket(8192 * k, 8192)));
    }
    struct Case {
        const char* id;
        std::int32_t frames;
        std::int32_t delayMs;
        bool ok;
    };
    // Frame counts run from 1 to 16,384. Delays of 7 and 301 ms are refused for a stem while 300
    // ms passes, and the master is refused at 5 ms, a delay a stem may use. An id that is not
    // attached fails as well.
    const Case cases[] = {
        {"s", 1024, 0, true},  {"s", 0, 0, false},      {"s", 16385, 0, false}, {"s", 16384, 0, true},
        {"s", 1024, 7, false}, {"s", 1024, 301, false}, {"s", 1024, 300, true}, {"m", 1024, 0, true},
        {"m", 1024, 5, false}, {"x", 1024, 0, false},
    };
    for (const auto& c : cases) {
        AnalysisSnapshot out;
        EXPECT_EQ(room.pcm.takeSource(room.authority, c.id, out, c.frames, 0, false, {}, c.delayMs), c.ok)
            << c.id << " " << c.frames << " frames, " << c.delayMs << " ms";
        if (!c.ok) continue;
        // At 48 kHz a millisecond is 48 frames, so 300 ms is 14,400 frames and that window ends at
        // 24,576 - 14,400 = 10,176.
        const std::int64_t delayFrames = c.delayMs * 48;
        EXPECT_EQ(out.sampleEnd, 24576 - delayFrames); // always ends at the newest sample minus the delay
        EXPECT_EQ(out.actualFrames, c.frames);
        EXPECT_EQ(frameValue(out, 0), static_cast<float>(out.sampleStart));
        // For a single source the epoch is the serial of its run, the value a later cursor has to
        // repeat.
        EXPECT_EQ(out.continuityEpoch, static_cast<std::uint32_t>(room.serial(c.id)));
    }
}

// The packet is dated 5 s and the limit is inclusive: 7 s still reads, one nanosecond more does
// not. A reading time before the packet's own is refused as well.
TEST(SharedPcmReads, RecordOlderThanTwoSecondsIsNotRead) {
    Room room;
    room.add("s", Role::Stem);
    ASSERT_TRUE(room.publish("s", makePacket(0, 1000), 5 * kS));
    struct Case {
        std::int64_t now;
        bool ok;
    };
    for (const Case c : {Case{7 * kS, true}, Case{7 * kS + 1, false}, Case{5 * kS - 1, false}}) {
        AnalysisSnapshot out;
        EXPECT_EQ(room.pcm.takeSource(room.authority, "s", out, 100, c.now, false, {}, 0), c.ok) << c.now;
    }
}

// The valid mark at 6 s makes the window readable up to and including 8 s. Had the foreign mark at
// 9 s counted, 8 s would lie before it, and had the mark at 5 s moved the time back, 8 s would be
// too late.
TEST(SharedPcmReads, AWindowIsFreshFromItsLatestMarkOnItsOwnConnection) {
    Room room;
    room.add("s", Role::Stem);
    ASSERT_TRUE(room.publish("s", makePacket(0, 1000), 5 * kS));
    room.pcm.markFresh("s", "socket-other", 9 * kS); // another connection's mark changes nothing
    room.pcm.markFresh("s", Room::connectionOf("s"), 6 * kS);
    room.pcm.markFresh("s", Room::connectionOf("s"), 5 * kS); // never back in time
    struct Case {
        std::int64_t now;
        bool ok;
    };
    for (const Case c : {Case{8 * kS, true}, Case{8 * kS + 1, false}}) {
        AnalysisSnapshot out;
        EXPECT_EQ(room.pcm.takeSource(room.authority, "s", out, 100, c.now, false, {}, 0), c.ok) << c.now;
    }
}

TEST(SharedPcmReads, PartialReadsAndCursorsTakeWhatIsThere) {
    Room room;
    room.add("s", Role::Stem);
    ASSERT_TRUE(room.publish("s", makePacket(500, 100)));
    AnalysisSnapshot out;
    // Only 100 frames exist. Without the partial flag a short window fails, with it the read
    // returns what is there.
    EXPECT_FALSE(room.pcm.takeSource(room.authority, "s", out, 1024, 0, false, {}, 0));
    ASSERT_TRUE(room.pcm.takeSource(room.authority, "s", out, 1024, 0, true, {}, 0));
    EXPECT_EQ(out.actualFrames, 100);
    EXPECT_EQ(out.sampleStart, 500);

    const auto serial = static_cast<std::uint32_t>(room.serial("s"));
    struct Case {
        const char* what;
        Cursor cursor;
        bool ok;
        std::int32_t frames;
    };
    // The window holds frames 500 to 600 and 50 are asked for. A cursor with matching generation
    // and serial limits the read to what lies after its end, so 590 gives 10 frames and 600 fails.
    // If either differs, the cursor is ignored and the newest 50 come back. An end at 100 leaves
    // more than 50 new frames, so the request sets the length.
    const Case cases[] = {
        {"nothing new", {1, serial, 600}, false, 0},           {"ten new frames", {1, serial, 590}, true, 10},
        {"another serial", {1, serial + 1, 590}, true, 50},    {"another generation", {2, serial, 590}, true, 50},
        {"end before the window", {1, serial, 100}, true, 50},
    };
    for (const auto& c : cases) {
        AnalysisSnapshot read;
        EXPECT_EQ(room.pcm.takeSource(room.authority, "s", read, 50, 0, false, c.cursor, 0), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(read.actualFrames, c.frames) << c.what;
            EXPECT_EQ(read.sampleEnd, 600) << c.what;
        }
    }
}

TEST(SharedPcmReads, DelayedReadAcrossTheRingSeamComesOutInOrder) {
    Room room;
    room.add("s", Role::Stem);
    ASSERT_TRUE(room.publish("s", makePacket(0, 8192)));
    AnalysisSnapshot out;
    // The first delayed read creates the ring; 16,384 frames 300 ms back are not there yet.
    EXPECT_FALSE(room.pcm.takeSource(room.authority, "s", out, 16384, 0, false, {}, 300));
    ASSERT_NE(room.pcm.record("s")->delay, nullptr);
    // The capacity is the longest read plus the longest delay: 16,384 + 14,400 = 30,784 frames.
    EXPECT_EQ(room.pcm.record("s")->delay->capacity(), 30784);

    // The ring stays in place although the read that created it failed, so these packets are kept
    // in it. With 49,152 as the newest end, a ring of 30,784 frames reaches back to 18,368,
    // exactly where the next read starts.
    for (int k = 1; k < 6; ++k) ASSERT_TRUE(room.publish("s", makePacket(8192 * k, 8192)));
    // Newest sample 49,152; 300 ms = 14,400 frames back; the range [18,368, 34,752) spans the seam at 30,784.
    ASSERT_TRUE(room.pcm.takeSource(room.authority, "s", out, 16384, 0, false, {}, 300));
    EXPECT_EQ(out.sampleStart, 18368);
    EXPECT_EQ(out.sampleEnd, 34752);
    ASSERT_EQ(out.samples.size(), 2u * 16384u);
    // Collected in one flag so that a fault is reported once and not for thousands of frames.
    // Channels lie one after the other, so channel 1 starts at index 16,384.
    bool inOrder = true;
    for (std::int32_t f = 0; f < 16384; ++f) {
        const float expected = static_cast<float>(18368 + f);
        inOrder = inOrder && out.samples[static_cast<std::size_t>(f)] == expected &&
                  out.samples[static_cast<std::size_t>(16384 + f)] == -expected;
    }
    EXPECT_TRUE(inOrder);

    // A gap restarts the ring at the new packet: reaching back before it fails.
    ASSERT_TRUE(room.publish("s", makePacket(60000, 8192)));
    // The newest end is now 68,192, and 300 ms back is 53,792, before the ring's new start at
    // 60,000. The next read needs only 5 ms, or 240 frames, and its 1,000 frames start at 66,952,
    // inside the new run.
    EXPECT_FALSE(room.pcm.takeSource(room.authority, "s", out, 16384, 0, false, {}, 300));
    EXPECT_TRUE(room.pcm.takeSource(room.authority, "s", out, 1000, 0, false, {}, 5));
}

TEST(SharedPcmReads, GroupReadCoversOnlyTheSpanEveryMemberHolds) {
    GroupRoom room;
    ASSERT_TRUE(room.publish("a", makePacket(0, 8192, 10000)));             // host [10,000, 18,192)
    ASSERT_TRUE(room.publish("b", makePacket(0, 8192, 17192, 1, 0, 1e5f))); // host [17,192, 25,384)
    AnalysisSnapshot out;
    // The members share only host positions 17,192 to 18,192, which is 1,000 frames, so the full
    // 2,000 are refused and a partial read returns the overlap, numbered by host position.
    EXPECT_FALSE(room.read(out, 2000, false));
    ASSERT_TRUE(room.read(out, 2000, true));
    EXPECT_EQ(out.actualFrames, 1000);
    EXPECT_EQ(out.sampleStart, 17192);
    EXPECT_EQ(out.sampleEnd, 18192);
    EXPECT_TRUE(out.hostMapped);
    EXPECT_EQ(out.hostEnd, 18192);
    EXPECT_EQ(out.generation, static_cast<std::uint32_t>(room.authority.groups()[0].generation));
    for (std::int32_t i : {0, 999}) {
        // Host position 17,192 is frame 7,192 of a and frame 0 of b. The base of 1e5 tells b's
        // share of the sum apart, and the whole numbers are small enough for exact float sums.
        const float a = static_cast<float>(7192 + i), b = 1e5f + static_cast<float>(i);
        EXPECT_EQ(frameValue(out, i), a + b) << i;
        EXPECT_EQ(out.samples[static_cast<std::size_t>(1000 + i)], -a - b) << i;
    }
}

TEST(SharedPcmReads, GroupEpochsFollowTheMembersHostPositions) {
    GroupRoom room;
    ASSERT_TRUE(room.publish("a", makePacket(0, 1000, 5000)));
    ASSERT_TRUE(room.publish("b", makePacket(0, 1000, 5000)));
    AnalysisSnapshot out;
    RerovevSharedPCM::GroupClock clock, again;
    ASSERT_TRUE(room.read(out, 500, false, &clock));
    const std::uint32_t epoch = out.continuityEpoch;
    // On the first read the three epochs are the same number. They part only later, when some
    // kinds of break renew one and not another.
    EXPECT_EQ(clock.memberEpoch, static_cast<std::int32_t>(epoch));
    EXPECT_EQ(clock.hostEpoch, static_cast<std::int32_t>(epoch));

    // Both continue their host positions: the epoch holds and a cursor takes just the new frames.
    ASSERT_TRUE(room.publish("a", makePacket(1000, 100, 6000)));
    ASSERT_TRUE(room.publish("b", makePacket(1000, 100, 6000)));
    // A group cursor uses the group's generation and epoch, and its end is a host position, here
    // 6,000.
    const Cursor cursor{out.generation, out.continuityEpoch, out.sampleEnd};
    ASSERT_TRUE(room.read(out, 500, false, &again, cursor));
    EXPECT_EQ(out.continuityEpoch, epoch);
    EXPECT_EQ(out.actualFrames, 100);
    EXPECT_EQ(again.memberEpoch, clock.memberEpoch);

    // Both jump together: epoch and host epoch change, the member epoch stays.
    ASSERT_TRUE(room.publish("a", makePacket(1100, 1000, 9000)));
    ASSERT_TRUE(room.publish("b", makePacket(1100, 1000, 9000)));
    // The cursor is built from the previous result before the call fills out again.
    ASSERT_TRUE(room.read(out, 500, false, &again, Cursor{out.generation, out.continuityEpoch, out.sampleEnd}));
    EXPECT_NE(out.continuityEpoch, epoch);
    EXPECT_EQ(out.actualFrames, 500); // a changed epoch ignores the cursor
    EXPECT_EQ(again.memberEpoch, clock.memberEpoch);
    EXPECT_NE(again.hostEpoch, clock.hostEpoch);
    EXPECT_EQ(again.hostEpoch, static_cast<std::int32_t>(out.continuityEpoch));

    // Only one member jumps: the read fails rather than mixing.
    ASSERT_TRUE(room.publish("a", makePacket(2100, 1000, 20000)));
    // b's last packet ended at host 10,000, so b simply continues and only a breaks.
    ASSERT_TRUE(room.publish("b", makePacket(2100, 1000, 10000)));
    EXPECT_FALSE(room.read(out, 100, true));
}

TEST(SharedPcmReads, GroupOfOneIsReadThroughItsMember) {
    GroupRoom room;
    // b stays a member of the group but goes offline, which leaves a as the only one to read.
    auto offline = room.authority.slot("b")->publisher;
    offline.active = false;
    ASSERT_TRUE(room.authority.update("b", "socket-b", offline, 0));
    // Published without host positions, which a group of one does not need: the window ends at
    // 1,300, so 400 frames start at 900.
    ASSERT_TRUE(room.publish("a", makePacket(300, 1000)));
    AnalysisSnapshot out;
    RerovevSharedPCM::GroupClock clock;
    ASSERT_TRUE(room.read(out, 400, false, &clock));
    EXPECT_EQ(out.sampleStart, 900); // the member's own positions
    EXPECT_EQ(out.generation, static_cast<std::uint32_t>(room.authority.groups()[0].generation));
    EXPECT_EQ(out.continuityEpoch, static_cast<std::uint32_t>(clock.memberEpoch));
    // The epoch is the group's own and not the member's serial, unlike a direct read of the
    // source.
    EXPECT_NE(out.continuityEpoch, static_cast<std::uint32_t>(room.serial("a")));
}

TEST(SharedPcmReads, GroupClockRunNeedsEveryMemberToAgree) {
    struct Case {
        const char* what;
        // The time b gives where a gives 10.0. If they differ, the audio is still read but carries
        // no clock run.
        double secondsOfB;
        bool clockRun;
    };
    for (const Case c : {Case{"same clock", 10.0, true}, Case{"another reading", 10.5, false}}) {
        GroupRoom room;
        auto a = makePacket(0, 1000, 5000);
        auto b = makePacket(0, 1000, 5000);
        a.clockRuns = {AnalysisClockRun{0, 1000, 0, 10.0, true}};
        // b's run begins at frame 200 and a's at 0, so they share frames 200 to 1,000. With frame
        // 0 at host 5,000 that becomes 5,200 to 6,000.
        b.clockRuns = {AnalysisClockRun{200, 1000, 0, c.secondsOfB, true}};
        ASSERT_TRUE(room.publish("a", a));
        ASSERT_TRUE(room.publish("b", b));
        AnalysisSnapshot out;
        ASSERT_TRUE(room.read(out, 1000, false)) << c.what;
        if (!c.clockRun) {
            EXPECT_TRUE(out.clockRuns.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(out.clockRuns.size(), 1u);
        // Moved to host positions; starts where the later member's run starts.
        EXPECT_EQ(out.clockRuns[0], (AnalysisClockRun{5200, 6000, 5000, 10.0, true}));
    }
}

} // namespace
} // namespace kirvo
