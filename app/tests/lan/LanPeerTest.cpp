// The receiver connection on a manual queue against a fake connection: its states, the greeting,
// the request queue with its deadlines, and the end of a peer.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "FakeLan.h"
#include "lan/RerovevLanPeer.h"

namespace kirvo::test {
namespace {

using namespace std::chrono_literals;
using State = RerovevLanPeer::State;
using ConnState = LanConnection::State;

/// A peer of its own on its own queue, started, with its states recorded.
struct SoloPeer {
    // The connection's authenticity is fixed before the peer starts, because the peer judges it
    // when ready is reported.
    explicit SoloPeer(bool authentic = true) {
        connection->authentic = authentic;
        peer->start([this](State state) { seen.push_back(state); });
        queue.advance(0ns);
    }
    // The order of these members matters: the connection is built from the queue, and the peer
    // from both.
    ManualSerialQueue queue;
    std::shared_ptr<FakeConnection> connection = std::make_shared<FakeConnection>(queue);
    std::shared_ptr<RerovevLanPeer> peer = RerovevLanPeer::make(queue, connection);
    std::vector<State> seen;
};

class LanPeer : public ::testing::Test {
protected:
    void SetUp() override {
        peer = RerovevLanPeer::make(queue, connection);
        ASSERT_TRUE(peer);
    }
    // Brings the peer to connecting and no further. The connection has not reported ready, so the
    // greeting is still outstanding.
    void start() {
        peer->start([this](State state) { states.push_back(state); });
        queue.advance(0ns);
    }
    void join() {
        start();
        // Ready has to come before the greeting, as the peer starts reading only once the
        // connection is up and authenticated.
        connection->report(ConnState::ready);
        connection->deliver("READY");
        queue.advance(0ns);
        ASSERT_EQ(states.back(), State::ready);
    }
    /// Queues a request whose outcome lands in outcomes[index].
    void ask(std::string_view text, std::chrono::nanoseconds timeout = 3s) {
        // The slot is reserved before the request is made, so each callback writes to its own
        // place whenever it runs. An empty string means still pending and "none" means completed
        // without a reply. The order list records the sequence in which requests finished.
        const std::size_t index = outcomes.size();
        outcomes.emplace_back();
        peer->request(lanBytes(text), timeout, [this, index](std::optional<LanBytes> reply) {
            outcomes[index] = reply ? lanText(*reply) : "none";
            order.push_back(index);
        });
        queue.advance(0ns);
    }

    ManualSerialQueue queue;
    std::shared_ptr<FakeConnection> connection = std::make_shared<FakeConnection>(queue);
    std::shared_ptr<RerovevLanPeer> peer;
    std::vector<State> states;
    std::vector<std::string> outcomes;
    std::vector<std::size_t> order;
};

TEST_F(LanPeer, StartsOnceAndJoinsOnReady) {
    start();
    // The second start must neither report connecting again nor start the connection twice.
    peer->start([this](State state) { states.push_back(state); });
    queue.advance(0ns);
    EXPECT_EQ(states, std::vector<State>{State::connecting});
    EXPECT_EQ(connection->starts, 1);
    connection->report(ConnState::ready);
    // Until it is admitted, the peer reads at most 32 bytes, so a host cannot make it accept a
    // large frame as a greeting.
    EXPECT_EQ(connection->receiveLimit, 32u);
    connection->deliver("READY");
    EXPECT_EQ(states, (std::vector<State>{State::connecting, State::ready}));
    // The greeting's deadline is gone.
    queue.advance(10s);
    EXPECT_EQ(states.back(), State::ready);
}

// The greeting must match exactly: a trailing newline or different case counts as no greeting.
// Every case ends its peer for good, so each gets a peer of its own.
TEST_F(LanPeer, GreetingDecidesTheOutcome) {
    struct Case {
        std::string greeting;
        State state;
    };
    const Case cases[] = {
        {"ROOM FULL", State::roomFull},
        {"READY\n", State::offline},
        {"ready", State::offline},
        {"", State::offline},
        {std::string(33, 'R'), State::offline},
    };
    for (const auto& c : cases) {
        SoloPeer solo;
        solo.connection->report(ConnState::ready);
        solo.connection->deliver(c.greeting);
        EXPECT_EQ(solo.seen, (std::vector<State>{State::connecting, c.state})) << c.greeting;
        EXPECT_TRUE(solo.connection->cancelled) << c.greeting;
    }
}

TEST_F(LanPeer, SilentOrUnauthenticatedHostIsOffline) {
    start();
    queue.advance(2999ms);
    EXPECT_EQ(states.back(), State::connecting);
    queue.advance(1ms);
    EXPECT_EQ(states, (std::vector<State>{State::connecting, State::offline}));
    EXPECT_TRUE(connection->cancelled);

    SoloPeer unauthenticated(false);
    unauthenticated.connection->report(ConnState::ready);
    EXPECT_EQ(unauthenticated.seen.back(), State::offline);
    // A limit of zero shows that the peer never began to read, so an unauthenticated host's
    // greeting is not even looked at.
    EXPECT_EQ(unauthenticated.connection->receiveLimit, 0u);
}

// One request is in flight and sixteen may wait behind it, which makes q0 to q16 acceptable. q17
// would be the seventeenth waiting; it is refused at once, and the peer stays ready.
TEST_F(LanPeer, RequestsGoOneAtATimeAndTheSeventeenthWaitingIsRefused) {
    join();
    for (int i = 0; i < 17; ++i) ask("q" + std::to_string(i));
    EXPECT_EQ(connection->sent, std::vector<std::string>{"q0"});
    ask("q17");
    EXPECT_EQ(outcomes[17], "none");
    EXPECT_EQ(states.back(), State::ready);

    for (int i = 0; i < 17; ++i) {
        EXPECT_EQ(connection->receiveLimit, 2'098'307u);
        // Delivering a reply completes the request in flight and lets the next one go out, so r0
        // belongs to q0, r1 to q1 and so on. Replies are matched by order alone.
        connection->deliver("r" + std::to_string(i));
        queue.advance(0ns);
    }
    for (int i = 0; i < 17; ++i) EXPECT_EQ(outcomes[i], "r" + std::to_string(i));
    // Seventeen frames went out for eighteen requests, so the refused q17 was not kept for later.
    EXPECT_EQ(connection->sent.size(), 17u);

    // Refused at once, the peer unaffected.
    ask("");
    ask(std::string(8193, 'x'));
    EXPECT_EQ(outcomes[18], "none");
    EXPECT_EQ(outcomes[19], "none");
    EXPECT_EQ(states.back(), State::ready);
}

// An early request is not held until the greeting arrives. Its callback still runs, so a caller is
// not left waiting.
TEST_F(LanPeer, RequestBeforeReadyIsRefused) {
    start();
    ask("early");
    EXPECT_EQ(outcomes[0], "none");
    EXPECT_TRUE(connection->sent.empty());
}

// The queued requests have 3 seconds of their own, yet they fail after 1 second with the first. A
// missed reply ends the whole peer, since a late one would otherwise be taken for the answer to
// the next request.
TEST_F(LanPeer, ReplyPastItsDeadlineEndsThePeerCurrentRequestFirst) {
    join();
    ask("slow", 1s);
    ask("queued-a");
    ask("queued-b");
    queue.advance(999ms);
    EXPECT_EQ(states.back(), State::ready);
    queue.advance(1ms);
    EXPECT_EQ(states.back(), State::offline);
    EXPECT_EQ(outcomes, (std::vector<std::string>{"none", "none", "none"}));
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2}));
    // The late reply is never delivered.
    connection->deliver("late");
    EXPECT_EQ(outcomes[0], "none");
}

// The second request is queued at 0 s but sent at 1.5 s, when the first is answered. At 3.0 s it
// has waited 1.5 s of its 2 s. Counted from the queueing, it would have expired at 2.0 s.
TEST_F(LanPeer, DeadlineRunsFromTheSendNotTheQueueing) {
    join();
    ask("first", 2s);
    ask("second", 2s);
    queue.advance(1500ms);
    connection->deliver("one");
    queue.advance(1500ms);
    EXPECT_EQ(states.back(), State::ready);
    connection->deliver("two");
    EXPECT_EQ(outcomes, (std::vector<std::string>{"one", "two"}));
}

TEST_F(LanPeer, BrokenReplyOrConnectionEndsThePeer) {
    join();
    ask("x");
    // One byte above the reply limit of 2,098,307. It fails the request and also ends the peer.
    connection->deliver(LanBytes(2'098'308, 'r'));
    EXPECT_EQ(outcomes[0], "none");
    EXPECT_EQ(states.back(), State::offline);

    SoloPeer dropped;
    dropped.connection->report(ConnState::ready);
    dropped.connection->deliver("READY");
    dropped.connection->report(ConnState::failed);
    // A connection lost after admission is reported as offline. The closed state is what a peer
    // reports after its own close().
    EXPECT_EQ(dropped.seen, (std::vector<State>{State::connecting, State::ready, State::offline}));
}

TEST_F(LanPeer, CloseDuringARequestCompletesItThenReportsClosed) {
    join();
    ask("x");
    peer->close();
    queue.advance(0ns);
    EXPECT_EQ(outcomes[0], "none");
    EXPECT_EQ(states.back(), State::closed);
    EXPECT_TRUE(connection->cancelled);
    // The number of states is kept to show that a second close and the passing of the request's
    // deadline report nothing more.
    const auto seen = states.size();
    peer->close();
    queue.advance(10s);
    EXPECT_EQ(states.size(), seen);
    // A request made after the end completes with "none", just like one made before ready.
    ask("after");
    EXPECT_EQ(outcomes[1], "none");
}

// A missing connection makes the factory return null, so callers have to check the result before
// they use it.
TEST(LanPeerMake, NeedsAConnection) {
    ManualSerialQueue queue;
    EXPECT_FALSE(RerovevLanPeer::make(queue, nullptr));
}

} // namespace
} // namespace kirvo::test
