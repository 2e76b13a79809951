// The listener's admission, reading, responding and sweep on a manual queue and a hand-run worker
// pool, against fake connections: what each receiver is sent, and when it is closed.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "FakeLan.h"
#include "input/exec/ManualWork.h"
#include "lan/RerovevLanListener.h"

namespace kirvo::test {
namespace {

using namespace std::chrono_literals;
using Texts = std::vector<std::string>;
using ConnState = LanConnection::State;

// Nothing happens by itself here: time moves only through queue.advance and handlers run only
// through work.runAll, so a test can stop between any two steps. The listener is declared last and
// is therefore released first, while the queue, pool and fakes still exist.
class LanListener : public ::testing::Test {
protected:
    void SetUp() override {
        listener = RerovevLanListener::make(queue, work, std::make_unique<FakeAcceptor>(acceptor),
                                            LanService{"KIRVO-room", "_kirvo-meter._tcp"}, advertiser,
                                            [this](const LanBytes& request) {
                                                // The handler looks up replyFor at each call, so a
                                                // test can swap the reply after the listener has
                                                // been built.
                                                handled.push_back(lanText(request));
                                                return replyFor(request);
                                            });
        ASSERT_TRUE(listener);
        listener->start(
            [this](LanAcceptor::State state, std::optional<std::uint16_t> port) { states.emplace_back(state, port); });
        // Advancing by zero runs the work that is already due without moving the clock, so no
        // deadline gets closer.
        queue.advance(0ns);
        ASSERT_TRUE(acceptor->started);
    }

    /// A new connection, accepted and (unless told otherwise) through its handshake.
    std::shared_ptr<FakeConnection> connect(bool handshake = true) {
        // With handshake set to false the connection stays unadmitted: it has been accepted but
        // has not reported ready, and it receives no greeting.
        auto connection = std::make_shared<FakeConnection>(queue);
        acceptor->onConnection(connection);
        if (handshake) connection->report(ConnState::ready);
        queue.advance(0ns);
        return connection;
    }
    /// One request answered through the pool.
    void exchange(FakeConnection& connection, std::string_view request) {
        // The three steps follow a request's path: the frame arrives on the queue, the handler
        // runs in the pool, and the reply returns to the queue to be sent. Without the last step
        // the reply would still be waiting.
        connection.deliver(request);
        work.runAll();
        queue.advance(0ns);
    }

    ManualSerialQueue queue;
    ManualWork work;
    std::shared_ptr<FakeAcceptor::Shared> acceptor = std::make_shared<FakeAcceptor::Shared>();
    std::shared_ptr<FakeAdvertiser> advertiser = std::make_shared<FakeAdvertiser>();
    std::function<LanBytes(const LanBytes&)> replyFor = [](const LanBytes& request) {
        return lanBytes("re:" + lanText(request));
    };
    Texts handled;
    std::vector<std::pair<LanAcceptor::State, std::optional<std::uint16_t>>> states;
    std::shared_ptr<RerovevLanListener> listener;
};

TEST_F(LanListener, FourReceiversAreAdmittedTheFifthIsTurnedAway) {
    std::vector<std::shared_ptr<FakeConnection>> receivers;
    for (int i = 0; i < 5; ++i) receivers.push_back(connect());
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(receivers[i]->sent, Texts{"READY"}) << i;
        EXPECT_FALSE(receivers[i]->cancelled) << i;
        // Once greeted, a receiver is read from with a limit of 8192 bytes, the largest request
        // the listener takes.
        EXPECT_EQ(receivers[i]->receiveLimit, 8192u);
    }
    EXPECT_EQ(receivers[4]->sent, Texts{"ROOM FULL"});
    EXPECT_TRUE(receivers[4]->cancelled);

    // Once one leaves, the next attempt is admitted.
    receivers[1]->report(ConnState::failed);
    EXPECT_TRUE(receivers[1]->cancelled);
    const auto again = connect();
    EXPECT_EQ(again->sent, Texts{"READY"});
    EXPECT_FALSE(again->cancelled);
}

// This cap counts connections that are still in their handshake, apart from the four admitted
// places. The extra one is cancelled without being started, and the sixteen already waiting are
// left alone.
TEST_F(LanListener, SeventeenthConnectionIsClosedWithoutAGreeting) {
    std::vector<std::shared_ptr<FakeConnection>> waiting;
    for (int i = 0; i < 16; ++i) waiting.push_back(connect(false));
    const auto extra = connect(false);
    EXPECT_TRUE(extra->cancelled);
    EXPECT_EQ(extra->starts, 0);
    EXPECT_TRUE(extra->sent.empty());
    for (const auto& connection : waiting) EXPECT_FALSE(connection->cancelled);
}

TEST_F(LanListener, HandshakeMustFinishWithinTheUnadmittedLimitAndAuthenticate) {
    const auto stalled = connect(false);
    // The limit is 3 seconds: open at 2999 ms, closed at 3000 ms.
    queue.advance(2999ms);
    EXPECT_FALSE(stalled->cancelled);
    queue.advance(1ms);
    EXPECT_TRUE(stalled->cancelled);
    EXPECT_TRUE(stalled->sent.empty());

    auto wrongSuite = std::make_shared<FakeConnection>(queue);
    // Set before ready is reported, since that is when the listener decides. A finished handshake
    // is not enough, and the refusal sends no "ROOM FULL" or other text.
    wrongSuite->authentic = false;
    acceptor->onConnection(wrongSuite);
    wrongSuite->report(ConnState::ready);
    queue.advance(0ns);
    EXPECT_TRUE(wrongSuite->cancelled);
    EXPECT_TRUE(wrongSuite->sent.empty());
}

TEST_F(LanListener, RequestsAreAnsweredInOrderAndBadFramesClose) {
    const auto a = connect();
    const auto b = connect();
    // Both receivers' requests are with the pool at once; each gets its own reply.
    a->deliver("one");
    b->deliver("two");
    // A receiver is not read again while its request is being handled. That keeps its replies in
    // order without any numbering.
    EXPECT_FALSE(a->reading());
    work.runAll();
    queue.advance(0ns);
    EXPECT_EQ(a->sent, (Texts{"READY", "re:one"}));
    EXPECT_EQ(b->sent, (Texts{"READY", "re:two"}));
    exchange(*a, "three");
    EXPECT_EQ(a->sent, (Texts{"READY", "re:one", "re:three"}));
    EXPECT_EQ(handled, (Texts{"one", "two", "three"}));

    // An announced 8,193-byte request closes the receiver without a handler call.
    a->deliver(LanBytes(8193, 'x'));
    EXPECT_TRUE(a->cancelled);
    EXPECT_EQ(handled.size(), 3u);
    EXPECT_FALSE(b->cancelled);
}

TEST_F(LanListener, UnsendableRepliesClose) {
    const auto empty = connect();
    // An empty reply cannot be sent as an answer, so the listener closes the connection instead of
    // leaving the receiver to wait.
    replyFor = [](const LanBytes&) { return LanBytes{}; };
    exchange(*empty, "x");
    EXPECT_TRUE(empty->cancelled);
    EXPECT_EQ(empty->sent, Texts{"READY"});

    const auto large = connect();
    // One byte more than the 2,098,307 that a peer accepts as a reply.
    replyFor = [](const LanBytes&) { return LanBytes(2'098'308, 'r'); };
    exchange(*large, "x");
    EXPECT_TRUE(large->cancelled);

    const auto broken = connect();
    broken->failSends = true;
    replyFor = [](const LanBytes&) { return lanBytes("ok"); };
    exchange(*broken, "x");
    EXPECT_TRUE(broken->cancelled);
}

// The pool is not run before the limit passes, so the 20 seconds count from the request's arrival
// and include time spent waiting for a worker. When the handler does run, its reply finds the
// receiver closed and is discarded.
TEST_F(LanListener, HandlerPastTheBusyLimitClosesAndItsReplyIsDropped) {
    const auto receiver = connect();
    receiver->deliver("slow");
    queue.advance(19s);
    EXPECT_FALSE(receiver->cancelled);
    queue.advance(1s);
    EXPECT_TRUE(receiver->cancelled);
    work.runAll();
    queue.advance(0ns);
    EXPECT_EQ(receiver->sent, Texts{"READY"});
}

TEST_F(LanListener, IdleReceiverIsClosedAPollingOneKept) {
    const auto idle = connect();
    const auto polling = connect();
    exchange(*idle, "last");
    const auto repliedAt = queue.clock().now();
    while (queue.clock().now() - repliedAt < 30s) {
        exchange(*polling, "INVENTORY");
        queue.advance(650ms);
        const auto quiet = queue.clock().now() - repliedAt;
        // Before 12 seconds the idle receiver must be open, from 13 seconds it must be closed, and
        // between them either is accepted, because the sweep finds it only on its next pass. In
        // steps of 650 ms, step 18 (11.7 s) must still be open, step 19 (12.35 s) may be either,
        // and step 20 (13.0 s) must be closed.
        EXPECT_TRUE(quiet < 12s ? !idle->cancelled : quiet < 13s || idle->cancelled) << quiet.count();
    }
    EXPECT_TRUE(idle->cancelled);
    EXPECT_FALSE(polling->cancelled);
}

TEST_F(LanListener, AdvertisesWhileReadyAndStopClosesEverything) {
    acceptor->onState(LanAcceptor::State::ready, 40123);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].second, std::optional<std::uint16_t>(40123));
    EXPECT_EQ(advertiser->events, Texts{"advertise KIRVO-room _kirvo-meter._tcp 40123"});

    const auto receiver = connect();
    // Copied before stop so that the test can still call it afterwards, as an accept already under
    // way would.
    const auto onConnection = acceptor->onConnection;
    listener->stop();
    queue.advance(0ns);
    EXPECT_TRUE(acceptor->cancelled);
    EXPECT_TRUE(receiver->cancelled);
    EXPECT_EQ(advertiser->events.back(), "withdraw");

    // A connection that was already on its way is closed without a greeting.
    auto late = std::make_shared<FakeConnection>(queue);
    onConnection(late);
    EXPECT_TRUE(late->cancelled);
    EXPECT_TRUE(late->sent.empty());
    // The sweep has ended too: nothing is left to run.
    queue.advance(5s);
    // A sweep that kept rescheduling itself would leave a task pending here.
    EXPECT_EQ(queue.pending(), 0u);
}

} // namespace
} // namespace kirvo::test
