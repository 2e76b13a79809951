// Rules of the room model that only show in particular arrangements: which of two candidates is
// elected, when a run keeps its serial, how group epochs treat host changes, what a group read
// refuses, and which sources name a room.

#include "RoomFixture.h"

namespace kirvo {
namespace {

using testing::frameValue;
using testing::GroupRoom;
using testing::makePacket;
using testing::Room;
using Role = RerovevRoomAuthority::Role;
using MemberRun = RerovevSharedPCM::GroupMemberRun;

constexpr std::int64_t kS = 1'000'000'000;

void setActive(Room& room, const std::string& id, bool active) {
    auto p = room.authority.slot(id)->publisher;
    p.active = active;
    ASSERT_TRUE(room.authority.update(id, Room::connectionOf(id), p, 0));
}

TEST(RoomRules, TheOldestOfTwoEligibleCandidatesIsElected) {
    // Attach order m, z, a: the ids sort the other way round, so only the attach sequence picks z.
    Room room;
    room.add("m", Role::Master);
    room.add("z", Role::Master);
    room.add("a", Role::Master);
    ASSERT_EQ(room.authority.masterId(), "m");
    ASSERT_TRUE(room.authority.detach("m", "socket-m", 0));
    EXPECT_EQ(room.authority.masterId(), "") << "the hold-off runs";
    room.authority.tick(kS);
    EXPECT_EQ(room.authority.masterId(), "z");
}

TEST(RoomRules, AnotherContinuityEpochStartsANewRunEvenWhereTheSamplesContinue) {
    Room room;
    room.add("s", Role::Stem);
    ASSERT_TRUE(room.publish("s", makePacket(0, 480)));
    const std::int32_t serial = room.serial("s");
    ASSERT_TRUE(room.publish("s", makePacket(480, 480, {}, 1, 1)));
    EXPECT_NE(room.serial("s"), serial);
    EXPECT_EQ(room.pcm.record("s")->window.fields().sampleStart, 480) << "the window holds the new run only";
}

TEST(RoomRules, AnInactiveSourceNamesNoRoomAndARoomWithoutActiveSourcesForgetsItsResets) {
    Room room;
    room.add("s", Role::Stem);
    ASSERT_TRUE(room.pcm.resetRoom(room.authority, "s"));
    std::uint64_t serial = 0;
    ASSERT_TRUE(room.pcm.roomResetSerial(room.authority, "s", serial));
    ASSERT_EQ(serial, 1u);

    setActive(room, "s", false);
    EXPECT_EQ(RerovevSharedPCM::selectedRoom(room.authority, "s"), "");
    EXPECT_FALSE(room.pcm.roomResetSerial(room.authority, "s", serial));
    EXPECT_FALSE(room.pcm.resetRoom(room.authority, "s"));

    room.pcm.prune(room.authority); // the source is still registered, but not active
    setActive(room, "s", true);
    ASSERT_TRUE(room.pcm.roomResetSerial(room.authority, "s", serial));
    EXPECT_EQ(serial, 0u);
}

TEST(RoomRules, OnlyAStreamStoredAsAStemIsFollowed) {
    Room room;
    room.add("m", Role::Master);
    ASSERT_TRUE(room.publish("m", makePacket(0, 100)));
    EXPECT_FALSE(room.pcm.followsStem("m", "socket-m", makePacket(100, 100)));
}

TEST(RoomRules, HostEpochSurvivesHostChangesThatAreNotBreaks) {
    Room room;
    room.add("a", Role::Stem);
    room.add("b", Role::Stem);
    const auto group = room.authority.groups().at(0);
    const auto first = room.pcm.groupEpoch(group, {MemberRun{"a", 5, 0, 1}, MemberRun{"b", 6, 0, 1}});
    ASSERT_TRUE(first);

    // Host starts moved, break counts unchanged: a new epoch, both others kept.
    const auto moved = room.pcm.groupEpoch(group, {MemberRun{"a", 5, 100, 1}, MemberRun{"b", 6, 100, 1}});
    ASSERT_TRUE(moved);
    EXPECT_NE(moved->epoch, first->epoch);
    EXPECT_EQ(moved->memberEpoch, first->memberEpoch);
    EXPECT_EQ(moved->hostEpoch, first->hostEpoch);

    // Both broke once: the host epoch is renewed with the epoch.
    const auto broke = room.pcm.groupEpoch(group, {MemberRun{"a", 5, 200, 2}, MemberRun{"b", 6, 200, 2}});
    ASSERT_TRUE(broke);
    EXPECT_EQ(broke->hostEpoch, broke->epoch);
    EXPECT_EQ(broke->memberEpoch, first->memberEpoch);
}

TEST(RoomRules, MembersWhoseHostPositionsBrokeUnequallyAreNotMixedEvenWhileTheyOverlap) {
    GroupRoom room;
    ASSERT_TRUE(room.publish("a", makePacket(0, 480, 0)));
    ASSERT_TRUE(room.publish("b", makePacket(0, 960, 0)));
    AnalysisSnapshot out;
    ASSERT_TRUE(room.read(out, 100, true));
    // a steps its host position back by 80 frames: a break of a alone, still inside b's span.
    ASSERT_TRUE(room.publish("a", makePacket(480, 480, 400)));
    EXPECT_FALSE(room.read(out, 100, true));
}

TEST(RoomRules, AGroupSumThatIsNotFiniteFailsTheRead) {
    GroupRoom room;
    ASSERT_TRUE(room.publish("a", makePacket(0, 480, 0, 1, 0, 3e38f)));
    ASSERT_TRUE(room.publish("b", makePacket(0, 480, 0, 1, 0, 3e38f)));
    AnalysisSnapshot out;
    out.sampleStart = -7;
    EXPECT_FALSE(room.read(out, 100, true));
    EXPECT_EQ(out.sampleStart, -7) << "a failed read leaves its output alone";
}

TEST(RoomRules, DelayedGroupReadsSumTheMembersPastAndKeepTheirEpochs) {
    GroupRoom room;
    // a: channel 0 is the frame index; b: 1,000 more. Host positions equal the frame positions.
    ASSERT_TRUE(room.publish("a", makePacket(0, 4800, 0)));
    ASSERT_TRUE(room.publish("b", makePacket(0, 4800, 0, 1, 0, 1000.0f)));
    AnalysisSnapshot out;
    RerovevSharedPCM::GroupClock clock;
    ASSERT_TRUE(room.read(out, 1000, true, &clock, {}, 10)); // 10 ms = 480 frames back
    EXPECT_EQ(out.sampleEnd, 4800 - 480);
    EXPECT_EQ(out.actualFrames, 1000);
    for (std::int32_t f : {0, 500, 999}) {
        const float h = static_cast<float>(out.sampleStart + f);
        EXPECT_EQ(frameValue(out, f), 2 * h + 1000.0f) << f;
    }
    // Both continue: the delayed windows follow, and the group's epochs hold.
    ASSERT_TRUE(room.publish("a", makePacket(4800, 480, 4800)));
    ASSERT_TRUE(room.publish("b", makePacket(4800, 480, 4800, 1, 0, 1000.0f)));
    AnalysisSnapshot next;
    RerovevSharedPCM::GroupClock nextClock;
    ASSERT_TRUE(room.read(next, 1000, true, &nextClock, {}, 10));
    EXPECT_EQ(next.sampleEnd, 5280 - 480);
    EXPECT_EQ(frameValue(next, 999), 2.0f * 4799 + 1000.0f);
    EXPECT_EQ(next.continuityEpoch, out.continuityEpoch);
    EXPECT_EQ(nextClock.memberEpoch, clock.memberEpoch);
    EXPECT_EQ(nextClock.hostEpoch, clock.hostEpoch);

    // A member that restarts its run renews the epochs of the delayed reads too.
    ASSERT_TRUE(room.publish("a", makePacket(5280, 4800, 5280, 2)));
    ASSERT_TRUE(room.publish("b", makePacket(5280, 4800, 5280, 1, 0, 1000.0f)));
    ASSERT_TRUE(room.read(next, 1000, true, &nextClock, {}, 10));
    EXPECT_NE(next.continuityEpoch, out.continuityEpoch);
    EXPECT_NE(nextClock.memberEpoch, clock.memberEpoch);
}

} // namespace
} // namespace kirvo
