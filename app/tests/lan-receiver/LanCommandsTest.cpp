// Room commands of a joined room against a scripted peer: reset, bus-format read and change.

#include "BusFormatReplies.h"
#include "ReceiverSessionFixture.h"

namespace kirvo {
namespace {

using namespace test;

// Runs the commands of a joined room against a scripted peer and checks both the outcome handed to
// the caller and the exact text sent. join() must come first: it brings the room up, derives the
// two route uids and installs a request handler. That handler logs each command in `sent` and
// answers it through `respond`, at once or after `answerAfter` on the scripted clock.
// LanCommandsChange builds on it with a peer that plays a whole bus-format change, so its tests
// only choose the member statuses or the reply to the change.
struct LanCommands : LanReceiverSession {
    // Route uids as the receiver names them, empty until join() fills them in.
    std::string master, group;
    /// Answers every request but the inventory poll; nothing leaves it unanswered (silence).
    std::function<std::optional<std::string>(const std::string&)> respond;
    /// When the answer comes, in the scripted time of the waits.
    std::chrono::milliseconds answerAfter{0};

    // `flags` is a fragment of JSON members that ends with a comma, or is empty, since it goes in
    // front of the members the inventory has anyway.
    void join(std::string_view flags, int groupChannels = 8) {
        joinManual();
        streamWith(inventory(flags, groupChannels));
        // Both uids start from the digest of the peer's address and port. The group uid adds the
        // digest of its bus id where the master uid has the word "master".
        const std::string room = digestOf("10.1.2.3:4000");
        master = "kirvo:connect:lan|m|" + room + "-master";
        group = "kirvo:connect:lan|g|" + room + "-" + digestOf("bus-1");
        // `respond` and `answerAfter` are looked up at each request, so a test may replace them
        // after join() and the next request sees the new values.
        peer().onRequest = [this](FakePeer& peer) {
            const LanBytes& bytes = peer.requests.back().first;
            const std::string request(bytes.begin(), bytes.end());
            // The poll stays pending and out of `sent`, so the counts and lists the tests compare
            // hold commands alone.
            if (request == "INVENTORY") return;
            sent.push_back(request);
            if (!respond) return;
            const auto reply = respond(request);
            if (!reply) return;
            // The entry is taken out before it is completed, because completing it can make the
            // receiver send its next request to the same list. `bytes` refers into that entry and
            // is not used from here on, which is why `request` is a copy.
            auto pending = std::move(peer.requests.back());
            peer.requests.pop_back();
            if (answerAfter == 0ms) return pending.second(LanBytes(reply->begin(), reply->end()));
            replies->after(answerAfter, [complete = std::move(pending.second),
                                         bytes = LanBytes(reply->begin(), reply->end())] { complete(bytes); });
        };
    }
};

// The joined room is at session 3 and epoch 7. A master reset must name that session, a group
// reset may name another one, and a stale epoch is refused before a request goes out.
TEST_F(LanCommands, ResetIsSentOnlyForTheCurrentRoomAndOnlyOkIsAccepted) {
    join(R"("remoteReset":true,)");
    using Outcome = RerovevLanReceiver::ResetOutcome;
    struct Case {
        std::string what;
        // Picks the uid to reset: the master's when true, the group's when false.
        bool masterRoute;
        std::string session, epoch;
        // What the peer answers; nullopt leaves the request hanging, which must end as unknown
        // rather than refused because the request did go out.
        std::optional<std::string> reply;
        Outcome outcome;
        // Whether a request reaches the peer at all, which tells a local refusal from one caused
        // by the reply.
        bool sent;
    };
    // The reply is matched whole: "OK" is accepted, while "OK" with a newline is refused just like
    // an error line.
    for (const Case& c : std::vector<Case>{
             {"group, any session", false, "99", "7", "OK", Outcome::accepted, true},
             {"master, its session", true, "3", "7", "OK", Outcome::accepted, true},
             {"master, stale session", true, "2", "7", "OK", Outcome::refused, false},
             {"stale epoch", false, "3", "6", "OK", Outcome::refused, false},
             {"silence", false, "3", "7", std::nullopt, Outcome::unknown, true},
             {"OK and a newline", false, "3", "7", "OK\n", Outcome::refused, true},
             {"an error line", false, "3", "7", "ERR read-only", Outcome::refused, true},
         }) {
        sent.clear();
        respond = [&c](const std::string&) { return c.reply; };
        const std::string& uid = c.masterRoute ? master : group;
        EXPECT_EQ(receiver->resetRoute(uid, c.session, c.epoch), c.outcome) << c.what;
        ASSERT_EQ(sent.size(), c.sent ? 1u : 0u) << c.what;
        if (c.sent) {
            const auto scope = receiver->scope();
            // The expected text is built with the session the caller gave, so the group case has
            // to send 99 and not the room's own 3.
            EXPECT_EQ(sent[0], *scope->inventory.resetRequest(scope->uids.at(uid), c.session)) << c.what;
        }
    }
    // resetOutcome reads the names of outcomes, not peer replies, so "OK" gives no value.
    EXPECT_EQ(RerovevLanReceiver::resetOutcome("unknown"), Outcome::unknown);
    EXPECT_FALSE(RerovevLanReceiver::resetOutcome("OK"));
}

// The peer would answer OK, so the refusal can only come from the missing flag in the inventory.
TEST_F(LanCommands, ResetOfARoomWithoutRemoteResetIsRefusedUnsent) {
    join("");
    respond = [](const std::string&) { return std::optional<std::string>("OK"); };
    EXPECT_EQ(receiver->resetRoute(group, "3", "7"), RerovevLanReceiver::ResetOutcome::refused);
    EXPECT_TRUE(sent.empty());
}

// Twelve channels rule out bus formats even though the room offers them, for a read and for a
// change alike.
TEST_F(LanCommands, ATwelveChannelRouteIsUnavailableWithoutARequest) {
    join(R"("remoteBusFormat":true,)", 12);
    respond = [](const std::string&) { return std::optional<std::string>(); };
    EXPECT_EQ(receiver->busFormat({group, "get"}).toJson(), R"({"uid":")" + group + R"(","outcome":"unavailable"})");
    EXPECT_EQ(*receiver->busFormat({group, "set", "7", std::string(kSelection), "1"}).findString("outcome"),
              "unavailable");
    // An empty parameter list must still give a well-formed reply, with an empty uid.
    EXPECT_EQ(*receiver->busFormat({}).findString("uid"), "");
    EXPECT_TRUE(sent.empty());
}

TEST_F(LanCommands, AReadGivesTheLocalRoutesReplyWithAFormatOnlyWhenShared) {
    join(R"("remoteBusFormat":true,)");
    // Captured by reference, so changing it alters what the peer says about member b at the next
    // read.
    int second = 2;
    respond = [&second](const std::string&) { return groupReply(member("a", 1), member("b", second)); };
    // Member a reports format 1 and member b format 2, so there is no common value and the format
    // is null. Once both report 1, the reply carries 1.
    EXPECT_EQ(receiver->busFormat({group, "get"}).toJson(),
              R"({"uid":")" + group + R"(","outcome":"ready","epoch":"7","selection":")" + std::string(kSelection) +
                  R"(","channels":8,"format":null,"memberCount":2})");
    // The fields after the source are the epoch 7 and the session 3, then G with the plain bus id
    // rather than its digest.
    EXPECT_EQ(sent.back(), "FORMATGET\tmain\t7\t3\tG\tbus-1");
    second = 1;
    EXPECT_EQ(receiver->busFormat({group, "get"}).find("format")->toJson(), "1");
    // A reply for another epoch or with a member on another channel count is unusable.
    respond = [](const std::string&) {
        std::string reply = groupReply(member("a", 1), member("b", 1));
        // Rewrites each quoted 7 to a quoted 8. The loop ends because the replacement no longer
        // matches the search text.
        for (std::size_t at; (at = reply.find("\"7\"")) != std::string::npos;) reply.replace(at, 3, "\"8\"");
        return std::optional(reply);
    };
    EXPECT_EQ(*receiver->busFormat({group, "get"}).findString("outcome"), "unavailable");
}

// Each case makes one read and stops there, so the checks use the peer's fresh answer and a failed
// check leaves the room unchanged.
TEST_F(LanCommands, ChangesThatFailTheirChecksAreRefusedWithoutFormatSet) {
    join(R"("remoteBusFormat":true,)");
    respond = [](const std::string&) { return groupReply(member("a", 0), member("b", 0)); };
    const std::string selection(kSelection);
    // The cases break one thing each: a number with a leading zero, one with a plus sign, format
    // 3, the stale epoch 6, a selection that lacks member b, and two unknown verbs. Even an
    // unknown verb costs one read before it is refused.
    for (const auto& params : std::vector<std::vector<std::string>>{{group, "set", "7", selection, "01"},
                                                                    {group, "set", "7", selection, "+1"},
                                                                    {group, "set", "7", selection, "3"},
                                                                    {group, "set", "6", selection, "1"},
                                                                    {group, "set", "7", "a=1:st-a", "1"},
                                                                    {group, "put", "7", selection, "1"},
                                                                    {group, "read"}}) {
        sent.clear();
        EXPECT_EQ(*receiver->busFormat(params).findString("outcome"), "refused") << params.back();
        // Exactly one request, which the next check shows to be the read, proves that no FORMATSET
        // followed.
        ASSERT_EQ(sent.size(), 1u) << params.back();
        EXPECT_TRUE(sent[0].starts_with("FORMATGET\t")) << params.back();
    }
}

struct LanCommandsChange : LanCommands {
    /// The member statuses each FORMATSTATUS answers with, by source id.
    std::map<std::string, std::string> status;
    // The answer to FORMATSET; SetUp queues both members, and a test may overwrite it before
    // calling change().
    std::string setReply;

    void SetUp() override {
        join(R"("remoteBusFormat":true,)");
        // Both members still report format 0 but are queued for format 1, under request ids 41 and
        // 42 that the status polls must repeat.
        setReply = groupReply(member("a", 0, "queued", "41", R"(,"requestedFormat":1)"),
                              member("b", 0, "queued", "42", R"(,"requestedFormat":1)"));
        respond = [this](const std::string& request) -> std::optional<std::string> {
            if (request.starts_with("FORMATGET\t")) return groupReply(member("a", 0), member("b", 0));
            if (request.starts_with("FORMATSET\t")) return setReply;
            // Takes the one-letter source id that follows the S field: a request ending in S, a,
            // 41 gives "a".
            const std::string id = request.substr(request.rfind("\tS\t") + 3, 1);
            const std::string requestId = id == "a" ? "41" : "42";
            // at() throws for a member the test gave no status, so a forgotten entry cannot pass
            // as a real answer.
            const std::string& word = status.at(id);
            // Only an applied member reports the new format 1; with another status it still has
            // format 0.
            return member(id, word == "applied" ? 1 : 0, word, requestId, R"(,"requestedFormat":1)");
        };
    }
    // Asks for format 1 with the current epoch and the full selection, so the checks before
    // FORMATSET pass and the outcome depends on the peer's replies.
    JsonValue change() { return receiver->busFormat({group, "set", "7", std::string(kSelection), "1"}); }
};

TEST_F(LanCommandsChange, EveryMemberAppliedAndTheExactRequests) {
    status = {{"a", "applied"}, {"b", "applied"}};
    EXPECT_EQ(change().toJson(), R"({"uid":")" + group + R"(","outcome":"applied","members":["applied","applied"]})");
    // The change reads first, then sends the format and selection, then asks each member by its
    // own source id and request id. Both settle at the first poll, so there is one status request
    // for each.
    EXPECT_EQ(sent, (std::vector<std::string>{
                        "FORMATGET\tmain\t7\t3\tG\tbus-1", "FORMATSET\tmain\t7\t3\tG\tbus-1\t1\ta=1:st-a,b=1:st-b",
                        "FORMATSTATUS\tmain\t7\t3\tS\ta\t41", "FORMATSTATUS\tmain\t7\t3\tS\tb\t42"}));
}

// One refusal does not hide the member that did change: the outcome is partial and the list keeps
// the order of the members.
TEST_F(LanCommandsChange, AppliedAndRefusedIsPartial) {
    status = {{"a", "applied"}, {"b", "refused"}};
    EXPECT_EQ(change().toJson(), R"({"uid":")" + group + R"(","outcome":"partial","members":["applied","refused"]})");
}

TEST_F(LanCommandsChange, FormatSetRepliesThatQueueNothingEndTheChange) {
    status = {{"a", "applied"}, {"b", "applied"}};
    setReply = "ERR refused";
    EXPECT_EQ(change().toJson(), R"({"uid":")" + group + R"(","outcome":"refused"})");
    // Member a is queued without naming a requested format and b is not queued, so nothing shows
    // that the change was taken up.
    setReply = groupReply(member("a", 0, "queued", "41"), member("b", 0));
    EXPECT_EQ(change().toJson(), R"({"uid":")" + group + R"(","outcome":"unconfirmed"})");
    // Here a is queued for format 2 although 1 was asked for, which must not count as this change.
    setReply = groupReply(member("a", 0, "queued", "41", R"(,"requestedFormat":2)"), member("b", 0, "queued", "42"));
    EXPECT_EQ(*change().findString("outcome"), "unconfirmed");
    // Counted over all three changes: without a usable queued reply the receiver has nothing to
    // poll and reports no member list.
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const auto& s) { return s.starts_with("FORMATSTATUS"); }), 0);
}

TEST_F(LanCommandsChange, AMemberStillQueuedWhenThePollingEndsIsUnconfirmed) {
    status = {{"a", "applied"}, {"b", "queued"}};
    // Time is read from the scripted clock, so the whole polling window passes without a real
    // wait.
    const auto start = replies->now();
    EXPECT_EQ(change().toJson(),
              R"({"uid":")" + group + R"(","outcome":"unconfirmed","members":["applied","unconfirmed"]})");
    EXPECT_GE(replies->now() - start, RerovevLanReceiver::formatPollWindow);
    // The settled member is not asked again.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "FORMATSTATUS\tmain\t7\t3\tS\ta\t41"), 1);
}

// The peer is given 16 s for an apply and 3 s for an info, and the caller waits one second longer
// than that. An apply answered after 16.9 s therefore counts and one after 17.1 s does not; for
// info the limit lies between 3.9 s and 4.1 s.
TEST_F(LanCommands, AHealApplyIsAllowedSeventeenSecondsAndTheOtherHealsFour) {
    join(R"("remoteHeal":true,)");
    // The reply names the current source, session and epoch, so that lateness is the only reason
    // left for a missing result.
    respond = [](const std::string&) {
        return std::optional<std::string>(R"({"sourceId":"main","sessionSerial":"3","resetAuthorityEpoch":"7"})");
    };
    const std::vector<std::string> apply{master, "apply", "3", "7", "2", "7", "0", "480", "30:0:0:-", "3"};
    const std::vector<std::string> info{master, "info", "3", "7"};
    struct Case {
        const std::vector<std::string>& params;
        std::chrono::milliseconds answerAfter;
        bool answered;
        std::chrono::seconds peerTimeout;
    };
    for (const auto& c : {Case{apply, 16'900ms, true, 16s}, Case{apply, 17'100ms, false, 16s},
                          Case{info, 3'900ms, true, 3s}, Case{info, 4'100ms, false, 3s}}) {
        answerAfter = c.answerAfter;
        const auto before = replies->now();
        EXPECT_EQ(receiver->heal(c.params).has_value(), c.answered) << c.params[1] << " " << c.answerAfter.count();
        EXPECT_EQ(peer().timeouts.back(), c.peerTimeout) << c.params[1];
        // The caller waits for the answer, or for the whole wait when it comes too late.
        EXPECT_EQ(replies->now() - before, c.answered ? c.answerAfter : c.peerTimeout + 1s) << c.params[1];
    }
}

} // namespace
} // namespace kirvo

namespace kirvo {
namespace {

using namespace test;

// The peer calls the source "main" while the caller knows it by its uid, so the reply is checked
// against the room and its source id then rewritten.
TEST_F(LanCommands, HealIsTheMastersAndItsReplyMustNameTheSameRoom) {
    join(R"("remoteHeal":true,)");
    std::string serial = "3";
    respond = [&serial](const std::string&) {
        return std::optional(R"({"sourceId":"main","sessionSerial":")" + serial +
                             R"(","resetAuthorityEpoch":"7","healed":true})");
    };
    const auto healed = receiver->heal({master, "info", "3", "7"});
    ASSERT_TRUE(healed);
    // Only the source id changes; the other members, including "healed", come through as the peer
    // sent them.
    EXPECT_EQ(std::string(healed->begin(), healed->end()),
              R"({"sourceId":")" + digestOf("10.1.2.3:4000") +
                  R"(-master","sessionSerial":"3","resetAuthorityEpoch":"7","healed":true})");
    EXPECT_EQ(sent, std::vector<std::string>{"HEALINFO\tmain\t7\t3\tM\tmain"});

    // The request is still valid, but a reply from session 4 does not belong to session 3 and
    // gives no result.
    serial = "4";
    EXPECT_FALSE(receiver->heal({master, "info", "3", "7"}));
    serial = "3";
    sent.clear();
    // These fail before sending: a group uid, a stale session, a stale epoch, an unknown verb and
    // an empty list.
    for (const auto& params : std::vector<std::vector<std::string>>{{group, "info", "3", "7"},
                                                                    {master, "info", "2", "7"},
                                                                    {master, "info", "3", "6"},
                                                                    {master, "mend", "3", "7"},
                                                                    {}})
        EXPECT_FALSE(receiver->heal(params)) << (params.empty() ? "none" : params[0] + " " + params[2]);
    EXPECT_TRUE(sent.empty());
}

} // namespace
} // namespace kirvo
