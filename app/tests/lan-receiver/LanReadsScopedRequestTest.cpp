// The scoped request of a joined room: nothing is sent without a scope, a route or a request; a
// reply comes back with the scope and route it was asked under, and only while those still hold.

#include "ReceiverSessionFixture.h"

namespace kirvo {
namespace {

using namespace test;
using State = LanSessionPeer::State;

std::string replaced(std::string text, std::string_view from, std::string_view to, bool last = false) {
    const auto at = last ? text.rfind(from) : text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

LanBytes bytes(std::string_view text) {
    return LanBytes(text.begin(), text.end());
}

std::string text(const LanBytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

struct LanReadsScopedRequest : LanReceiverSession {
    const std::string group = "kirvo:connect:lan|g|" + digestOf("10.1.2.3:4000") + "-" + digestOf("bus-1");
    int made = 0;
    RerovevLanReceiver::RequestMaker loudness = [this](const RerovevLanReceiver::Scope& scope,
                                                       const RerovevLanInventory::Route& route) {
        ++made;
        return std::optional(bytes(scope.inventory.loudnessRequest(route)));
    };

    void SetUp() override {
        joinManual();
        streamWith(inventory());
        ASSERT_TRUE(receiver->scope());
    }
    /// Each scoped request is answered with `reply` once `between` has happened.
    void answerAfter(std::function<void()> between, std::optional<std::string> reply) {
        peer().onRequest = [between = std::move(between), reply](FakePeer& peer) {
            if (text(peer.requests.back().first) == "INVENTORY") return;
            auto request = std::move(peer.requests.back());
            peer.requests.pop_back();
            if (between) between();
            request.second(reply ? std::optional(bytes(*reply)) : std::nullopt);
        };
    }
    /// The next poll installs `next` (or fails to decode it).
    void poll(const std::string& next) {
        run(650ms);
        peer().reply(next);
        run();
    }
};

TEST_F(LanReadsScopedRequest, NothingIsSentWithoutAScopeARouteOrARequest) {
    EXPECT_FALSE(receiver->scopedRequest("kirvo:connect:lan|g|nope", loudness));
    EXPECT_FALSE(receiver->scopedRequest(group, [](const auto&, const auto&) { return std::optional<LanBytes>(); }));
    EXPECT_TRUE(peer().requests.empty());
    EXPECT_EQ(made, 0);

    receiver->stop();
    EXPECT_FALSE(receiver->scopedRequest(group, loudness));
    EXPECT_EQ(made, 0);
}

TEST_F(LanReadsScopedRequest, AReplyComesBackWithItsScopeAndRouteEvenAnErrorLine) {
    answerAfter(nullptr, "ERR read-only");
    const auto result = receiver->scopedRequest(group, loudness);
    ASSERT_TRUE(result);
    EXPECT_EQ(text(result->reply), "ERR read-only");
    EXPECT_EQ(result->route.id, "bus-1");
    EXPECT_EQ(result->scope.inventory.sessionSerial, "3");
    EXPECT_EQ(made, 1);
}

TEST_F(LanReadsScopedRequest, ARefusedLateOrStaleReplyGivesNothing) {
    const std::string base = inventory();
    struct Case {
        std::string what;
        std::string next; ///< the inventory polled between the request and its reply
        bool kept;
    };
    for (const Case& c : std::vector<Case>{
             {"the same inventory", base, true},
             {"only the group's name changed", replaced(base, R"("name":"Drums")", R"("name":"Kit")"), true},
             {"a new session serial", replaced(base, R"("sessionSerial":"3")", R"("sessionSerial":"4")"), false},
             {"a new authority epoch", replaced(base, R"("authorityEpoch":"7")", R"("authorityEpoch":"8")"), false},
             {"the group's rate", replaced(base, R"("sampleRate":48000)", R"("sampleRate":44100)", true), false},
             {"the group's labels", replaced(base, R"("c7"])", R"("c8"])"), false},
             {"no inventory", "ERR unavailable", false}}) {
        answerAfter([this, &c] { poll(c.next); }, "reply");
        EXPECT_EQ(receiver->scopedRequest(group, loudness).has_value(), c.kept) << c.what;
        peer().onRequest = nullptr;
        poll(base);
    }

    // The peer refuses (not ready, or 16 already waiting): nothing at once.
    answerAfter(nullptr, std::nullopt);
    EXPECT_FALSE(receiver->scopedRequest(group, loudness));

    // A reconnect between the request and its reply: another peer.
    answerAfter([this] { receiver->reconnect(discovery, update); }, "reply");
    EXPECT_FALSE(receiver->scopedRequest(group, loudness));
}

TEST_F(LanReadsScopedRequest, AReplyLaterThanTheWaitIsDroppedAndTheNextCallIsAnswered) {
    EXPECT_FALSE(receiver->scopedRequest(group, loudness));
    ASSERT_EQ(peer().requests.size(), 1u);
    peer().reply("late"); // lands in the abandoned slot
    answerAfter(nullptr, "on time");
    const auto result = receiver->scopedRequest(group, loudness);
    ASSERT_TRUE(result);
    EXPECT_EQ(text(result->reply), "on time");
}

} // namespace
} // namespace kirvo
