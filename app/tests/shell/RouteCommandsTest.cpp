// The route commands with a fake room client and LAN receiver, a work queue run by hand, a manual
// main queue and an injected clock and sleep: the common frame, the routing of LAN and local
// routes, the heal answer and the bus-format "get" and "set" paths.

#include "input/exec/ManualWork.h"
#include "shell/RouteCommands.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kirvo {
namespace {

// Runs RouteCommands with no thread, network or real time. A command either replies at once or
// queues work; finish() runs that work, which asks one of the two fakes here, and then the main
// queue, which delivers the reply as an event name with JSON text. Both fakes log their calls, so
// a test can tell which side was asked and that a refused request reached neither. The injected
// sleep moves the injected clock, so waiting for a deadline takes no real time.
struct FakeRouteRoom final : RouteRoom {
    bool resetRerovevRoute(const std::string& uid, const std::string&, const std::string&) override {
        calls.push_back("reset " + uid);
        return resetOk;
    }
    std::optional<std::string> rerovevHeal(const std::vector<std::string>& params) override {
        // An empty parameter list is a valid request for the room, so front() is guarded here.
        calls.push_back("heal " + (params.empty() ? std::string() : params.front()));
        return healAnswer;
    }
    std::optional<BusFormatControl> busFormatControl(const std::string& uid) override {
        calls.push_back("control " + uid);
        return control;
    }
    std::optional<BusFormatControl> requestBusFormat(const BusFormatControl& c, std::int64_t format) override {
        calls.push_back("request " + std::to_string(format));
        // No answer makes the command report "unconfirmed"; otherwise the same control comes back
        // and its members are followed.
        if (!requestAnswers) return std::nullopt;
        return c;
    }
    std::vector<std::string> busFormatProgress(const BusFormatControl&, std::int64_t) override {
        // Counted before use, so poll n reads row n - 1. With three rows, the fifth poll takes
        // min(4, 2) = row 2, the last. The script must hold at least one row, or the subtraction
        // wraps around and at() throws.
        ++polls;
        // The script's last row repeats once it runs out.
        return progress.at(std::min<std::size_t>(polls - 1, progress.size() - 1));
    }
    bool resetOk = true;
    std::optional<std::string> healAnswer;
    std::optional<BusFormatControl> control;
    bool requestAnswers = true;
    std::vector<std::vector<std::string>> progress{{}};
    std::size_t polls = 0;
    std::vector<std::string> calls;
};

// Answers for routes whose uid marks them as LAN. front() needs no guard because the uid that
// brought the request here is itself the first parameter.
struct FakeRouteLan final : RouteLan {
    std::string resetRoute(const std::string& uid, const std::string&, const std::string&) override {
        calls.push_back("reset " + uid);
        return "accepted";
    }
    JsonValue busFormat(const std::vector<std::string>& params) override {
        calls.push_back("format " + params.front());
        return JsonValue(JsonValue::Object{{"uid", params.front()}, {"outcome", "ready"}});
    }
    std::optional<std::string> heal(const std::vector<std::string>& params) override {
        calls.push_back("heal " + params.front());
        // An array on purpose: a heal answer may be an array as well as an object.
        return R"([1,2])";
    }
    std::vector<std::string> calls;
};

// The payload is kept as JSON text, so comparisons also cover the order of the members.
struct Reply {
    std::string event;
    std::string payload;
};

struct RouteFixture : testing::Test {
    RouteFixture() { make(); }
    void make() {
        // The fakes and queues belong to the fixture and the callbacks capture it, so they can be
        // inspected after the commands object is gone.
        commands = std::make_unique<RouteCommands>(
            RouteCommands::Services{room, lan, main, work,
                                    [this](std::string_view event, const JsonValue& payload) {
                                        replies.push_back({std::string(event), payload.toJson()});
                                    },
                                    BusFormatTiming{[this] { return static_cast<double>(clockMs) / 1000; },
                                                    [this](double seconds) {
                                                        // Sleeping just advances the clock. Rounding to
                                                        // whole milliseconds keeps the sum exact: 25 sleeps
                                                        // of 0.1 s make 2500 ms, where adding up 0.1 as a
                                                        // double would drift.
                                                        clockMs += std::llround(seconds * 1000);
                                                        sleeps.push_back(seconds);
                                                    }}});
    }
    // The parse result is dereferenced unchecked, so the text must be valid JSON; faulty requests
    // are faulty in their members, not in their syntax.
    static JsonValue body(std::string_view json) { return *JsonValue::parse(json); }
    /// Runs the queued work and the main queue's replies; answers and clears the replies.
    std::vector<Reply> finish() {
        // The order matters: the work posts its replies to the main queue, so that queue must run
        // second. Advancing by 0 ms delivers what is due now.
        work.runAll();
        main.advance(std::chrono::milliseconds(0));
        // Handing the list out also empties it, so the next call returns new replies alone.
        // Replies given at once, before finish(), are included unless the test cleared them.
        return std::exchange(replies, {});
    }
    // Sends one bus-format request to its end and returns the payload. The request id is fixed at
    // 5, which is why the expected texts below carry it.
    std::string busFormat(std::string_view params) {
        commands->rerovevBusFormat(body(R"({"requestId":"5","params":)" + std::string(params) + "}"));
        const auto out = finish();
        EXPECT_EQ(out.size(), 1u);
        return out.empty() ? std::string() : out.front().payload;
    }

    FakeRouteRoom room;
    FakeRouteLan lan;
    ManualMainExecutor main;
    ManualWork work;
    std::int64_t clockMs = 100'000; ///< the injected clock, in whole ms so the deadline is exact
    std::vector<double> sleeps;
    std::vector<Reply> replies;
    // Declared last, so it goes before the services and callbacks it uses. It is a pointer so that
    // a test can destroy it while work is still queued.
    std::unique_ptr<RouteCommands> commands;
};

// An id is a string of decimal digits without sign or leading zero, above 0 and within 64 bits;
// the last one tried is 2^64, one more than fits. The rest of each request is well formed, so the
// id alone causes the silence, and the empty call log shows that no work ran either.
TEST_F(RouteFixture, ARequestIdThatIsNotCanonicalDecimalGetsNoReplyFromAnyCommand) {
    for (const char* id : {"0", "007", "+1", "1a", "", "-3", "18446744073709551616"}) {
        const std::string head = std::string(R"({"requestId":")") + id + R"(",)";
        commands->resetRerovevRoute(body(head + R"("uid":"u","session":"1","epoch":"1"})"));
        commands->rerovevHeal(body(head + R"("params":["u"]})"));
        commands->rerovevBusFormat(body(head + R"("params":["u","get"]})"));
        EXPECT_TRUE(finish().empty()) << id;
        EXPECT_TRUE(room.calls.empty()) << id;
    }
    // The number 7 is no substitute for the string "7".
    commands->resetRerovevRoute(body(R"({"requestId":7,"uid":"u","session":"1","epoch":"1"})"));
    EXPECT_TRUE(finish().empty());
}

// With a good id but bad fields there is a reply, and it comes inside the call itself. The
// bus-format command accepts two parameters for reading or five for setting, so one or three are
// refused by count before anything is queued.
TEST_F(RouteFixture, MissingFieldsAreRefusedAtOnceWithoutWork) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"requestId":"1","uid":"u","session":"1"})", R"(rerovevRouteReset {"requestId":"1","ok":false})"},
        {R"({"requestId":"2"})", R"(rerovevHealReply {"requestId":"2","result":null})"},
        {R"({"requestId":"3","params":["u",4]})", R"(rerovevHealReply {"requestId":"3","result":null})"},
        {R"({"requestId":"4","params":["u","get","x"]})", R"(rerovevBusFormatReply {"requestId":"4","result":null})"},
        {R"({"requestId":"5","params":["u"]})", R"(rerovevBusFormatReply {"requestId":"5","result":null})"},
    };
    for (const auto& [json, expected] : cases) {
        const auto request = body(json);
        // The event name at the front of the expected text also selects the command to call.
        if (expected.starts_with("rerovevRouteReset")) commands->resetRerovevRoute(request);
        if (expected.starts_with("rerovevHealReply")) commands->rerovevHeal(request);
        if (expected.starts_with("rerovevBusFormatReply")) commands->rerovevBusFormat(request);
        ASSERT_EQ(replies.size(), 1u) << json; // before any work ran
        EXPECT_EQ(replies[0].event + " " + replies[0].payload, expected);
        replies.clear();
        EXPECT_TRUE(work.tasks.empty()) << json;
    }
}

// A command stays busy from being accepted until its reply is delivered. A second request
// meanwhile is refused under its own id and does not disturb the first.
TEST_F(RouteFixture, ASecondRequestInFlightIsRefusedAndTheFirstStillGetsItsReply) {
    room.healAnswer = R"({"ok":true})";
    commands->rerovevHeal(body(R"({"requestId":"1","params":["kirvo:connect:shared|m|a","info","1","2"]})"));
    commands->rerovevHeal(body(R"({"requestId":"2","params":["kirvo:connect:shared|m|a","info","1","2"]})"));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].payload, R"({"requestId":"2","result":null})");
    // The other commands have flags of their own.
    commands->resetRerovevRoute(body(R"({"requestId":"3","uid":"u","session":"1","epoch":"1"})"));
    EXPECT_TRUE(commands->healPending());
    const auto out = finish();
    // The refusal of request 2 was not cleared, so it is the first of the three; the queued
    // answers follow in the order they were asked.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[1].event + " " + out[1].payload, R"(rerovevHealReply {"requestId":"1","result":{"ok":true}})");
    EXPECT_EQ(out[2].event + " " + out[2].payload,
              R"(rerovevRouteReset {"requestId":"3","ok":true,"outcome":"accepted"})");
    EXPECT_FALSE(commands->healPending());
    // Once answered, the command is free again.
    commands->rerovevHeal(body(R"({"requestId":"4","params":["x"]})"));
    EXPECT_EQ(finish().at(0).payload, R"({"requestId":"4","result":{"ok":true}})");
}

// The uid decides the side: "kirvo:connect:lan|" goes to the receiver, the "shared" one to the
// room client. With resetOk false, the "ok":true of the first reset can only come from the
// receiver. The receiver's outcome word is passed on, while the room's bool becomes "accepted" or
// "refused".
TEST_F(RouteFixture, LanRoutesGoToTheReceiverAndOthersToTheRoomClient) {
    room.resetOk = false;
    commands->resetRerovevRoute(body(R"({"requestId":"1","uid":"kirvo:connect:lan|r|1","session":"1","epoch":"2"})"));
    EXPECT_EQ(finish().at(0).payload, R"({"requestId":"1","ok":true,"outcome":"accepted"})");
    commands->resetRerovevRoute(
        body(R"({"requestId":"2","uid":"kirvo:connect:shared|s|1","session":"1","epoch":"2"})"));
    EXPECT_EQ(finish().at(0).payload, R"({"requestId":"2","ok":false,"outcome":"refused"})");
    commands->rerovevHeal(body(R"({"requestId":"3","params":["kirvo:connect:lan|m|1","info"]})"));
    EXPECT_EQ(finish().at(0).payload, R"({"requestId":"3","result":[1,2]})");
    EXPECT_EQ(busFormat(R"(["kirvo:connect:lan|s|1","get"])"),
              R"({"requestId":"5","result":{"uid":"kirvo:connect:lan|s|1","outcome":"ready"}})");
    EXPECT_EQ(lan.calls, (std::vector<std::string>{"reset kirvo:connect:lan|r|1", "heal kirvo:connect:lan|m|1",
                                                   "format kirvo:connect:lan|s|1"}));
    // One entry in all: the LAN heal and LAN format requests never touched the room client.
    EXPECT_EQ(room.calls, (std::vector<std::string>{"reset kirvo:connect:shared|s|1"}));
}

// The answer text is parsed and placed in the reply as JSON, not as a string. 42 and "text" parse
// well but are scalars, so they give null just like broken text or no answer. The empty params
// list is accepted here, unlike a missing one.
TEST_F(RouteFixture, HealAnswersThatAreNotAnObjectOrArrayGiveNullResult) {
    for (const char* answer : {"not json", "{\"a\":", "42", "\"text\"", ""}) {
        room.healAnswer = answer;
        commands->rerovevHeal(body(R"({"requestId":"1","params":[]})"));
        EXPECT_EQ(finish().at(0).payload, R"({"requestId":"1","result":null})") << answer;
    }
    room.healAnswer.reset();
    commands->rerovevHeal(body(R"({"requestId":"1","params":[]})"));
    EXPECT_EQ(finish().at(0).payload, R"({"requestId":"1","result":null})");
}

// The tasks are still queued when the commands are destroyed, and finish() does run them. They
// must notice that their owner is gone before touching it or asking a service.
TEST_F(RouteFixture, RepliesAfterTheCommandsAreGoneAreDropped) {
    commands->rerovevBusFormat(body(R"({"requestId":"1","params":["kirvo:connect:lan|s|1","get"]})"));
    commands->resetRerovevRoute(body(R"({"requestId":"2","uid":"kirvo:connect:lan|r|1","session":"1","epoch":"2"})"));
    commands.reset();
    EXPECT_TRUE(finish().empty());
    EXPECT_TRUE(lan.calls.empty()); // the receiver is not asked for a gone application
}

// Makes a control with one member per format, all with the same channel count. Epoch "12" and
// selection "sel" are fixed, so a "set" request must name exactly these to be accepted.
BusFormatControl control(std::vector<std::int64_t> formats, std::int64_t channels = 8) {
    BusFormatControl c{"kirvo:connect:shared|s|1", "12", "sel", {}};
    for (std::size_t i = 0; i < formats.size(); ++i)
        c.members.push_back({channels, formats[i], std::to_string(i), "0", 1});
    return c;
}

// A value is reported when all members share it: formats 3 and 3 give 3, while 3 and 4 give null
// though the common 10 channels still appear. Without members both are null and the control still
// counts as ready; "unavailable" means there is no control at all.
TEST_F(RouteFixture, BusFormatGetReadsTheControl) {
    const std::string head = R"({"requestId":"5","result":{"uid":"kirvo:connect:shared|s|1","outcome":)";
    EXPECT_EQ(busFormat(R"(["kirvo:connect:shared|s|1","get"])"), head + R"("unavailable"}})");
    room.control = control({3, 3});
    EXPECT_EQ(busFormat(R"(["kirvo:connect:shared|s|1","get"])"),
              head + R"("ready","epoch":"12","selection":"sel","channels":8,"format":3,"memberCount":2}})");
    room.control = control({3, 4}, 10);
    EXPECT_EQ(busFormat(R"(["kirvo:connect:shared|s|1","get"])"),
              head + R"("ready","epoch":"12","selection":"sel","channels":10,"format":null,"memberCount":2}})");
    room.control = control({});
    EXPECT_EQ(busFormat(R"(["kirvo:connect:shared|s|1","get"])"),
              head + R"("ready","epoch":"12","selection":"sel","channels":null,"format":null,"memberCount":0}})");
    room.control = control({3});
    EXPECT_EQ(busFormat(R"(["kirvo:connect:shared|s|1","put"])"), head + R"("refused"}})");
    EXPECT_EQ(room.calls.back(), "control kirvo:connect:shared|s|1"); // refused after reading the control
}

// Each row spoils one field: the word, the epoch, the selection, or the format. The format must be
// spelled as the number would be printed, so "04", "+4", "-0" and "4.0" are refused, as is a value
// beyond 64 bits.
TEST_F(RouteFixture, BusFormatSetChecksEveryFieldBeforeAsking) {
    room.control = control({3});
    for (const char* params : {R"(["kirvo:connect:shared|s|1","sat","12","sel","4"])",
                               R"(["kirvo:connect:shared|s|1","set","11","sel","4"])",
                               R"(["kirvo:connect:shared|s|1","set","12","other","4"])",
                               R"(["kirvo:connect:shared|s|1","set","12","sel","04"])",
                               R"(["kirvo:connect:shared|s|1","set","12","sel","+4"])",
                               R"(["kirvo:connect:shared|s|1","set","12","sel","-0"])",
                               R"(["kirvo:connect:shared|s|1","set","12","sel","4.0"])",
                               R"(["kirvo:connect:shared|s|1","set","12","sel","99999999999999999999"])"}) {
        EXPECT_EQ(busFormat(params),
                  R"({"requestId":"5","result":{"uid":"kirvo:connect:shared|s|1","outcome":"refused"}})")
            << params;
    }
    // None of the refused requests may have reached the room; reading the control is allowed,
    // since epoch and selection are compared with it.
    for (const auto& call : room.calls) EXPECT_FALSE(call.starts_with("request")) << call;
    // A negative format is valid, so this request is sent. With no answer to it, the outcome is
    // unknown and is not reported as refused.
    room.requestAnswers = false;
    EXPECT_EQ(busFormat(R"(["kirvo:connect:shared|s|1","set","12","sel","-4"])"),
              R"({"requestId":"5","result":{"uid":"kirvo:connect:shared|s|1","outcome":"unconfirmed"}})");
    EXPECT_EQ(room.calls.back(), "request -4");
}

// Words are kept per member, and "applied" and "refused" are final. In the first case the second
// member is applied at poll 1 and stays so through "refused" and "pending"; the first goes from
// pending over unconfirmed to applied at poll 3. Three polls have two sleeps between them, hence
// 200 ms.
TEST_F(RouteFixture, BusFormatSetFollowsTheMembersUntilSettledOrTheDeadline) {
    struct Case {
        std::vector<std::vector<std::string>> progress;
        std::string outcome;
        std::string members;
        std::size_t polls;
        std::int64_t elapsedMs; ///< of injected time
    };
    const std::vector<Case> cases = {
        // Settled words are final; the answer comes as soon as the last member confirms.
        {{{"pending", "applied"}, {"unconfirmed", "refused"}, {"applied", "pending"}},
         "applied",
         R"(["applied","applied"])",
         3,
         200},
        {{{"refused", "refused"}}, "refused", R"(["refused","refused"])", 1, 0},
        // One never confirms: the deadline, then "pending" reads as "unconfirmed".
        {{{"applied", "pending"}}, "unconfirmed", R"(["applied","unconfirmed"])", 25, 2500},
        {{{"applied", "unconfirmed"}}, "unconfirmed", R"(["applied","unconfirmed"])", 25, 2500},
    };
    for (const auto& c : cases) {
        room.control = control({3, 3});
        room.progress = c.progress;
        // The poll count also selects the script row, so it must return to 0 before a new script.
        room.polls = 0;
        sleeps.clear();
        const std::int64_t startedMs = clockMs;
        EXPECT_EQ(busFormat(R"(["kirvo:connect:shared|s|1","set","12","sel","5"])"),
                  R"({"requestId":"5","result":{"uid":"kirvo:connect:shared|s|1","outcome":")" + c.outcome +
                      R"(","members":)" + c.members + "}}");
        EXPECT_EQ(room.polls, c.polls) << c.outcome;
        for (double s : sleeps) EXPECT_DOUBLE_EQ(s, 0.1);
        EXPECT_EQ(clockMs - startedMs, c.elapsedMs) << c.outcome;
    }
}

// Polling goes on while the third member is pending, although applied and refused are already both
// present; the second poll settles it as refused, which gives "partial". With no members there is
// nothing to wait for and nothing that failed, so the outcome is "applied" with an empty list.
TEST_F(RouteFixture, BusFormatMixedAppliedAndRefusedIsPartialAndNoMembersIsApplied) {
    room.control = control({3, 3, 3});
    room.progress = {{"applied", "refused", "pending"}, {"applied", "refused", "refused"}};
    EXPECT_EQ(busFormat(R"(["kirvo:connect:shared|s|1","set","12","sel","5"])"),
              R"({"requestId":"5","result":{"uid":"kirvo:connect:shared|s|1","outcome":"partial",)"
              R"("members":["applied","refused","refused"]}})");
    room.control = control({});
    room.polls = 0;
    EXPECT_EQ(busFormat(R"(["kirvo:connect:shared|s|1","set","12","sel","5"])"),
              R"({"requestId":"5","result":{"uid":"kirvo:connect:shared|s|1","outcome":"applied","members":[]}})");
}

} // namespace
} // namespace kirvo
