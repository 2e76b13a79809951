// Loudness, plain RMS and history replies of a joined room: each names the route asked, the
// pinned epoch and a canonical session (the inventory's own for the master), within its size.

#include "ReceiverSessionFixture.h"

namespace kirvo {
namespace {

using namespace test;

// The searched text must occur: find would otherwise give npos, and replace throws
// std::out_of_range for that position.
std::string replaced(std::string text, std::string_view from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

std::string text(const LanBytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Joining is left to each test, since the offers differ between tests and one test joins twice.
struct LanReadsLoudness : LanReceiverSession {
    std::string room, master, group;
    std::string answer;

    // The flags are put into the inventory as raw JSON members, so each needs its trailing comma.
    // The uids depend only on host and port and stay the same over a second join.
    void join(std::string_view flags = "") {
        joinManual();
        streamWith(inventory(flags, 2));
        room = digestOf("10.1.2.3:4000");
        master = "kirvo:connect:lan|m|" + room + "-master";
        group = "kirvo:connect:lan|g|" + room + "-" + digestOf("bus-1");
        answerReads([this] { return std::optional(LanBytes(answer.begin(), answer.end())); });
    }
};

// A pad adds its own length plus 9 bytes: 8 for the comma, the key, the colon and the opening
// quote, and 1 for the closing quote. The size cases rely on that 9.
std::string loudness(std::string_view id, std::string_view serial, std::string_view epoch = "7",
                     std::string_view pad = "") {
    return R"({"sourceId":")" + std::string(id) + R"(","sessionSerial":")" + std::string(serial) +
           R"(","resetAuthorityEpoch":")" + std::string(epoch) + R"(","momentary":-20.5,"n":3)" +
           (pad.empty() ? "" : R"(,"pad":")" + std::string(pad) + "\"") + "}";
}

TEST_F(LanReadsLoudness, LoudnessRepliesMustNameTheRouteEpochAndSession) {
    join();
    struct Case {
        std::string what;
        bool masterRoute;
        std::string reply;
        bool accepted;
    };
    const std::string sized = loudness("bus-1", "3");
    // The pad fills the reply to exactly the limit: base size, plus 9 bytes of wrapping, plus the
    // limit less both. One more x in the last case takes it to 16,385.
    const std::string pad(RerovevLanReceiver::maxLoudnessReply - sized.size() - 9, 'x');
    // The caller names no session here, so a group's reply may carry any canonical one, such as 9,
    // while the master's must be the inventory's 3. Zero, leading zeros and a sign are not
    // canonical.
    for (const Case& c : std::vector<Case>{{"group", false, loudness("bus-1", "3"), true},
                                           {"group, another session", false, loudness("bus-1", "9"), true},
                                           {"master", true, loudness("main", "3"), true},
                                           {"master, another session", true, loudness("main", "9"), false},
                                           {"serial 0", false, loudness("bus-1", "0"), false},
                                           {"serial 007", false, loudness("bus-1", "007"), false},
                                           {"serial +7", false, loudness("bus-1", "+7"), false},
                                           {"another epoch", false, loudness("bus-1", "3", "8"), false},
                                           {"another route", false, loudness("main", "3"), false},
                                           {"an error line", false, "ERR unavailable", false},
                                           {"16,384 bytes", false, loudness("bus-1", "3", "7", pad), true},
                                           {"16,385 bytes", false, loudness("bus-1", "3", "7", pad + "x"), false}}) {
        answer = c.reply;
        const auto wire = receiver->loudnessWire(c.masterRoute ? master : group);
        EXPECT_EQ(wire.has_value(), c.accepted) << c.what;
    }
    // Guards the pad arithmetic: if the reply's layout changed, the two size cases would no longer
    // sit on either side of the limit.
    EXPECT_EQ(loudness("bus-1", "3", "7", pad).size(), RerovevLanReceiver::maxLoudnessReply);

    answer = loudness("bus-1", "3");
    // Only the source id is rewritten to the alias; the number -20.5 and the order of the keys
    // stay as received.
    EXPECT_EQ(text(*receiver->loudnessWire(group)),
              R"({"sourceId":")" + room + "-" + digestOf("bus-1") +
                  R"(","sessionSerial":"3","resetAuthorityEpoch":"7","momentary":-20.5,"n":3})");
    EXPECT_EQ(sent.back(), receiver->scope()->inventory.loudnessRequest(receiver->scope()->uids.at(group)));
    // The programme summary is the master's only.
    EXPECT_FALSE(receiver->programme(group));
}

TEST(LanReadsAlias, TheMastersAliasIsTheRoomKeyAndMasterAndOtherMembersStayAsReceived) {
    // The source id is replaced in place, 1.50 keeps its trailing zero, and the line feed after
    // the object is dropped. Parsing and printing the numbers again would lose that zero.
    EXPECT_EQ(text(*RerovevLanReceiver::aliasWire(R"({"a":1.50,"sourceId":"main","b":[1]})"
                                                  "\n",
                                                  "kirvo:connect:lan|m|abc-master")),
              R"({"a":1.50,"sourceId":"abc-master","b":[1]})");
    // An object without a source id gets one as its last member. The trailing bar of the uid does
    // not become part of the alias.
    EXPECT_EQ(text(*RerovevLanReceiver::aliasWire(R"({"a":1})", "kirvo:connect:lan|m|abc-master|")),
              R"({"a":1,"sourceId":"abc-master"})");
    // An array has no place for a source id, and a uid made only of bars yields no alias, so both
    // give nothing.
    EXPECT_FALSE(RerovevLanReceiver::aliasWire("[1]", "kirvo:connect:lan|m|abc-master"));
    EXPECT_FALSE(RerovevLanReceiver::aliasWire(R"({"a":1})", "||"));
}

// The epoch argument is the whole member with its leading comma, not just the value, so a test can
// leave the key out altogether.
std::string rms(std::string_view id, std::string_view serial, std::string_view extra = "",
                std::string_view epoch = R"(,"resetAuthorityEpoch":"7")") {
    return R"({"sourceId":")" + std::string(id) + R"(","generation":4,"sessionSerial":")" + std::string(serial) +
           R"(","plainRms":[0.5,0.25])" + std::string(epoch) + std::string(extra) + "}";
}

TEST_F(LanReadsLoudness, PlainRmsNeedsTheOfferAndExactlyFiveKeys) {
    join();
    // The reply is a good one, so the refusal comes from the inventory, which does not offer plain
    // RMS. Nothing may be sent to such a room.
    answer = rms("bus-1", "3");
    EXPECT_FALSE(receiver->plainRms(group));
    EXPECT_TRUE(sent.empty());

    // The offer is part of the inventory given at the join, so testing it needs a new session.
    receiver->stop();
    peers.clear();
    join(R"("plainRms":true,)");
    const auto reading = receiver->plainRms(group);
    ASSERT_TRUE(reading);
    // The record holds the alias, generation 4, session 3 and epoch 7. The reading stays raw JSON
    // text and is not turned into numbers.
    EXPECT_EQ(*reading, (RerovevRoomClient::PlainRms{room + "-" + digestOf("bus-1"), 4, 3, "[0.5,0.25]", "7"}));
    EXPECT_EQ(sent.back(), receiver->scope()->inventory.plainRmsRequest(receiver->scope()->uids.at(group)));

    const std::string base = rms("bus-1", "3");
    struct Case {
        std::string what;
        bool masterRoute;
        std::string reply;
        bool accepted;
    };
    // The size cases swap the 10 bytes of the reading for two quotes and a run of x. For 512 that
    // is base - 10 + 2 + (512 - base + 8) = 512, the largest reply accepted. A string passes
    // there, so the reading's type is not checked.
    for (const Case& c : std::vector<Case>{
             {"group, another session", false, rms("bus-1", "9"), true},
             {"master, another session", true, rms("main", "9"), false},
             {"master", true, rms("main", "3"), true},
             {"a sixth key", false, rms("bus-1", "3", R"(,"x":1)"), false},
             {"no epoch", false, rms("bus-1", "3", "", ""), false},
             {"another epoch", false, rms("bus-1", "3", "", R"(,"resetAuthorityEpoch":"8")"), false},
             {"serial 007", false, rms("bus-1", "007"), false},
             {"512 bytes", false, replaced(base, "[0.5,0.25]", "\"" + std::string(512 - base.size() + 8, 'x') + "\""),
              true},
             {"513 bytes", false, replaced(base, "[0.5,0.25]", "\"" + std::string(513 - base.size() + 8, 'x') + "\""),
              false}}) {
        answer = c.reply;
        EXPECT_EQ(receiver->plainRms(c.masterRoute ? master : group).has_value(), c.accepted) << c.what;
    }
}

TEST_F(LanReadsLoudness, AHistoryReadIsSentOnlyForTheRoomsEpochAndTheMastersSession) {
    join();
    // The maker always writes session 3, even when the caller asks for 5. The checks before and
    // after sending therefore go by the arguments of readHistory and not by the request's bytes.
    const auto make = [](const RerovevLanReceiver::Scope& scope, const RerovevLanInventory::Route& route) {
        const std::string request = scope.inventory.distributionRequest(route, "3");
        return std::optional(LanBytes(request.begin(), request.end()));
    };
    answer = loudness("main", "5");
    // The first call has the wrong session for the master, the second the right session but the
    // wrong epoch. Neither may reach the peer.
    EXPECT_FALSE(receiver->readHistory(master, "5", "7", make));
    EXPECT_FALSE(receiver->readHistory(master, "3", "8", make));
    EXPECT_TRUE(sent.empty());
    answer = loudness("bus-1", "5");
    EXPECT_TRUE(receiver->readHistory(group, "5", "7", make));
    // One entry after three calls: only the group read was sent.
    EXPECT_EQ(sent.size(), 1u);
    // The remaining two replies are refused after sending, one for its epoch 9 and one for session
    // 6. A group may be asked for any session, but the reply must name the one asked for.
    answer = loudness("bus-1", "5", "9");
    EXPECT_FALSE(receiver->readHistory(group, "5", "7", make));
    answer = loudness("bus-1", "6");
    EXPECT_FALSE(receiver->readHistory(group, "5", "7", make));
}

} // namespace
} // namespace kirvo
