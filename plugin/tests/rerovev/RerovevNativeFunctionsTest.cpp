// The native functions' checks: every refused call completes at once and reaches no socket.

#include "RerovevTestLoop.h"

#include <gtest/gtest.h>

namespace kirvo::rerovev {
namespace {

using Kind = NativeResult::Kind;

const std::string kMaster = "kirvo:connect:shared|m|main";

// Runs bad arguments through the three entry points. A refused read or heal completes with the
// empty result, while a refused reset completes with false, so the page always gets an answer.
TEST(RerovevNativeFunctions, RefusedCallsCompleteAtOnceAndSendNothing) {
    test::TempDirectory dir;
    test::FakeAuthority authority(dir.path());
    test::MessageLoop loop;
    editor::ReplySlots slots;
    RerovevNativeFunctions functions(slots, loop.poster(), dir.path());

    using Call = void (RerovevNativeFunctions::*)(std::span<const PageArg>, NativeCompletion);
    struct Case {
        Call call;
        std::vector<PageArg> args;
        NativeResult result;
    };
    const NativeResult none{};
    const NativeResult falseResult{Kind::Boolean, false, {}};
    const auto read = &RerovevNativeFunctions::readRerovevSource;
    const auto reset = &RerovevNativeFunctions::resetRerovevRoute;
    const auto heal = &RerovevNativeFunctions::rerovevHeal;
    // With two arguments, read takes a whole frame count as a number: 0, 16385, 2.5 and the text
    // "4096" are refused. Longer lists are history reads, and those must be text.
    const Case cases[] = {
        {read, {kMaster, 0.0}, none},
        {read, {kMaster, 16385.0}, none},
        {read, {kMaster, 2.5}, none},
        {read, {kMaster, std::string("4096")}, none},
        {read, {kMaster, std::monostate{}}, none},
        {read, {1.0}, none},
        {read, {std::string("kirvo:connect:shared|x|a"), 16.0}, none},
        {read, {kMaster, "5", "x", "y", "z", "w", "v"}, none},
        {read, {kMaster, "5", "-", "1"}, none}, // no radar for a master
        {reset, {kMaster, "0", "1"}, falseResult},
        {reset, {kMaster, "007", "1"}, falseResult},
        {reset, {kMaster, std::string(21, '1'), "1"}, falseResult},
        {reset, {kMaster, "1", "1", "1"}, falseResult},
        {heal, {kMaster, "info", "4", "9", "D"}, none},
        {heal, {std::string("kirvo:connect:shared|s|main"), "info", "4", "9"}, none},
        {heal, {kMaster, "apply", "4", "9", "2", "7", "0", "480", "30:0:0:0", "3"}, none},
        {heal, {kMaster, "info", 4.0, "9"}, none},
    };
    for (const auto& c : cases) {
        // The callback writes to this local by reference, which is valid because a refused call
        // completes before it returns; the assertion below checks just that.
        std::optional<NativeResult> got;
        (functions.*c.call)(c.args, [&](NativeResult r) { got = std::move(r); });
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, c.result);
    }
    // A refusal must leave nothing behind: no read, reset or heal counted as running, no message
    // posted to the loop and no connection made.
    EXPECT_EQ(functions.readsInFlight(), 0);
    EXPECT_FALSE(functions.resetInFlight() || functions.healInFlight());
    EXPECT_EQ(loop.drain(), 0);
    EXPECT_EQ(authority.connections(), 0);
}

} // namespace
} // namespace kirvo::rerovev
