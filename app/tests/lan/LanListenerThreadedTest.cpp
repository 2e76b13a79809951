// The listener over real TLS on 127.0.0.1 with receivers on their own loop: admission and its
// capacity, the connections it drops, and requests served concurrently across receivers but in
// order for each.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "LanThreadedSupport.h"

namespace kirvo::test {
namespace {

using namespace std::chrono_literals;
using State = RerovevLanPeer::State;

LanListenerLimits quick() {
    LanListenerLimits limits;
    limits.sweepPeriod = 20ms;
    return limits;
}

LanBytes echo(const LanBytes& request) {
    return request;
}

TEST(LanListenerThreaded, FourReceiversAreAdmittedTheFifthHearsRoomFull) {
    ListenerEnd host(echo, quick());
    LanEventLoop loop("receivers");
    std::vector<std::unique_ptr<ReceiverEnd>> receivers;
    for (int i = 0; i < 4; ++i) {
        receivers.push_back(std::make_unique<ReceiverEnd>(loop, host.port()));
        ASSERT_TRUE(receivers.back()->reached(State::ready)) << i;
    }
    ReceiverEnd fifth(loop, host.port());
    EXPECT_TRUE(fifth.reached(State::roomFull));

    receivers[2]->peer().close();
    ASSERT_TRUE(receivers[2]->reached(State::closed));
    // The host learns of the close from its connection; an attempt after that is admitted.
    bool admitted = false;
    for (int attempt = 0; attempt < 200 && !admitted; ++attempt)
        admitted = ReceiverEnd(loop, host.port()).settled() == State::ready;
    EXPECT_TRUE(admitted);
    receivers[0]->ask("still here");
    ASSERT_TRUE(receivers[0]->answered(1));
    EXPECT_EQ(receivers[0]->outcomes()[0], "still here");
}

TEST(LanListenerThreaded, SeventeenthConnectionIsClosedWithoutAGreeting) {
    ListenerEnd host(echo, quick());
    std::vector<platform::UniqueFd> held;
    for (int i = 0; i < 16; ++i) held.push_back(rawConnect(host.port()));
    const auto extra = rawConnect(host.port());
    ASSERT_TRUE(extra.valid());
    EXPECT_EQ(untilClosed(extra.get()), std::optional<std::string>(""));
}

TEST(LanListenerThreaded, PlainTcpClientIsDroppedAfterTheUnadmittedLimit) {
    auto limits = quick();
    limits.unadmitted = 200ms;
    ListenerEnd host(echo, limits);
    // Taken before the connection exists, so the host cannot have accepted it earlier.
    const auto start = std::chrono::steady_clock::now();
    const auto raw = rawConnect(host.port());
    EXPECT_EQ(untilClosed(raw.get()), std::optional<std::string>(""));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
}

TEST(LanListenerThreaded, AnotherKeyNeverGetsIn) {
    ListenerEnd host(echo, quick());
    LanEventLoop loop("receivers");
    ReceiverEnd stranger(loop, host.port(), testKey(8));
    EXPECT_TRUE(stranger.reached(State::offline));
    EXPECT_EQ(stranger.states(), (std::vector<State>{State::connecting, State::offline}));
}

TEST(LanListenerThreaded, OversizedRequestClosesWithoutAHandlerCall) {
    std::atomic<int> calls{0};
    ListenerEnd host(
        [&](const LanBytes& request) {
            ++calls;
            return request;
        },
        quick());
    LanEventLoop loop("receivers");
    RawReceiver raw(loop, host.port());
    EXPECT_EQ(raw.greeting(), "READY");
    raw.send(LanBytes(8193, 'x'), 8193);
    EXPECT_TRUE(raw.closed());
    EXPECT_EQ(calls, 0);
}

TEST(LanListenerThreaded, HandlerPastTheBusyLimitLosesItsReceiver) {
    auto limits = quick();
    limits.busy = 200ms;
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    ListenerEnd host(
        [&](const LanBytes& request) {
            std::unique_lock lock(mutex);
            released.wait(lock, [&] { return release; });
            return request;
        },
        limits);
    LanEventLoop loop("receivers");
    ReceiverEnd receiver(loop, host.port());
    ASSERT_TRUE(receiver.reached(State::ready));
    receiver.ask("slow");
    EXPECT_TRUE(receiver.reached(State::offline));
    EXPECT_EQ(receiver.outcomes(), std::vector<std::string>{"none"});
    {
        const std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
}

TEST(LanListenerThreaded, IdleReceiverIsClosedAPollingOneKept) {
    auto limits = quick();
    limits.idle = 300ms;
    ListenerEnd host(echo, limits);
    LanEventLoop loop("receivers");
    // Taken before the idle receiver exists, so its idle time cannot have begun earlier.
    const auto start = std::chrono::steady_clock::now();
    RawReceiver idle(loop, host.port());
    ReceiverEnd polling(loop, host.port());
    ASSERT_EQ(idle.greeting(), "READY");
    ASSERT_TRUE(polling.reached(State::ready));
    // The idle receiver waits for a frame that never comes, and sees the host close instead.
    idle.awaitOnLoop();
    std::size_t sent = 0;
    while (!idle.closedNow()) {
        polling.ask("poll");
        ASSERT_TRUE(polling.answered(++sent));
        std::this_thread::sleep_for(50ms);
        ASSERT_LT(std::chrono::steady_clock::now() - start, kHangBound);
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    // The one that kept asking is still served.
    polling.ask("again");
    ASSERT_TRUE(polling.answered(sent + 1));
    EXPECT_EQ(polling.outcomes().back(), "again");
}

TEST(LanListenerThreaded, ReceiversAreServedAtOnceEachInOrder) {
    // The handler holds each request until two have been in it at once.
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    bool overlapped = false;
    ListenerEnd host(
        [&](const LanBytes& request) {
            std::unique_lock lock(mutex);
            if (++inside >= 2) overlapped = true;
            changed.notify_all();
            // Only until the first overlap: after that each request goes straight through.
            changed.wait_for(lock, kHangBound, [&] { return overlapped; });
            --inside;
            return request;
        },
        quick());
    LanEventLoop loop("receivers");
    ReceiverEnd a(loop, host.port()), b(loop, host.port());
    ASSERT_TRUE(a.reached(State::ready));
    ASSERT_TRUE(b.reached(State::ready));
    for (const char* text : {"a1", "a2", "a3"}) a.ask(text);
    for (const char* text : {"b1", "b2", "b3"}) b.ask(text);
    ASSERT_TRUE(a.answered(3));
    ASSERT_TRUE(b.answered(3));
    EXPECT_EQ(a.outcomes(), (std::vector<std::string>{"a1", "a2", "a3"}));
    EXPECT_EQ(b.outcomes(), (std::vector<std::string>{"b1", "b2", "b3"}));
    const std::lock_guard lock(mutex);
    EXPECT_TRUE(overlapped);
}

} // namespace
} // namespace kirvo::test
