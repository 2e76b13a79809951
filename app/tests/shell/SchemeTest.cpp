/*
 * Sends fake scheme tasks through a gate that stands in front of a file handler, and checks what
 * each task was answered. A path is first registered for a URL; request() then starts a task for
 * that URL at the gate and completes the fake opener, so the result can be read at once. The cases
 * share one fixture whose opener knows a single file and whose gate has authorized a single view.
 */
#include "platform/FakeSchemeTask.h"
#include "shell/LocalFileSchemeHandler.h"
#include "shell/ParentOnlySchemeHandler.h"

#include <gtest/gtest.h>

#include <regex>

namespace kirvo {
namespace {

using test::FakeFileOpener;
using test::FakeSchemeTask;

// Views are told apart by address, so these constants serve as three distinct identities and their
// values are not read.
const int kMainView = 1;
const int kChildView = 2;
const int kOtherView = 3;

struct SchemeFixture : testing::Test {
    SchemeFixture() {
        gate.authorize(&kMainView);
        opener.files["/data/take one.wav"] = 5'000'000'000ull; // beyond 4 GiB: streamed, never held
    }
    // complete() has to follow start(): an open that the task sets off is finished there, before
    // the caller looks at the answer.
    std::shared_ptr<FakeSchemeTask> request(const std::string& uri, WebViewRef view = &kMainView) {
        auto task = std::make_shared<FakeSchemeTask>(uri, view);
        gate.start(task);
        opener.complete();
        return task;
    }
    FakeFileOpener opener;
    // Declared between the opener and the gate because members are built in order: the handler is
    // made from the opener, and the gate from the handler.
    std::shared_ptr<LocalFileSchemeHandler> files = std::make_shared<LocalFileSchemeHandler>(opener);
    ParentOnlySchemeHandler gate{files};
};

TEST_F(SchemeFixture, RegisteredFileIsStreamedWithItsHeaders) {
    const auto url = files->registerFile("/data/take one.wav");
    ASSERT_TRUE(url);
    // The token is an upper-case version 4 UUID, and the space in the file name is escaped as %20.
    EXPECT_TRUE(
        std::regex_match(*url, std::regex("kirvo-file://local/[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-"
                                          "[0-9A-F]{12}/take%20one\\.wav")))
        << *url;
    const auto task = request(*url);
    EXPECT_EQ(task->answers, 1);
    EXPECT_EQ(task->status, 200);
    EXPECT_EQ(task->bodySize, 5'000'000'000ull);
    EXPECT_EQ(task->header("Content-Length"), "5000000000");
    EXPECT_EQ(task->header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(task->header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(opener.opened, std::vector<std::string>{"/data/take one.wav"});
}

TEST_F(SchemeFixture, OnlyTheTokenCounts) {
    const auto url = files->registerFile("/data/take one.wav");
    // The UUID is 32 hex digits and 4 hyphens, hence 36 characters after the prefix. Host, file
    // name, query and fragment may all differ or be absent below.
    const std::string token = url->substr(LocalFileSchemeHandler::kUrlPrefix.size(), 36);
    EXPECT_EQ(request("kirvo-file://elsewhere/" + token + "/renamed.bin?x=1#y")->status, 200);
    EXPECT_EQ(request("kirvo-file://local/" + token)->status, 200);
    // Registering the same path again gives a fresh token, not the earlier URL.
    const auto second = files->registerFile("/data/take one.wav");
    EXPECT_NE(*second, *url);
}

TEST_F(SchemeFixture, RefusalsCarryTheirCodes) {
    // The opener has no such file, yet registering succeeds; the absence shows up at the request,
    // as 500 and not the 404 of an unknown token.
    const auto missing = files->registerFile("/data/deleted.wav");
    const std::pair<std::string, int> cases[] = {
        {"", 404},
        {"kirvo-file://local/", 404},
        {"kirvo-file://local/00000000-0000-4000-8000-000000000000/a.wav", 404},
        {*missing, 500},
    };
    for (const auto& [uri, code] : cases) {
        const auto task = request(uri);
        EXPECT_EQ(task->answers, 1) << uri;
        EXPECT_EQ(task->error, std::make_pair(std::string("kirvo-file"), code)) << uri;
    }
}

TEST_F(SchemeFixture, GateServesOnlyTheMainViewAndCountsTheChild) {
    const auto url = *files->registerFile("/data/take one.wav");
    gate.noteOverlayChild(&kChildView);
    // The child, another view and a null view are refused alike: three denials, of which one is
    // the child's. The opener is reached once, by the main view's request.
    EXPECT_EQ(request(url, &kChildView)->error, std::make_pair(std::string("url-loading"), -1002));
    EXPECT_EQ(request(url, &kOtherView)->error, std::make_pair(std::string("url-loading"), -1002));
    EXPECT_EQ(request(url, nullptr)->error, std::make_pair(std::string("url-loading"), -1002));
    EXPECT_EQ(request(url)->status, 200);
    EXPECT_EQ(gate.served(), 1);
    EXPECT_EQ(gate.denied(), 3);
    EXPECT_EQ(gate.childDenied(), 1);
    EXPECT_EQ(gate.childServed(), 0);
    EXPECT_EQ(opener.opened.size(), 1u);
    EXPECT_TRUE(gate.isBoundTo(&kChildView));
    // Null counts as bound only while no child is noted, so clearing the child flips this answer.
    EXPECT_FALSE(gate.isBoundTo(nullptr));
    gate.noteOverlayChild(nullptr);
    EXPECT_TRUE(gate.isBoundTo(nullptr));
}

} // namespace
} // namespace kirvo
