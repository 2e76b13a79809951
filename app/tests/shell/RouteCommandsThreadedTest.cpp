// The route commands with work on threads of their own: the three commands run at once and each reply
// reaches the main queue exactly once; commands destroyed while their work runs send nothing.

#include "shell/RouteCommands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace kirvo {
namespace {

// A work queue with a thread per task; the destructor joins them.
class ThreadPerTask final : public WorkQueue {
public:
    ~ThreadPerTask() override {
        for (auto& thread : threads_) thread.join();
    }
    void post(std::function<void()> task) override { threads_.emplace_back(std::move(task)); }

private:
    std::vector<std::thread> threads_;
};

// A main queue fed from any thread and drained by the test's thread.
class PumpedMain final : public MainExecutor {
public:
    void after(std::chrono::milliseconds, std::function<void()> task) override {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        wake_.notify_all();
    }
    /// Runs tasks until done() holds (checked between tasks).
    void pumpUntil(const std::function<bool()>& done) {
        while (!done()) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return !tasks_.empty(); });
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }
    void runPending() {
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard lock(mutex_);
            tasks.swap(tasks_);
        }
        for (auto& task : tasks) task();
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
};

// Blocks every call until opened, so work can be caught in flight.
struct GatedRoom final : RouteRoom {
    void wait() {
        std::unique_lock lock(mutex);
        ++waiting;
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
    }
    void awaitWaiting(int n) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return waiting >= n; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    bool resetRerovevRoute(const std::string&, const std::string&, const std::string&) override {
        wait();
        return true;
    }
    std::optional<std::string> rerovevHeal(const std::vector<std::string>&) override {
        wait();
        return "{}";
    }
    std::optional<BusFormatControl> busFormatControl(const std::string& uid) override {
        wait();
        return BusFormatControl{uid, "1", "s", {{8, 1, "a", "0", 1}}};
    }
    std::optional<BusFormatControl> requestBusFormat(const BusFormatControl& c, std::int64_t) override { return c; }
    std::vector<std::string> busFormatProgress(const BusFormatControl&, std::int64_t) override { return {"applied"}; }

    std::mutex mutex;
    std::condition_variable changed;
    int waiting = 0;
    bool open = false;
};

struct RouteThreadedFixture : testing::Test {
    std::unique_ptr<RouteCommands> make(WorkQueue& work) {
        return std::make_unique<RouteCommands>(
            RouteCommands::Services{room, lan, main, work,
                                    [this](std::string_view event, const JsonValue& payload) {
                                        replies.push_back(std::string(event) + " " + payload.toJson());
                                    },
                                    BusFormatTiming{[] { return 0.0; }, [](double) {}}});
    }
    static JsonValue body(std::string_view json) { return *JsonValue::parse(json); }
    void sendAll(RouteCommands& commands) {
        commands.resetRerovevRoute(body(R"({"requestId":"1","uid":"u","session":"1","epoch":"1"})"));
        commands.rerovevHeal(body(R"({"requestId":"2","params":["u"]})"));
        commands.rerovevBusFormat(body(R"({"requestId":"3","params":["u","set","1","s","2"]})"));
    }

    GatedRoom room;
    NoRouteLan lan;
    PumpedMain main;
    std::vector<std::string> replies; // main thread only
    ThreadPerTask pool;
};

TEST_F(RouteThreadedFixture, TheThreeCommandsRunAtOnceAndEachRepliesOnce) {
    auto commands = make(pool);
    sendAll(*commands);
    room.awaitWaiting(3); // all three are in their work together
    sendAll(*commands);   // refused at once: each is in flight
    EXPECT_EQ(replies.size(), 3u);
    room.release();
    main.pumpUntil([&] { return replies.size() == 6; });
    std::sort(replies.begin() + 3, replies.end());
    EXPECT_EQ(replies[3], R"(rerovevBusFormatReply {"requestId":"3","result":{"uid":"u","outcome":"applied",)"
                          R"("members":["applied"]}})");
    EXPECT_EQ(replies[4], R"(rerovevHealReply {"requestId":"2","result":{}})");
    EXPECT_EQ(replies[5], R"(rerovevRouteReset {"requestId":"1","ok":true,"outcome":"accepted"})");
}

TEST_F(RouteThreadedFixture, CommandsGoneWhileTheirWorkRunsSendNothing) {
    {
        ThreadPerTask work;
        auto commands = make(work);
        sendAll(*commands);
        room.awaitWaiting(3);
        commands.reset();
        room.release();
    } // the work's threads have finished the work and posted its replies
    main.runPending();
    EXPECT_TRUE(replies.empty());
}

} // namespace
} // namespace kirvo
