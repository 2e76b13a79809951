/*
 * Runs a real WebViewSession against a fake helper over a socketpair, with no process started. The
 * session posts its message-thread work into a queue that the test thread runs by hand, so a test
 * decides when callbacks happen. On the other end a reader thread collects the frames sent, and
 * the test sends frames back through the same link. Since work crosses threads, the tests wait for
 * a condition before they check.
 */
#include "host/WebViewSession.h"

#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <sys/socket.h>

namespace kirvo::webview {
namespace {

// The test thread is the message thread: posted tasks wait until pump() runs them.
struct MessageThread {
    // May be called from other threads, such as the one reading the link, while the test thread
    // pumps.
    void post(std::function<void()> task) {
        const std::lock_guard lock(mutex);
        tasks.push_back(std::move(task));
    }
    // Runs the tasks posted so far; those they post wait for the next pump.
    void pump() {
        // The tasks are moved out first and run without the lock; a task that posts would
        // otherwise lock the same mutex twice and hang.
        std::deque<std::function<void()>> due;
        {
            const std::lock_guard lock(mutex);
            due.swap(tasks);
        }
        for (auto& task : due) task();
    }
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
};

// The helper's end of the link, read by a thread of the test.
struct FakeHelper {
    explicit FakeHelper(platform::UniqueFd fd) : link(std::move(fd)) {
        reader = std::thread([this] {
            link.readLoop([this](Frame&& frame) {
                const std::lock_guard lock(mutex);
                frames.push_back(std::move(frame));
            });
        });
    }
    ~FakeHelper() {
        // The shutdown ends the read loop; without it the join would wait for ever.
        link.shutdown();
        reader.join();
    }
    std::vector<Frame> received() {
        const std::lock_guard lock(mutex);
        return frames;
    }
    std::size_t count(FrameKind kind) {
        const std::lock_guard lock(mutex);
        return static_cast<std::size_t>(
            std::count_if(frames.begin(), frames.end(), [kind](const Frame& f) { return f.kind == kind; }));
    }
    FrameLink link;
    std::mutex mutex;
    std::vector<Frame> frames;
    std::thread reader;
};

struct Fixture {
    explicit Fixture(WebViewOptions options) {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        session = std::make_unique<WebViewSession>(std::move(options),
                                                   [this](std::function<void()> task) { messages.post(task); });
        helper = std::make_unique<FakeHelper>(platform::UniqueFd(fds[1]));
        // Set before attach, so that no early death goes uncounted.
        session->onDied = [this] { ++died; };
        EXPECT_TRUE(session->attach(platform::UniqueFd(fds[0]), -1));
    }
    // Waits for a condition on frames or calls while running the message thread.
    bool until(const std::function<bool()>& done) {
        // Each try runs the message thread once, then asks; without the pump, callbacks would
        // never come.
        return test::waitUntil([&] {
            messages.pump();
            return done();
        });
    }
    // Declared before the session, and so destroyed after it, because the session's post function
    // refers to it.
    MessageThread messages;
    std::unique_ptr<WebViewSession> session;
    std::unique_ptr<FakeHelper> helper;
    int died = 0;
};

TEST(WebViewSessionThreaded, SetUpSendsInitialisationDataThenUserScriptsInOrderBeforeTheFirstLoad) {
    Fixture f(WebViewOptions{}
                  .withInitialisationData("kirvoStorage", R"("{}")")
                  .withUserScript("first()")
                  .withInitialisationData("kirvoHost", R"({"channels":2})")
                  .withUserScript("second()"));
    f.session->goToURL("juce://juce.backend/index.html");
    // The stream keeps its order, so once the load has come, all that was sent before it has come
    // too.
    ASSERT_TRUE(f.until([&] { return f.helper->count(FrameKind::load) == 1; }));
    const auto frames = f.helper->received();
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(frames[0].name, "kirvoStorage");
    EXPECT_EQ(frames[1].name, "kirvoHost");
    EXPECT_EQ(frames[1].body, R"({"channels":2})");
    EXPECT_EQ(frames[2].body, "first()");
    EXPECT_EQ(frames[3].body, "second()");
    EXPECT_EQ(frames[4].body, "juce://juce.backend/index.html");
}

TEST(WebViewSessionThreaded, EventsWhileHiddenAreDroppedNotQueued) {
    Fixture f(WebViewOptions{});
    f.session->setVisible(false);
    f.session->emitEventIfBrowserIsVisible("snapshot", R"({"n":1})");
    f.session->setVisible(true);
    f.session->emitEventIfBrowserIsVisible("snapshot", R"({"n":2})");
    // Had the hidden event been queued, its body with n = 1 would arrive ahead of the second one.
    ASSERT_TRUE(f.until([&] { return f.helper->count(FrameKind::emit) == 1; }));
    EXPECT_EQ(f.helper->received().back().body, R"({"n":2})");
}

TEST(WebViewSessionThreaded, PageEventsReachTheirListenersOnTheMessageThread) {
    std::vector<std::string> heard;
    std::thread::id listenerThread;
    Fixture f(WebViewOptions{}.withEventListener("storage", [&](const std::string& payload) {
        heard.push_back(payload);
        listenerThread = std::this_thread::get_id();
    }));
    f.helper->link.send(FrameKind::pageEvent, 0, "storage", R"({"k":"v"})");
    f.helper->link.send(FrameKind::pageEvent, 0, "unheard", "1");
    ASSERT_TRUE(f.until([&] { return heard.size() == 1; }));
    EXPECT_EQ(heard[0], R"({"k":"v"})");
    // pump() runs on this thread, so equal ids show that the listener was called from a posted
    // task and not from the link's reader.
    EXPECT_EQ(listenerThread, std::this_thread::get_id());
}

TEST(WebViewSessionThreaded, WorkerThreadCompletionsLandOnceOnTheMessageThread) {
    std::string params;
    int calls = 0;
    Fixture f(WebViewOptions{}.withNativeFunction("readLayoutBank", [&](const std::string& p, NativeCompletion done) {
        params = p;
        ++calls;
        std::vector<std::thread> workers;
        // Four threads race to complete; the first to arrive gives either the object or 1. All are
        // joined before the function returns, so the race is over when calls is checked.
        for (int i = 0; i < 4; ++i) workers.emplace_back([done, i] { done(i == 0 ? R"({"raw":"x"})" : "1"); });
        for (auto& w : workers) w.join();
    }));
    f.helper->link.send(FrameKind::pageEvent, 0, "__juce__invoke",
                        R"({"name":"readLayoutBank","params":[1,"a"],"resultId":-3})");
    // The pump that ran the function leaves the tasks it posted for the next one, so the emit
    // count is still zero after this.
    ASSERT_TRUE(f.until([&] { return calls == 1; }));
    // Completed on the workers, but nothing reaches the page until the message thread runs.
    EXPECT_EQ(f.helper->count(FrameKind::emit), 0u);
    ASSERT_TRUE(f.until([&] { return f.helper->count(FrameKind::emit) == 1; }));
    // One more round, to run a task that a second completion might have posted.
    f.messages.pump();
    EXPECT_EQ(params, R"([1,"a"])");
    const auto frames = f.helper->received();
    EXPECT_EQ(f.helper->count(FrameKind::emit), 1u);
    EXPECT_EQ(frames.back().name, "__juce__complete");
    EXPECT_TRUE(frames.back().body == R"({"promiseId":-3,"result":{"raw":"x"}})" ||
                frames.back().body == R"({"promiseId":-3,"result":1})")
        << frames.back().body;
}

TEST(WebViewSessionThreaded, ResourcesAreAnsweredOnTheLinkWithoutTheMessageThread) {
    Fixture f(WebViewOptions{}.withResourceProvider([](const std::string& path) -> std::optional<Resource> {
        if (path == "/index.html") return Resource{{'<', 'p', '>'}, "text/html"};
        return std::nullopt;
    }));
    f.helper->link.send(FrameKind::resourceRequest, 11, {}, "/index.html");
    f.helper->link.send(FrameKind::resourceRequest, 12, {}, "/missing.js");
    // waitUntil without the pump: the message thread stays idle, so the answers must come from the
    // link's side.
    ASSERT_TRUE(test::waitUntil([&] { return f.helper->received().size() == 2; }));
    const auto frames = f.helper->received();
    EXPECT_EQ(frames[0].kind, FrameKind::resource);
    EXPECT_EQ(frames[0].id, 11u);
    EXPECT_EQ(frames[0].name, "text/html");
    EXPECT_EQ(frames[0].body, "<p>");
    EXPECT_EQ(frames[1].kind, FrameKind::resourceMissing);
    EXPECT_EQ(frames[1].id, 12u);
}

TEST(WebViewSessionThreaded, AHelperGoneMidCallCompletesWaitingCallsEmptyAndDropsEvents) {
    struct Case {
        const char* what;
        std::function<void(FakeHelper&)> end;
    };
    // The last case uses a kind the decoder knows, but one that goes from plug-in to helper;
    // coming the other way it must end the link as well.
    const std::vector<Case> cases{
        {"helper closed", [](FakeHelper& h) { h.link.shutdown(); }},
        {"web process gone", [](FakeHelper& h) { h.link.send(FrameKind::pageGone, 0, {}, {}); }},
        {"malformed frame", [](FakeHelper& h) { h.link.send(FrameKind::emit, 0, "only the plug-in sends this", {}); }},
    };
    for (const auto& c : cases) {
        Fixture f(WebViewOptions{});
        std::vector<std::optional<std::string>> answers;
        f.session->evaluateJavascript("1+1", [&](std::optional<std::string> r) { answers.push_back(r); });
        // Waits until the helper has the request, so the call is open when the link ends.
        ASSERT_TRUE(f.until([&] { return f.helper->count(FrameKind::evaluate) == 1; })) << c.what;
        c.end(*f.helper);
        ASSERT_TRUE(f.until([&] { return f.died == 1; })) << c.what;
        ASSERT_EQ(answers.size(), 1u) << c.what;
        EXPECT_FALSE(answers[0]) << c.what;
        EXPECT_FALSE(f.session->alive()) << c.what;
        f.session->evaluateJavascript("2", [&](std::optional<std::string> r) { answers.push_back(r); });
        // No pump in between: once the session is dead, the answer comes from within the call
        // itself.
        EXPECT_EQ(answers.size(), 2u) << c.what;
        f.session->emitEventIfBrowserIsVisible("snapshot", "{}");
        f.messages.pump();
        // The death is reported once, even after more use.
        EXPECT_EQ(f.died, 1) << c.what;
    }
}

TEST(WebViewSessionThreaded, EvaluationsCompleteWithTheHelpersAnswer) {
    Fixture f(WebViewOptions{});
    std::optional<std::string> answer;
    f.session->evaluateJavascript("1+1", [&](std::optional<std::string> r) { answer = r; });
    ASSERT_TRUE(f.until([&] { return f.helper->count(FrameKind::evaluate) == 1; }));
    // The answer carries the id of the request it belongs to; `ok` marks the body as a result and
    // not an error message.
    f.helper->link.send(FrameKind::evaluated, f.helper->received().back().id, "ok", "2");
    ASSERT_TRUE(f.until([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, "2");
}

} // namespace
} // namespace kirvo::webview
