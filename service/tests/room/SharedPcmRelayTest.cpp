/*
 * Checks how a relay turns a stem's PCM packets into one sliding window of frames and a run
 * serial. A test builds a Room, adds source s, publishes packets made by makePacket and reads the
 * result back from the relay's record, which is null while nothing is held. Room, authority and
 * relay keep their state between publishes, so the steps inside a test depend on their order.
 */
#include "RoomFixture.h"

#include <limits>

namespace kirvo {
namespace {

using testing::frameValue;
using testing::makePacket;
using testing::Room;
using Role = RerovevRoomAuthority::Role;

TEST(SharedPcmRelay, SerialIsKeptWhileTheRunContinues) {
    Room room(1000);
    room.add("s", Role::Stem);
    ASSERT_TRUE(room.publish("s", makePacket(0, 1000)));
    const auto first = room.serial("s");
    EXPECT_EQ(first, 1001); // drawn from the seed given at construction

    struct Step {
        const char* what;
        std::int64_t start;
        std::int32_t frames;
        bool accepted;
        bool newSerial;
        std::int64_t windowStart, windowEnd;
    };
    // The rows build on the frames 0 to 1000 already held. The packet at 2100 misses the end 2000
    // by 100 frames, so the window restarts there and nothing earlier is kept.
    const Step steps[] = {
        {"continues at the end", 1000, 1000, true, false, 0, 2000},
        {"repeats held frames", 1500, 500, false, false, 0, 2000},
        {"leaves a gap", 2100, 100, true, true, 2100, 2200},
        {"continues again", 2200, 100, true, false, 2100, 2300},
    };
    auto serial = first;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(room.publish("s", makePacket(step.start, step.frames)), step.accepted);
        EXPECT_EQ(room.serial("s") != serial, step.newSerial);
        serial = room.serial("s");
        EXPECT_EQ(room.pcm.record("s")->window.fields().sampleStart, step.windowStart);
        EXPECT_EQ(room.pcm.record("s")->window.fields().sampleEnd, step.windowEnd);
    }

    // The same source id from a new connection starts a new run even though it would continue.
    RerovevRoomAuthority::Publisher moved = room.authority.slot("s")->publisher;
    // The copy in moved outlives the detach. The packet at 2300 begins just where the held window
    // ends, so its position alone would not break the run.
    ASSERT_TRUE(room.authority.detach("s", "socket-s", 0));
    moved.connection = "socket-9";
    ASSERT_TRUE(room.authority.attach(moved, 0));
    ASSERT_TRUE(room.pcm.publish(room.authority, "s", "socket-9", makePacket(2300, 100), 0));
    EXPECT_NE(room.serial("s"), serial);
    EXPECT_EQ(room.pcm.record("s")->window.fields().sampleStart, 2300);
}

TEST(SharedPcmRelay, WindowKeepsTheNewest24576Frames) {
    Room room;
    room.add("s", Role::Stem);
    // Four packets bring 32768 frames and the window holds three packets' worth, so the first 8192
    // drop off and the start moves from 0 to 8192.
    for (int k = 0; k < 4; ++k) ASSERT_TRUE(room.publish("s", makePacket(8192 * k, 8192)));
    const AnalysisSnapshot w = room.pcm.record("s")->window.copy();
    EXPECT_EQ(w.actualFrames, 24576);
    EXPECT_EQ(w.sampleStart, 8192);
    EXPECT_EQ(w.sampleEnd, 32768);
    // Samples lie channel after channel: 24576 values of the first, then 24576 of the second. A
    // generated value is the absolute frame position, negated in the second channel.
    ASSERT_EQ(w.samples.size(), 2u * 24576u);
    // Both ends of the window and both sides of a packet seam: index 8191 is frame 16383, index
    // 8192 is frame 16384.
    for (std::int32_t f : {0, 8191, 8192, 24575}) {
        EXPECT_EQ(frameValue(w, f), static_cast<float>(8192 + f));
        EXPECT_EQ(w.samples[static_cast<std::size_t>(24576 + f)], -static_cast<float>(8192 + f));
    }
    EXPECT_EQ(w.transport.size(), 24576u);
}

TEST(SharedPcmRelay, OverlappingPacketAppendsOnlyItsNewFrames) {
    Room room;
    room.add("s", Role::Stem);
    ASSERT_TRUE(room.publish("s", makePacket(0, 8192)));
    // This packet covers 4096 to 12288 and its values are raised by 100000, so a frame shows which
    // packet it came from.
    ASSERT_TRUE(room.publish("s", makePacket(4096, 8192, {}, 1, 0, 100000.0f)));
    const AnalysisSnapshot w = room.pcm.record("s")->window.copy();
    EXPECT_EQ(w.sampleStart, 0);
    EXPECT_EQ(w.sampleEnd, 12288);
    EXPECT_EQ(frameValue(w, 4096), 4096.0f); // held frames are not overwritten
    EXPECT_EQ(frameValue(w, 8191), 8191.0f);
    EXPECT_EQ(frameValue(w, 8192), 100000.0f + 8192.0f); // only frames after the old end come from the packet
}

TEST(SharedPcmRelay, SerialWrapsPastTheLargestValueToOne) {
    // Seed 2147483646 makes the first draw the largest 32-bit value. Adding one to that would
    // overflow, so the next draw is 1, passing over 0 and the negative range.
    Room room(std::numeric_limits<std::int32_t>::max() - 1);
    room.add("s", Role::Stem);
    ASSERT_TRUE(room.publish("s", makePacket(0, 100)));
    EXPECT_EQ(room.serial("s"), std::numeric_limits<std::int32_t>::max());
    ASSERT_TRUE(room.publish("s", makePacket(1000, 100))); // a gap draws again
    EXPECT_EQ(room.serial("s"), 1);
}

TEST(SharedPcmRelay, ShapeRulesRefuseWholePackets) {
    struct Case {
        const char* what;
        void (*mutate)(AnalysisSnapshot&);
    };
    const Case cases[] = {
        {"not ready", [](AnalysisSnapshot& p) { p.ready = false; }},
        {"discontinuity", [](AnalysisSnapshot& p) { p.discontinuity = true; }},
        {"generation 0", [](AnalysisSnapshot& p) { p.generation = 0; }},
        {"generation above 31 bits", [](AnalysisSnapshot& p) { p.generation = 0x80000000u; }},
        {"requested differs", [](AnalysisSnapshot& p) { p.requestedFrames = 99; }},
        {"other labels",
         [](AnalysisSnapshot& p) {
             p.labels = {"R", "L"};
         }},
        {"other rate", [](AnalysisSnapshot& p) { p.sampleRate = 44100.0; }},
        {"channel unavailable", [](AnalysisSnapshot& p) { p.availability[1] = 0; }},
        {"NaN sample", [](AnalysisSnapshot& p) { p.samples[3] = std::numeric_limits<float>::quiet_NaN(); }},
        {"short samples", [](AnalysisSnapshot& p) { p.samples.pop_back(); }},
        {"end not start + frames", [](AnalysisSnapshot& p) { p.sampleEnd += 1; }},
        {"host end not host start + frames", [](AnalysisSnapshot& p) { p.hostEnd += 1; }},
        {"start overflows",
         [](AnalysisSnapshot& p) {
             // With 100 frames the true end would lie 50 past the largest 64-bit value. Signed
             // overflow is undefined, so the range has to be checked before start and frames are
             // added.
             p.sampleStart = std::numeric_limits<std::int64_t>::max() - 50;
             p.sampleEnd = std::numeric_limits<std::int64_t>::max();
         }},
    };
    for (const auto& c : cases) {
        // With a fresh room per row, a null record shows that the refused packet left nothing
        // behind.
        Room room;
        room.add("s", Role::Stem);
        auto p = makePacket(0, 100, 0);
        c.mutate(p);
        EXPECT_FALSE(room.publish("s", p)) << c.what;
        EXPECT_EQ(room.pcm.record("s"), nullptr) << c.what;
    }
    Room room;
    room.add("s", Role::Stem);
    // Two refusals of well-formed data: a connection that does not own the source, and 8193
    // frames, one more than the packets the window test publishes successfully.
    EXPECT_FALSE(room.pcm.publish(room.authority, "s", "socket-other", makePacket(0, 100), 0));
    EXPECT_FALSE(room.publish("s", makePacket(0, 8193)));
}

TEST(SharedPcmRelay, ResetFloorsFollowTheRoomReset) {
    Room room;
    room.add("s", Role::Stem);
    std::uint64_t resetSerial = 99;
    ASSERT_TRUE(room.pcm.roomResetSerial(room.authority, "s", resetSerial));
    EXPECT_EQ(resetSerial, 0u);
    ASSERT_TRUE(room.publish("s", makePacket(0, 1000)));
    // The reset removes the record and leaves a floor at the end of the held frames, here 1000.
    ASSERT_TRUE(room.pcm.resetRoom(room.authority, "s"));
    EXPECT_EQ(room.pcm.record("s"), nullptr);
    ASSERT_NE(room.pcm.resetFloor("s"), nullptr);

    struct Step {
        const char* what;
        AnalysisSnapshot packet;
        bool accepted;
        bool floorRemains;
        bool resetCrossed;
    };
    // The rows run in order against the floor at 1000. The packet 900 to 1100 has frames on both
    // sides, so it is accepted, clears the floor and marks the run; 1100 to 1200 then extends that
    // marked run.
    const Step steps[] = {
        {"ends before the floor", makePacket(400, 500), false, true, false},
        {"ends exactly at the floor", makePacket(0, 1000), false, true, false},
        {"first packet past the floor", makePacket(900, 200), true, false, true},
        {"the run continues and stays marked", makePacket(1100, 100), true, false, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(room.publish("s", step.packet), step.accepted);
        EXPECT_EQ(room.pcm.resetFloor("s") != nullptr, step.floorRemains);
        // After a refused packet there is still no record, so reading the mark would dereference
        // null.
        if (step.accepted) {
            EXPECT_EQ(room.pcm.record("s")->resetCrossed, step.resetCrossed);
        }
    }

    // A second reset, then a packet of another generation: accepted at once, floor gone, unmarked.
    ASSERT_TRUE(room.pcm.resetRoom(room.authority, "s"));
    // The floor stands at 1200 and this packet ends at 100, so it is the new generation that lets
    // it through.
    ASSERT_TRUE(room.publish("s", makePacket(0, 100, {}, 2)));
    EXPECT_EQ(room.pcm.resetFloor("s"), nullptr);
    EXPECT_FALSE(room.pcm.record("s")->resetCrossed);
    ASSERT_TRUE(room.pcm.roomResetSerial(room.authority, "s", resetSerial));
    EXPECT_EQ(resetSerial, 2u);

    // A packet that only starts after the floor's end passed it without straddling it.
    ASSERT_TRUE(room.pcm.resetRoom(room.authority, "s"));
    ASSERT_TRUE(room.publish("s", makePacket(101, 100, {}, 2)));
    EXPECT_FALSE(room.pcm.record("s")->resetCrossed);

    // The room forgets its resets once no active source is left in it.
    ASSERT_TRUE(room.authority.detach("s", "socket-s", 0));
    // Pruning goes by the sources the authority still has, so it comes after the detach.
    room.pcm.prune(room.authority);
    EXPECT_EQ(room.pcm.record("s"), nullptr);
    EXPECT_FALSE(room.pcm.roomResetSerial(room.authority, "s", resetSerial));
    EXPECT_FALSE(room.pcm.resetRoom(room.authority, "s"));

    // The serial never returns to 0.
    EXPECT_EQ(RerovevSharedPCM::followingResetSerial(0), 1u);
    // Adding one to the largest unsigned value wraps to 0, the count of a room without resets, so
    // 0 is stepped over.
    EXPECT_EQ(RerovevSharedPCM::followingResetSerial(std::numeric_limits<std::uint64_t>::max()), 1u);
}

TEST(SharedPcmRelay, FollowsStemSeesTheContinuedStream) {
    Room room;
    room.add("s", Role::Stem);
    ASSERT_TRUE(room.publish("s", makePacket(0, 100)));
    // The held run is 0 to 100 on socket-s with generation 1. The lines after this one each change
    // one thing: the start by one frame, the generation, then the connection.
    EXPECT_TRUE(room.pcm.followsStem("s", "socket-s", makePacket(100, 100)));
    EXPECT_FALSE(room.pcm.followsStem("s", "socket-s", makePacket(101, 100)));
    EXPECT_FALSE(room.pcm.followsStem("s", "socket-s", makePacket(100, 100, {}, 2)));
    EXPECT_FALSE(room.pcm.followsStem("s", "socket-x", makePacket(100, 100)));
}

} // namespace
} // namespace kirvo
