// The native functions through their worker pools, against a scripted authority.

#include "RerovevTestLoop.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kirvo::rerovev {
namespace {

using Kind = NativeResult::Kind;

// The id as the page passes it. The request lines expected below show its parts: `m` arrives as
// `M` and `main` as the source, as in `XR\tM\tmain\t3\t4`.
const std::string kMaster = "kirvo:connect:shared|m|main";

// Member order matters: `functions` uses the slots, the loop's poster and the directory, so it is
// declared last and destroyed first. Each test gets a new fixture, but the worker pools outlive it
// unless they are shut down, hence TearDown.
class RerovevNativeFunctionsThreaded : public ::testing::Test {
protected:
    void TearDown() override {
        shutdownRerovevPools(); // joins what still runs, while the loop it posts to exists
        // Runs what the joined jobs posted. The test body's locals are gone by now, so a callback
        // that can still be pending here must not refer to them.
        loop.drain();
    }

    /// Calls `call` and runs the loop until it completed; its result.
    template <class Call>
    NativeResult completed(Call call) {
        std::optional<NativeResult> got;
        call([&](NativeResult r) { got = std::move(r); });
        EXPECT_TRUE(test::waitUntil([&] {
            // Draining belongs in the condition: a worker only posts its completion, so `got`
            // would stay empty if nothing ran the loop here.
            loop.drain();
            return got.has_value();
        }));
        // On a time-out the EXPECT above has already failed the test. The default result equals
        // that of a refused read, so only that EXPECT tells the two apart.
        return got.value_or(NativeResult{});
    }

    test::TempDirectory dir;
    test::FakeAuthority authority{dir.path()};
    test::MessageLoop loop;
    editor::ReplySlots slots;
    RerovevNativeFunctions functions{slots, loop.poster(), dir.path()};
};

TEST_F(RerovevNativeFunctionsThreaded, PcmRepliesGoThroughTheFourSlotsInTurn) {
    std::vector<std::string> names;
    for (int i = 1; i <= 5; ++i) {
        // The header gives the byte count and the payload repeats the round's digit, so a slot's
        // content shows which read filled it: the fifth reply is 67 times '5'.
        authority.setReply("DATA\t67\n" + std::string(67, static_cast<char>('0' + i)));
        const std::vector<PageArg> args{kMaster, 4096.0};
        const auto result = completed([&](NativeCompletion done) { functions.readRerovevSource(args, done); });
        ASSERT_EQ(result.kind, Kind::Name);
        names.push_back(result.text);
    }
    EXPECT_EQ(authority.lines().front(), "S\tmain\t4096\tM");
    EXPECT_EQ(names.front(), "rerovev-read-1.bin");
    // The number in the name runs on past four instead of starting over with the slot, so an old
    // name cannot fetch a newer reply.
    EXPECT_EQ(names.back(), "rerovev-read-5.bin");
    const auto now = editor::ReplySlots::Clock::now();
    EXPECT_FALSE(slots.take(names[0], now)); // slot 0 now serves the fifth
    const auto fifth = slots.take(names[4], now);
    ASSERT_TRUE(fifth.has_value());
    EXPECT_EQ(fifth->front(), '5');
    // Only the first slot was used again; the second read's bytes are still there under their own
    // name.
    EXPECT_EQ(slots.take(names[1], now)->front(), '2');
    EXPECT_EQ(functions.readsInFlight(), 0);
}

TEST_F(RerovevNativeFunctionsThreaded, TextRepliesAreJsonAndFailuresNothing) {
    authority.setReply("{\"sources\":[]}\n");
    // No arguments ask for the list, sent as `L`. The reply's closing newline is not part of the
    // JSON result.
    EXPECT_EQ(completed([&](NativeCompletion done) { functions.readRerovevSource({}, done); }),
              (NativeResult{Kind::Json, false, "{\"sources\":[]}"}));
    EXPECT_EQ(authority.lines().back(), "L");
    authority.setReply("ERR unavailable\n"); // a PCM read wants data
    const std::vector<PageArg> pcm{kMaster, 16384.0};
    EXPECT_EQ(completed([&](NativeCompletion done) { functions.readRerovevSource(pcm, done); }), NativeResult{});
    authority.setReply("");
    // The type of the second argument picks the request: a number makes a PCM read, this string an
    // `RMS` one.
    const std::vector<PageArg> rms{std::string("kirvo:connect:shared|s|a"), std::string("plain-rms")};
    EXPECT_EQ(completed([&](NativeCompletion done) { functions.readRerovevSource(rms, done); }), NativeResult{});
    EXPECT_EQ(authority.lines().back(), "RMS\tS\ta");
}

TEST_F(RerovevNativeFunctionsThreaded, AFifthReadInFlightIsRefusedAtOnce) {
    authority.setSilent(true);
    const std::vector<PageArg> args{kMaster};
    int completions = 0;
    // Four reads reach the limit. They count from the call on, before any of them has completed.
    for (int i = 0; i < 4; ++i)
        functions.readRerovevSource(args, [&](NativeResult r) {
            EXPECT_EQ(r, NativeResult{});
            ++completions;
        });
    EXPECT_EQ(functions.readsInFlight(), 4);
    std::optional<NativeResult> fifth;
    functions.readRerovevSource(args, [&](NativeResult r) { fifth = r; });
    ASSERT_TRUE(fifth.has_value()); // at once, before any loop turn
    EXPECT_EQ(*fifth, NativeResult{});
    // The silent reads time out and complete with nothing; then a read is accepted again.
    EXPECT_TRUE(test::waitUntil([&] {
        loop.drain();
        return completions == 4;
    }));
    EXPECT_EQ(functions.readsInFlight(), 0);
    // This read is still running when the test ends, so its callback captures nothing; TearDown
    // joins and drains it.
    functions.readRerovevSource(args, [](NativeResult) {});
    EXPECT_EQ(functions.readsInFlight(), 1);
}

TEST_F(RerovevNativeFunctionsThreaded, OneResetAndOneHealAtATime) {
    // Reset and heal run at the same time and may arrive in either order, so the answer is chosen
    // by the line and not by a fixed sequence.
    authority.setResponder([](const std::string& line) {
        return line.starts_with("XR") ? std::string("OK\n") : std::string("{\"sourceId\":\"main\"}\n");
    });
    const std::vector<PageArg> reset{kMaster, "3", "4"};
    const std::vector<PageArg> heal{kMaster, "info", "3", "4", "C"};
    std::optional<NativeResult> first, second, healed, healedAgain;
    functions.resetRerovevRoute(reset, [&](NativeResult r) { first = r; });
    functions.resetRerovevRoute(reset, [&](NativeResult r) { second = r; });
    functions.rerovevHeal(heal, [&](NativeResult r) { healed = r; });
    functions.rerovevHeal(heal, [&](NativeResult r) { healedAgain = r; });
    ASSERT_TRUE(second && healedAgain); // refused at once while one is in flight
    // A refused reset still answers with a boolean, false, while a refused heal gives the empty
    // result.
    EXPECT_EQ(*second, (NativeResult{Kind::Boolean, false, {}}));
    EXPECT_EQ(*healedAgain, NativeResult{});
    EXPECT_TRUE(test::waitUntil([&] {
        loop.drain();
        return first && healed;
    }));
    EXPECT_EQ(*first, (NativeResult{Kind::Boolean, true, {}}));
    EXPECT_EQ(*healed, (NativeResult{Kind::Json, false, "{\"sourceId\":\"main\"}"}));
    EXPECT_FALSE(functions.resetInFlight() || functions.healInFlight());
    auto lines = authority.lines();
    // Sorted because the arrival order is open. Exactly two lines also prove that the refused
    // calls never reached the authority.
    std::ranges::sort(lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"HEALINFO\tM\tmain\t3\t4\tC", "XR\tM\tmain\t3\t4"}));

    authority.setResponder([](const std::string&) { return std::string("ERR unavailable\n"); });
    EXPECT_EQ(completed([&](NativeCompletion done) { functions.resetRerovevRoute(reset, done); }),
              (NativeResult{Kind::Boolean, false, {}}));
}

TEST_F(RerovevNativeFunctionsThreaded, AGoneEditorDropsItsCompletions) {
    authority.setReply("OK\n");
    bool called = false;
    {
        RerovevNativeFunctions gone(slots, loop.poster(), dir.path());
        gone.readRerovevSource({}, [&](NativeResult) { called = true; });
        // The job must have started before `gone` is destroyed. Were it still queued, shutdown
        // would drop it and `called` would stay false without testing anything.
        ASSERT_TRUE(test::waitUntil([&] { return authority.connections() == 1; }));
    }
    shutdownRerovevPools(); // the job has posted its completion
    loop.drain();
    EXPECT_FALSE(called);
}

TEST_F(RerovevNativeFunctionsThreaded, ShutdownDropsQueuedWorkAndEndsRunningExchanges) {
    authority.setSilent(true);
    const std::vector<PageArg> args{kMaster};
    int completions = 0;
    for (int i = 0; i < 4; ++i) functions.readRerovevSource(args, [&](NativeResult) { ++completions; });
    // Both threads are inside an exchange; the other two reads wait in the queue.
    ASSERT_TRUE(test::waitUntil([&] { return authority.connections() == 2; }));
    shutdownRerovevPools();
    loop.drain();
    // The two running exchanges end and complete; the two queued reads are dropped without their
    // callbacks being called.
    EXPECT_EQ(completions, 2);
    // A later call makes a new pool.
    authority.setSilent(false);
    authority.setReply("{}\n");
    EXPECT_EQ(completed([&](NativeCompletion done) { functions.readRerovevSource({}, done); }),
              (NativeResult{Kind::Json, false, "{}"}));
}

} // namespace
} // namespace kirvo::rerovev
