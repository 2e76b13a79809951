/*
 * Covers the two scheme handlers that answer page requests and the router that decides which
 * native command reaches which handler. The feed test sends addresses to FeedSchemeHandler over a
 * fake input and checks the answer together with the frame count the input was asked for. The
 * route table gives NativeCommandRouter a body, a sender and the path of the bundled page, then
 * checks that either one handler ran, a warning was logged, or nothing happened.
 */
#include "platform/FakeSchemeTask.h"
#include "shell/FeedSchemeHandler.h"
#include "shell/LineWriter.h"
#include "shell/NativeCommandRouter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kirvo {
namespace {

using test::FakeSchemeTask;

// An input that records the frames asked for; analysis answers nothing (no core).
struct FakeFeedInput final : FeedInput {
    std::optional<std::vector<std::uint8_t>> analysis(std::int64_t frames) override {
        asked.push_back(frames);
        return std::nullopt;
    }
    // The size follows from the frame count, so a row can predict it: 32 frames give (32 + 4096) *
    // 4 = 16512 bytes.
    std::vector<std::uint8_t> feed(std::int64_t frames) override {
        asked.push_back(frames);
        return std::vector<std::uint8_t>(static_cast<std::size_t>(frames + 4096) * 4, 0);
    }
    std::vector<std::int64_t> asked;
};

struct FeedCase {
    const char* uri;
    int status;
    std::int64_t frames; ///< asked of the input; -1: not asked
    std::size_t bytes;
};

// Any host and any leading directories are accepted, but the name must be in the path; as the host
// it gives 404. The number may have one sign and is clamped to 32..32768, so 10 and -5 both ask
// for 32 and 999999 asks for 32768. A number too large for 64 bits is refused rather than clamped,
// as are a missing number, two signs or a longer suffix. The 10 bytes of the 404 rows are the text
// "not found" and its line feed.
TEST(FeedScheme, NamesPickTheResourceAndClampFrames) {
    const FeedCase cases[] = {
        {"kirvo-feed://analysis/analysis-10.bin", 200, 32, 0},
        {"kirvo-feed://analysis/analysis-999999.bin", 200, 32768, 0},
        {"kirvo-feed://x/analysis--5.bin", 200, 32, 0},
        {"kirvo-feed://x/analysis-+4096.bin?t=1", 200, 4096, 0},
        {"kirvo-feed://x/deep/path/audio-0.bin", 200, 32, 16512},
        {"kirvo-feed://analysis/analysis-.bin", 404, -1, 10},
        {"kirvo-feed://other/analysis-abc.bin", 404, -1, 10},
        {"kirvo-feed://analysis/analysis-99999999999999999999.bin", 404, -1, 10},
        {"kirvo-feed://analysis/analysis-+-5.bin", 404, -1, 10},
        {"kirvo-feed://analysis/analysis-10.binx", 404, -1, 10},
        {"kirvo-feed://analysis-10.bin", 404, -1, 10},
    };
    for (const auto& c : cases) {
        // Made anew for each row, so asked holds only the frames of that row's request.
        FakeFeedInput input;
        FeedSchemeHandler handler(input);
        auto task = std::make_shared<FakeSchemeTask>(c.uri, nullptr);
        handler.start(task);
        EXPECT_EQ(task->answers, 1) << c.uri;
        EXPECT_EQ(task->status, c.status) << c.uri;
        EXPECT_EQ(task->bytes.size(), c.bytes) << c.uri;
        // Compares the whole list: a refused address must not touch the input, and an accepted one
        // must ask it exactly once.
        EXPECT_EQ(input.asked, c.frames < 0 ? std::vector<std::int64_t>{} : std::vector<std::int64_t>{c.frames})
            << c.uri;
        // An analysis without data still counts as success, so these headers are checked for empty
        // bodies too, with a Content-Length of 0.
        if (c.status == 200) {
            EXPECT_EQ(task->header("Cache-Control"), "no-store");
            EXPECT_EQ(task->header("Access-Control-Allow-Origin"), "*");
            EXPECT_EQ(task->header("Content-Length"), std::to_string(c.bytes));
        } else {
            EXPECT_EQ(std::string(task->bytes.begin(), task->bytes.end()), "not found\n");
            EXPECT_EQ(task->header("Content-Type"), "text/plain");
        }
    }
}

// The answer is a complete response with an explicit length of 0. The origin header lets a page
// from another origin read the 503 instead of seeing only a failed request.
TEST(ConnectStandIn, AnswersUnavailable) {
    UnavailableSchemeHandler handler("kirvo-connect");
    auto task = std::make_shared<FakeSchemeTask>("kirvo-connect://pcm/probe", nullptr);
    handler.start(task);
    EXPECT_EQ(task->status, 503);
    EXPECT_TRUE(task->bytes.empty());
    EXPECT_EQ(task->header("Content-Length"), "0");
    EXPECT_EQ(task->header("Access-Control-Allow-Origin"), "*");
}

struct RouteCase {
    const char* name;
    const char* body;
    // The first flag is false in the "other view" row and the second in the "child frame" row; the
    // last member is the address of the sending document.
    MessageSender sender;
    // Empty when there are no bundled resources; a command that needs the bundled page is then
    // refused even from the main frame.
    std::string bundleIndexPath;
    const char* expected; ///< the handler reached, "warn", or "" for nothing
};

// The directory has a space on purpose: the path holds it plainly and the address below as %20, so
// the two match only if the router decodes the address before comparing.
const std::string kIndex = "/opt/kirvo apps/share/kirvo/web/index.html";
const std::string kIndexUrl = "kirvo-app://local/opt/kirvo%20apps/share/kirvo/web/index.html";

// Sharing, joining and overlay commands need the main view, its main frame, and the bundled page
// by scheme, host and path; a query or fragment doesn't matter, but a user name or port does. An
// ordinary command such as "start" goes through from a child frame with no address. "explode"
// reaches no handler and leaves no warning either, since warnings are for commands refused because
// of their sender.
const RouteCase kRoutes[] = {
    {"main frame", R"({"type":"native","cmd":"lanShare"})", {true, true, kIndexUrl}, kIndex, "lanShare"},
    {"query and fragment",
     R"({"type":"native","cmd":"lanJoin"})",
     {true, true, kIndexUrl + "?x=1#y"},
     kIndex,
     "lanJoin"},
    {"child frame", R"({"type":"native","cmd":"lanShare"})", {true, false, kIndexUrl}, kIndex, "warn"},
    {"other view", R"({"type":"native","cmd":"lanShare"})", {false, true, kIndexUrl}, kIndex, "warn"},
    {"another page",
     R"({"type":"native","cmd":"lanShare"})",
     {true, true, "kirvo-app://local/opt/kirvo%20apps/share/kirvo/web/ppm.html"},
     kIndex,
     "warn"},
    {"undecoded path",
     R"({"type":"native","cmd":"lanShare"})",
     {true, true, "kirvo-app://local/opt/kirvo apps/share/kirvo/web/index.html"},
     kIndex,
     "lanShare"},
    {"no url", R"({"type":"native","cmd":"lanShare"})", {true, true, ""}, kIndex, "warn"},
    // The page's origin counts as well as its path.
    {"file url",
     R"({"type":"native","cmd":"lanShare"})",
     {true, true, "file:///opt/kirvo%20apps/share/kirvo/web/index.html"},
     kIndex,
     "warn"},
    {"web origin",
     R"({"type":"native","cmd":"lanShare"})",
     {true, true, "https://evil.example/opt/kirvo%20apps/share/kirvo/web/index.html"},
     kIndex,
     "warn"},
    {"other host",
     R"({"type":"native","cmd":"lanShare"})",
     {true, true, "kirvo-app://evil/opt/kirvo%20apps/share/kirvo/web/index.html"},
     kIndex,
     "warn"},
    {"user and port",
     R"({"type":"native","cmd":"lanShare"})",
     {true, true, "kirvo-app://u@local:1/opt/kirvo%20apps/share/kirvo/web/index.html"},
     kIndex,
     "warn"},
    {"no resources",
     R"({"type":"native","cmd":"lanShare"})",
     {true, true, "kirvo-app://local/web/index.html"},
     "",
     "warn"},
    {"float mode",
     R"({"type":"native","cmd":"windowFloat","mode":"daw"})",
     {true, true, kIndexUrl},
     kIndex,
     "windowFloat daw"},
    {"float without mode",
     R"({"type":"native","cmd":"windowFloat","mode":3})",
     {true, true, kIndexUrl},
     kIndex,
     "windowFloat -"},
    {"overlay family", R"({"type":"native","cmd":"overlayOpen"})", {true, true, kIndexUrl}, kIndex, "overlay"},
    {"overlay refused", R"({"type":"native","cmd":"overlayOpen"})", {false, true, kIndexUrl}, kIndex, "warn"},
    {"heal", R"({"type":"native","cmd":"rerovevHeal"})", {true, true, kIndexUrl}, kIndex, "rerovevHeal"},
    {"route reset",
     R"({"type":"native","cmd":"resetRerovevRoute"})",
     {true, true, kIndexUrl},
     kIndex,
     "resetRerovevRoute"},
    {"bus format",
     R"({"type":"native","cmd":"rerovevBusFormat"})",
     {true, true, kIndexUrl},
     kIndex,
     "rerovevBusFormat"},
    {"preset size",
     R"({"type":"native","cmd":"boardPresetWindowSize"})",
     {true, true, kIndexUrl},
     kIndex,
     "boardPresetWindowSize"},
    {"unprivileged from a child", R"({"type":"native","cmd":"start"})", {false, false, ""}, kIndex, "native start"},
    {"unknown unprivileged", R"({"type":"native","cmd":"explode"})", {true, true, kIndexUrl}, kIndex, ""},
};

class NativeRoutesTable : public testing::TestWithParam<RouteCase> {};

TEST_P(NativeRoutesTable, CommandsReachTheirHandlerOrAWarning) {
    const RouteCase& c = GetParam();
    std::vector<std::string> calls;
    // Makes a handler that records only its name. The name is captured by value because the
    // parameter is gone when the handler runs, while calls is captured by reference and outlives
    // the handlers.
    const auto named = [&calls](std::string name) {
        return [&calls, name](const JsonValue&) { calls.push_back(name); };
    };
    NativeRoutes routes;
    // The dereference relies on each row having a string "cmd"; a row without one would need a
    // check here.
    routes.handleNative = [&calls](const JsonValue& body) { calls.push_back("native " + *body.findString("cmd")); };
    // A mode that isn't a string, like the 3 in one row, arrives as no value and is recorded as
    // "-".
    routes.setWindowFloatMode = [&calls](const std::optional<std::string>& mode) {
        calls.push_back("windowFloat " + mode.value_or("-"));
    };
    routes.resetRerovevRoute = named("resetRerovevRoute");
    routes.rerovevHeal = named("rerovevHeal");
    routes.rerovevBusFormat = named("rerovevBusFormat");
    routes.handleLanShare = named("lanShare");
    routes.handleLanJoin = named("lanJoin");
    routes.applyBoardPresetWindowSize = named("boardPresetWindowSize");
    routes.handleOverlayNative = named("overlay");
    std::vector<std::string> logs;
    // Built after the routes are filled in, so the test holds whether the router copies them or
    // refers to them.
    NativeCommandRouter router(routes, [&logs](const JsonValue& record) { logs.push_back(record.toJson(true)); });
    const auto body = JsonValue::parse(c.body);
    router.route(*body, c.sender, c.bundleIndexPath);
    // Compared as a string_view because == on two char pointers would compare addresses. A refusal
    // means that no handler ran and that exactly one record was logged, with the command's name in
    // its text.
    if (std::string_view(c.expected) == "warn") {
        EXPECT_TRUE(calls.empty()) << c.name;
        EXPECT_EQ(logs, std::vector<std::string>{R"({"level":"warn","msg":"rejected )" + *body->findString("cmd") +
                                                 R"( command from an unexpected document","type":"log"})"})
            << c.name;
        return;
    }
    // Checked for the rows that expect nothing as well, so an unknown command has to stay silent.
    EXPECT_TRUE(logs.empty()) << c.name;
    EXPECT_EQ(calls, *c.expected ? std::vector<std::string>{c.expected} : std::vector<std::string>{}) << c.name;
}

// Spaces in the row names become underscores, as in "user_and_port", and the results must stay
// unique within the table.
INSTANTIATE_TEST_SUITE_P(Senders, NativeRoutesTable, testing::ValuesIn(kRoutes), [](const auto& info) {
    std::string name = info.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

} // namespace
} // namespace kirvo
