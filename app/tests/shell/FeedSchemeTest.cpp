/*
 * Drives the feed scheme handler with fake tasks, scripted query results and queues run by hand,
 * so each step of a request happens when the test says so. A URL that routes to a query is queued
 * on the work executor by start(), and its answer then waits on the main executor; a refused URL
 * is answered inside start(). The tests look at the reply itself, at what is dropped when the
 * handler is destroyed or a task is stopped, and at answers that finish out of order.
 */
#include "input/exec/ManualWork.h"
#include "platform/FakeSchemeTask.h"
#include "shell/RerovevFeedSchemeHandler.h"

#include <gtest/gtest.h>

#include <map>

namespace kirvo {
namespace {

using test::FakeSchemeTask;

/// Answers each uid with its scripted bytes; a uid without a script gives nothing.
struct FakeQueries final : FeedQueries {
    std::optional<std::vector<std::uint8_t>> run(const FeedQuery& query) override {
        // Recorded before the lookup, so a query with no script still counts as run: uid b is in
        // the list although its request ends in 503.
        ran.push_back(query.uid);
        const auto found = replies.find(query.uid);
        if (found == replies.end()) return std::nullopt;
        return std::vector<std::uint8_t>(found->second.begin(), found->second.end());
    }
    std::map<std::string, std::string> replies;
    std::vector<std::string> ran;
};

// The separators are percent-encoded here, while replies and ran hold the decoded uid with |.
std::string loudnessUrl(const std::string& id) {
    return "kirvo-connect://pcm/loudness.json?uid=kirvo:connect:shared%7Cm%7C" + id;
}

struct FeedSchemeFixture : testing::Test {
    std::shared_ptr<FakeSchemeTask> start(const std::string& uri) {
        auto task = std::make_shared<FakeSchemeTask>(uri, nullptr);
        handler->start(task);
        return task;
    }
    // Work must run before main, because the queries post their answers there; the other order
    // would leave those answers waiting.
    void settle() {
        work.runAll();
        main.advance(std::chrono::milliseconds(0));
    }
    FakeQueries queries;
    ManualWork work;
    ManualMainExecutor main;
    // Declared last, so it is destroyed before the queries and executors it was given.
    std::unique_ptr<RerovevFeedSchemeHandler> handler = std::make_unique<RerovevFeedSchemeHandler>(queries, work, main);
};

TEST_F(FeedSchemeFixture, EveryAnswerHasExactlyTheFourHeaders) {
    queries.replies["kirvo:connect:shared|m|a"] = R"({"sourceId":"a"})";
    const struct {
        std::string url;
        int status;
        std::string body;
        bool atOnce;
    } cases[] = {
        {loudnessUrl("a"), 200, R"({"sourceId":"a"})", false},
        {loudnessUrl("b"), 503, "", false},
        {"kirvo-connect://analysis/loudness.json?uid=kirvo:connect:shared%7Cm%7Ca", 404, "", true},
        {"kirvo-connect://pcm/analysis-16.bin?uid=kirvo:connect:shared%7Cm%7Ca&delay=05", 400, "", true},
    };
    for (const auto& c : cases) {
        const auto task = start(c.url);
        EXPECT_EQ(task->answers, c.atOnce ? 1 : 0) << c.url;
        // One task at most, because settle() empties the queue at the end of each round.
        EXPECT_EQ(work.tasks.size(), c.atOnce ? 0u : 1u) << c.url;
        settle();
        EXPECT_EQ(task->answers, 1) << c.url;
        EXPECT_EQ(task->status, c.status) << c.url;
        EXPECT_EQ(std::string(task->bytes.begin(), task->bytes.end()), c.body) << c.url;
        ASSERT_EQ(task->headers.size(), 4u) << c.url;
        EXPECT_EQ(task->header("Content-Type"), "application/octet-stream");
        // This is 16 for the JSON body and 0 for the three empty ones, which still carry the
        // header.
        EXPECT_EQ(task->header("Content-Length"), std::to_string(c.body.size()));
        EXPECT_EQ(task->header("Cache-Control"), "no-store");
        EXPECT_EQ(task->header("Access-Control-Allow-Origin"), "*");
    }
    // Refusals at once never reach a query.
    EXPECT_EQ(queries.ran, (std::vector<std::string>{"kirvo:connect:shared|m|a", "kirvo:connect:shared|m|b"}));
    EXPECT_EQ(handler->activeCount(), 0u);
}

TEST_F(FeedSchemeFixture, AReleasedHandlerAnswersNothing) {
    queries.replies["kirvo:connect:shared|m|a"] = "x";
    const auto queued = start(loudnessUrl("a"));
    const auto answered = start(loudnessUrl("a"));
    // The first query has run; its answer waits for the main loop.
    auto first = std::move(work.tasks.front());
    work.tasks.pop_front();
    first();
    // At this point one answer waits on main and one query waits on work, so both have to cope
    // with the handler being gone.
    handler.reset();
    settle();
    EXPECT_EQ(queued->answers, 0);
    EXPECT_EQ(answered->answers, 0);
    EXPECT_EQ(queries.ran.size(), 1u); // the query still queued did not run
    EXPECT_EQ(main.pending(), 0u);
}

TEST_F(FeedSchemeFixture, RequestsInFlightAnswerIndependently) {
    queries.replies["kirvo:connect:shared|m|a"] = "aa";
    queries.replies["kirvo:connect:shared|m|b"] = "bbb";
    const auto a = start(loudnessUrl("a"));
    const auto b = start(loudnessUrl("b"));
    const auto c = start(loudnessUrl("c"));
    EXPECT_EQ(handler->activeCount(), 3u);
    handler->stop(*b);
    // Finished out of order: each answer goes to its own request.
    work.tasks.back()();
    work.tasks.pop_back();
    main.advance(std::chrono::milliseconds(0));
    // No reply is scripted for c, and it is answered while a, which started earlier, still waits.
    EXPECT_EQ(c->status, 503);
    EXPECT_EQ(a->answers, 0);
    settle();
    EXPECT_EQ(std::string(a->bytes.begin(), a->bytes.end()), "aa");
    EXPECT_EQ(b->answers, 0); // stopped by the page
    EXPECT_EQ(handler->activeCount(), 0u);
}

} // namespace
} // namespace kirvo
