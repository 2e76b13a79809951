// The programme history of a joined room: each read is sent only for the room's epoch (and the
// master's session), carries the caller's fields, and is accepted only when the reply names the
// route, the caller's session and the pinned epoch.

#include "ReceiverSessionFixture.h"

namespace kirvo {
namespace {

using namespace test;
using Route = RerovevLanInventory::Route;

std::string text(const LanBytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Leaves the JSON object open after generation, so a caller adds further fields or just a closing
// brace; used as it is, the text does not parse.
std::string head(std::string_view id, std::string_view serial, std::string_view epoch) {
    return R"({"sourceId":")" + std::string(id) + R"(","sessionSerial":")" + std::string(serial) +
           R"(","resetAuthorityEpoch":")" + std::string(epoch) + R"(","generation":2)";
}

// The same 160 counts serve as both m and s, 7 in the first bin and 0 in the other 159, so a
// decoder that keeps bin order yields 7 at index 0.
std::string distribution(std::string_view id, std::string_view serial, std::string_view epoch = "7") {
    std::string counts = "[";
    for (int i = 0; i < 160; ++i) counts += (i ? ",0" : "7");
    counts += "]";
    return head(id, serial, epoch) + R"(,"lo":-70,"step":0.5,"m":)" + counts + R"(,"s":)" + counts +
           R"(,"i":-23,"lraLow":null,"lraHigh":-20})";
}

// The single row has index 99, the last of a total of 100, so it is also a fitting answer to a
// read that asks for rows after 98.
std::string timeline(std::string_view id, std::string_view serial, std::string_view epoch = "7") {
    return head(id, serial, epoch) +
           R"(,"revision":5,"total":100,"retained":10,"hasPartial":false,"incomplete":false,"cursorEvicted":false,)"
           R"("rows":[{"index":99,"sMax":-20,"sMin":-22,"mMax":-19,"tp":-1,"rms":-25,"gap":false,"partial":false,)"
           R"("marks":0,"host":"-12","rate":48000}]})";
}

// Joins one room for each test and answers reads from a single string. A test must set answer
// before the call it is meant for, because the string is read when the request arrives.
struct LanReadsHistory : LanReceiverSession {
    std::string room, master, group, groupAlias;
    std::string answer;

    void SetUp() override {
        LanReceiverSession::SetUp();
        joinManual();
        streamWith(inventory("", 2));
        // A manual room's key is the digest of its host and port text. Both uids are built from it
        // here by hand, so a change in how the receiver forms them shows up as an unknown route.
        room = digestOf("10.1.2.3:4000");
        master = "kirvo:connect:lan|m|" + room + "-master";
        groupAlias = room + "-" + digestOf("bus-1");
        group = "kirvo:connect:lan|g|" + groupAlias;
        answerReads([this] { return std::optional(LanBytes(answer.begin(), answer.end())); });
    }
    // Copies the inventory into a fixture member, so the returned reference outlives the scope it
    // was fetched from. The next call overwrites what an earlier reference shows.
    const RerovevLanInventory& rooms() { return inventoryNow = receiver->scope()->inventory; }
    const Route& route(const std::string& uid) { return routeNow = receiver->scope()->uids.at(uid); }
    RerovevLanInventory inventoryNow;
    Route routeNow;
};

TEST_F(LanReadsHistory, DistributionsAreSentForTheCallersSessionAndDecodedOnlyWhenTheReplyNamesIt) {
    // A group is read whatever session the caller names; the master only in the room's own.
    answer = distribution("bus-1", "5");
    // The room's own session is 3, yet a group read for session 5 is sent, and it is accepted
    // because the reply names 5 too.
    const auto groupRead = receiver->programmeDistribution(group, 5, "7");
    ASSERT_TRUE(groupRead);
    EXPECT_EQ(groupRead->momentary.at(0), 7u);
    EXPECT_EQ(sent.back(), rooms().distributionRequest(route(group), "5"));

    const std::size_t before = sent.size();
    answer = distribution("main", "5");
    // The reply would match session 5, so only the check made before sending can refuse this read.
    // The next call has the right session 3 but epoch 8 instead of 7, which tests the other half
    // of that check alone.
    EXPECT_FALSE(receiver->programmeDistribution(master, 5, "7"));
    EXPECT_FALSE(receiver->distributionWire(master, "3", "8"));
    EXPECT_EQ(sent.size(), before) << "a stale session or epoch sends nothing";

    struct Case {
        std::string what, reply;
        bool accepted;
    };
    // Each refused JSON reply differs from the accepted one in a single field, so a failure points
    // at the check that is missing. The last case is not JSON at all.
    for (const Case& c : std::vector<Case>{{"the master", distribution("main", "3"), true},
                                           {"another session", distribution("main", "4"), false},
                                           {"another epoch", distribution("main", "3", "8"), false},
                                           {"another route", distribution("bus-1", "3"), false},
                                           {"an error line", "ERR unavailable", false}}) {
        answer = c.reply;
        // The decoded and the raw read must agree on every case, since both face the same reply.
        EXPECT_EQ(receiver->programmeDistribution(master, 3, "7").has_value(), c.accepted) << c.what;
        EXPECT_EQ(receiver->distributionWire(master, "3", "7").has_value(), c.accepted) << c.what;
    }
    answer = distribution("main", "3");
    // The first quote followed by a comma closes the value main, so substr keeps that quote and
    // all that follows. The wire must therefore equal the reply byte for byte except for the
    // source id.
    EXPECT_EQ(text(*receiver->distributionWire(master, "3", "7")),
              R"({"sourceId":")" + room + "-master" + answer.substr(answer.find(R"(",)")));
}

TEST_F(LanReadsHistory, TimelinesAskAfterTheIndexAtOneRowPerSecondAndRefuseACrossedReset) {
    answer = timeline("main", "3");
    // Without an index the request carries a dash, and the native read asks for a step of 1. The
    // wire read further down passes on the caller's own step, 10.
    const auto page = receiver->programmeTimeline(master, 3, "7", std::nullopt, 64);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->rows.size(), 1u);
    EXPECT_EQ(sent.back(), rooms().timelineRequest(route(master), "3", "-", 64, 1));
    (void)receiver->programmeTimeline(master, 3, "7", 0, 64);
    // Index 0 is sent as 0 and not as a dash: zero is a real position, distinct from having none.
    EXPECT_EQ(sent.back(), rooms().timelineRequest(route(master), "3", "0", 64, 1));

    // The room was reset between request and reply.
    answer = timeline("main", "3", "9");
    // The caller's epoch 7 still matches the room, so this read passes the check before sending
    // and is refused only because the reply names epoch 9.
    EXPECT_FALSE(receiver->programmeTimeline(master, 3, "7", std::nullopt, 64));
    EXPECT_FALSE(receiver->timelineWire(master, "3", "7", "-", 64, 10));

    answer = timeline("bus-1", "5");
    const auto wire = receiver->timelineWire(group, "5", "7", "98", 32, 10);
    ASSERT_TRUE(wire);
    EXPECT_EQ(sent.back(), rooms().timelineRequest(route(group), "5", "98", 32, 10));
    // The closing quote is part of the expected prefix, so a longer id that merely begins with the
    // alias would fail.
    EXPECT_TRUE(text(*wire).starts_with(R"({"sourceId":")" + groupAlias + "\""));
}

TEST_F(LanReadsHistory, ArchivesAreTheMastersAndRadarWiresAGroupsAndTheWrongOneSendsNothing) {
    // Only the identity fields are present, which is enough for the archive and radar wires: they
    // check who answered and leave the rest to the reader.
    answer = head("main", "3", "7") + "}";
    // The two calls are crossed on purpose: an archive for a group and a radar wire for the
    // master. Session 3 and epoch 7 are right in both, so the kind of route is what refuses them.
    EXPECT_FALSE(receiver->archiveWire(group, "3", "7", {"INDEX", "-", "20"}));
    EXPECT_FALSE(receiver->radarWire(master, "3", "7", "-", 10));
    EXPECT_TRUE(sent.empty());

    const std::vector<std::string> fields{"PAGE", "4", "-", "20"};
    const auto archive = receiver->archiveWire(master, "3", "7", fields);
    ASSERT_TRUE(archive);
    EXPECT_EQ(sent.back(), rooms().archiveRequest(route(master), "3", fields));
    EXPECT_EQ(text(*archive),
              R"({"sourceId":")" + room + R"(-master","sessionSerial":"3","resetAuthorityEpoch":"7","generation":2})");

    answer = head("bus-1", "5", "7") + "}";
    // Session 5 is not the room's 3, which a group read may name as long as the reply names it
    // too.
    ASSERT_TRUE(receiver->radarWire(group, "5", "7", "12", 10));
    EXPECT_EQ(sent.back(), rooms().radarRequest(route(group), "5", "12", 10));
}

TEST_F(LanReadsHistory, TheNativeRadarAsksForTheNewestHopsOfTheProgrammesSessionAndEpoch) {
    // The session is a number here and text in the request, so 3 has to come out as "3" in the
    // radar request below.
    RerovevRoomClient::Programme programme;
    programme.sourceId = "main";
    programme.sessionSerial = 3;
    programme.generation = 2;
    answer = head("main", "3", "7") + "}";
    EXPECT_FALSE(receiver->programmeRadar(master, programme)) << "no epoch";
    EXPECT_TRUE(sent.empty());

    programme.authorityEpoch = "7";
    // The same reply as before now gets past the epoch check and is sent for, but it has no hop
    // rows, so decoding refuses it.
    EXPECT_FALSE(receiver->programmeRadar(master, programme)) << "not a hop page";
    EXPECT_EQ(sent.back(), rooms().radarRequest(route(master), "3", "-", 10));

    // One full hop of unit energy.
    answer = head("main", "3", "7") +
             R"(,"revision":1,"retainedHops":1,"evictedHops":0,"incomplete":false,"cursorEvicted":false,"rows":[)"
             R"({"ordinal":5,"sourceOrdinal":5,"producerGeneration":1,"sampleRate":48000,"epoch":1,"sequence":1,)"
             R"("captureBegin":4800,"captureEnd":9600,"programmeBegin":4800,"programmeEnd":9600,)"
             R"("activeSamples":4800,"heldSamples":0,"kEnergySum":1.5,"rawPowerSum":2.5,"rawPowerDenominator":4800,)"
             R"("tpMax":0.5,"overCount":0,"mEnergyEnd":19200,"sEnergyEnd":144000,"maxMEnergy":19200,)"
             R"("maxSEnergy":144000,"availability":3,"mFullSupport":true,"sFullSupport":true}]})";
    // At 48000 samples a second, 400 ms are 19200 samples. An energy of 19200 over them is a mean
    // of 1, whose logarithm is 0, so only the loudness offset of -0.691 remains.
    const auto radar = receiver->programmeRadar(master, programme);
    ASSERT_TRUE(radar);
    ASSERT_EQ(radar->momentary.size(), 1u);
    // A missing value turns into 0, which is far outside the tolerance, so it fails the check
    // instead of passing unseen.
    EXPECT_NEAR(radar->momentary.back().value_or(0), -0.691, 1e-9);
    // The 4 is the length of main. With the reply renamed to the group's id, its source name is
    // not what refuses this read.
    answer.replace(answer.find("main"), 4, "bus-1");
    EXPECT_FALSE(receiver->programmeRadar(group, programme)) << "the master's only";

    // Epoch 8 is well formed but is not the pinned 7, so the count of sent requests must stay the
    // same.
    programme.authorityEpoch = "8";
    const std::size_t before = sent.size();
    EXPECT_FALSE(receiver->programmeRadar(master, programme));
    EXPECT_EQ(sent.size(), before);
}

} // namespace
} // namespace kirvo
