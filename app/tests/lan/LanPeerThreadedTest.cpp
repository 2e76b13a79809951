// The receiver connection over real sockets on 127.0.0.1: a host that never greets, greetings it
// must refuse, replies past their deadline, broken reply frames and a close in mid-request.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "LanThreadedSupport.h"

namespace kirvo::test {
namespace {

using namespace std::chrono_literals;
using State = RerovevLanPeer::State;

// Shortens only the connect deadline, so the silent-host test ends after about 300 ms; the other
// limits keep their defaults.
LanPeerLimits quickConnect() {
    LanPeerLimits limits;
    limits.connectDeadline = 300ms;
    return limits;
}

/// A TLS host of our own that greets every connection with `greeting` and answers each request
/// with `reply` (none: it never answers).
class ScriptedHost {
public:
    // Port 0 asks the system for a free port, and the state callback stores the one it reports, or
    // 0 when it reports none. Tests read it through `port()` straight after construction to aim
    // their receiver at this host.
    ScriptedHost(std::string greeting, std::optional<LanBytes> reply)
        : greeting_(std::move(greeting)), reply_(std::move(reply)) {
        acceptor_ = makeTlsAcceptor(loop_, {loopback, 0}, testKey(7));
        loop_.sync([this] {
            acceptor_->start(
                [this](LanAcceptor::State, std::optional<std::uint16_t> port) { port_ = port.value_or(0); },
                [this](std::shared_ptr<LanConnection> connection) { serve_(std::move(connection)); });
        });
    }
    // Both callbacks capture `this`, so the acceptor and the connections are cancelled on the
    // loop, and `sync` waits for that, before any member they use is destroyed.
    ~ScriptedHost() {
        loop_.sync([this] {
            acceptor_->cancel();
            for (const auto& connection : connections_) connection->cancel();
        });
    }
    std::uint16_t port() const { return port_; }

private:
    // `connections_` holds the owning reference. The callbacks keep only a weak one, because a
    // connection that owned a callback owning the connection would never be freed.
    void serve_(std::shared_ptr<LanConnection> connection) {
        connections_.push_back(connection);
        connection->start([this, weak = std::weak_ptr(connection)](LanConnection::State state) {
            const auto c = weak.lock();
            if (!c || state != LanConnection::State::ready) return;
            // The receive is armed only once the greeting's send has completed, and it is armed
            // once. The first request on a connection can therefore be answered, while a second is
            // left waiting.
            c->send(lanBytes(greeting_), 64, [this, weak](bool) {
                if (const auto c = weak.lock())
                    c->receive(8192, [this, weak](std::optional<LanBytes> request) {
                        const auto c = weak.lock();
                        // Without a `reply_` the request is read and dropped, which leaves the
                        // asking side to run into its own timeout.
                        if (c && request && reply_) c->send(*reply_, reply_->size(), [](bool) {});
                    });
            });
        });
    }

    // Declared first and so destroyed last: the acceptor and the connections made on this loop are
    // gone before it is.
    LanEventLoop loop_{"host"};
    std::string greeting_;
    std::optional<LanBytes> reply_;
    std::unique_ptr<LanAcceptor> acceptor_;
    std::vector<std::shared_ptr<LanConnection>> connections_;
    std::uint16_t port_ = 0;
};

TEST(LanPeerThreaded, HostThatNeverGreetsLeavesThePeerOfflineAtTheDeadline) {
    // A listening socket that accepts (the kernel does) and never says a word.
    LanEventLoop hostLoop("host");
    auto silent = makeTlsAcceptor(hostLoop, {loopback, 0}, testKey(7));
    std::uint16_t port = 0;
    std::vector<std::shared_ptr<LanConnection>> held; // accepted, never started
    hostLoop.sync([&] {
        silent->start([&](LanAcceptor::State, std::optional<std::uint16_t> p) { port = p.value_or(0); },
                      [&](std::shared_ptr<LanConnection> connection) { held.push_back(std::move(connection)); });
    });
    LanEventLoop loop("receivers");
    // Taken before the receiver exists, so the measured time covers the whole connect attempt and
    // the 300 ms lower bound cannot fail because the clock was read late.
    const auto start = std::chrono::steady_clock::now();
    ReceiverEnd receiver(loop, port, testKey(7), quickConnect());
    EXPECT_TRUE(receiver.reached(State::offline));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_EQ(receiver.states(), (std::vector<State>{State::connecting, State::offline}));
    // The acceptor's callbacks write to `port` and `held` by reference, so it is cancelled on its
    // own loop before those locals leave scope.
    hostLoop.sync([&] {
        silent->cancel();
        held.clear();
    });
}

TEST(LanPeerThreaded, GreetingMustBeExactlyReadyOrRoomFull) {
    LanEventLoop loop("receivers");
    // The two refused greetings differ from "READY" only by a trailing newline or by letter case,
    // so a comparison that trims or folds case would fail here.
    const std::pair<std::string, State> cases[] = {
        {"READY", State::ready},
        {"ROOM FULL", State::roomFull},
        {"READY\n", State::offline},
        {"ready", State::offline},
    };
    for (const auto& [greeting, state] : cases) {
        ScriptedHost host(greeting, std::nullopt);
        ReceiverEnd receiver(loop, host.port());
        EXPECT_EQ(receiver.settled(), state) << greeting;
    }
}

TEST(LanPeerThreaded, ReplyPastItsTimeoutEndsThePeerCurrentRequestFirst) {
    ScriptedHost host("READY", std::nullopt);
    LanEventLoop loop("receivers");
    ReceiverEnd receiver(loop, host.port());
    ASSERT_TRUE(receiver.reached(State::ready));
    // The host never answers, so the first request runs out after 100 ms. That ends the peer, and
    // the second request gets its "none" with it instead of waiting out its own 10 s.
    receiver.ask("first", 100ms);
    receiver.ask("second", 10s);
    EXPECT_TRUE(receiver.reached(State::offline));
    EXPECT_EQ(receiver.outcomes(), (std::vector<std::string>{"none", "none"}));
}

TEST(LanPeerThreaded, ReplyFrameOverTheLimitEndsThePeer) {
    // The host sends 2'098'308 payload bytes as one reply. The request must end as "none", not
    // with a shortened reply.
    ScriptedHost host("READY", LanBytes(2'098'308, 'r'));
    LanEventLoop loop("receivers");
    ReceiverEnd receiver(loop, host.port());
    ASSERT_TRUE(receiver.reached(State::ready));
    receiver.ask("x");
    EXPECT_TRUE(receiver.reached(State::offline));
    EXPECT_EQ(receiver.outcomes(), std::vector<std::string>{"none"});
}

TEST(LanPeerThreaded, RepliesArriveInOrderAndCloseEndsAWaitingRequest) {
    ScriptedHost echoing("READY", lanBytes("pong"));
    LanEventLoop loop("receivers");
    ReceiverEnd receiver(loop, echoing.port());
    ASSERT_TRUE(receiver.reached(State::ready));
    receiver.ask("ping");
    // Waits for the first answer before the next request goes out, so the outcome at index 0 is
    // known to be there when it is read.
    ASSERT_TRUE(receiver.answered(1));
    EXPECT_EQ(receiver.outcomes()[0], "pong");

    // The host answers only the first request of a connection; the second waits until close.
    receiver.ask("ping");
    // Closing from this side ends in `closed`, not in the `offline` that a failed connection
    // gives, and the waiting request still gets its outcome.
    receiver.peer().close();
    EXPECT_TRUE(receiver.reached(State::closed));
    EXPECT_EQ(receiver.outcomes(), (std::vector<std::string>{"pong", "none"}));
}

/// Answers every resolution at once with a fixed address, or with none.
struct FixedResolver final : EndpointResolver {
    explicit FixedResolver(std::optional<LanIpv4Endpoint> address) : address(address) {}
    // Calls `done` before returning, so a caller must cope with an answer arriving inside its own
    // call to `resolve`.
    void resolve(const LanEndpoint& endpoint, Resolved done) override {
        asked.push_back(endpoint);
        done(address);
    }
    // Nothing can be pending here, since `resolve` has already answered by the time it returns.
    void cancel() override {}
    std::optional<LanIpv4Endpoint> address;
    std::vector<LanEndpoint> asked;
};

TEST(LanPeerThreaded, NamedEndpointsGoThroughTheResolver) {
    ScriptedHost host("READY", lanBytes("pong"));
    LanEventLoop loop("receivers");
    const LanEndpoint named =
        LanServiceEndpoint{"KIRVO-0123456789abcdef01234567 Studio", "_kirvo-meter._tcp", "local."};
    const auto found = std::make_shared<FixedResolver>(LanIpv4Endpoint{loopback, host.port()});
    {
        // The inner block destroys the receiver before `found->asked` is read below; that vector
        // has no lock, and the resolver is used while the connection is running.
        ReceiverEnd receiver(loop, makeTlsConnection(loop, named, testKey(7), found));
        ASSERT_TRUE(receiver.reached(State::ready));
        receiver.ask("ping");
        ASSERT_TRUE(receiver.answered(1));
        EXPECT_EQ(receiver.outcomes()[0], "pong");
    }
    EXPECT_EQ(found->asked, std::vector<LanEndpoint>{named});

    const auto unknown = std::make_shared<FixedResolver>(std::nullopt);
    ReceiverEnd lost(loop, makeTlsConnection(loop, LanHostEndpoint{"studio.local", host.port()}, testKey(7), unknown));
    EXPECT_TRUE(lost.reached(State::offline));
    // No resolver is passed this time, so a named endpoint cannot be turned into an address and
    // the peer goes offline just as it does after an empty answer.
    ReceiverEnd unresolvable(loop, makeTlsConnection(loop, named, testKey(7)));
    EXPECT_TRUE(unresolvable.reached(State::offline));
    // The resolver here does have an address, so the 31-byte key is the only thing wrong, and it
    // yields no connection object at all instead of one that fails later.
    EXPECT_FALSE(makeTlsConnection(loop, named, std::vector<std::uint8_t>(31, 1), found));
}

} // namespace
} // namespace kirvo::test
