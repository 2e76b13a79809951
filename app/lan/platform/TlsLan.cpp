/*
 * Drives TLS pre-shared-key connections and their listening socket from the event loop. Every
 * start, send or receive on a live connection pumps the TLS state and then re-arms the socket's
 * watch with what TLS wants next; when the socket is ready, the loop repeats that step. The
 * acceptor wraps each accepted socket in such a connection and hands it on unstarted. An endpoint
 * without an IPv4 address gets a connection that resolves it first and then forwards to an inner
 * one.
 */
#include "lan/platform/TlsLan.h"

#include <sys/socket.h>

#include "lan/transport/TlsConnection.h"
#include "lan/transport/TlsPsk.h"
#include "lan/transport/platform/TcpSockets.h"

namespace kirvo {
namespace {

namespace net = lan::platform;

/// A TLS connection whose socket the loop waits on for whatever the connection asks next.
class LoopConnection final : public LanConnection, public std::enable_shared_from_this<LoopConnection> {
public:
    // `tls` may be null: the connection then reports failure once started and refuses every send
    // and receive.
    LoopConnection(LanEventLoop& loop, std::shared_ptr<TlsConnection> tls) : loop_(loop), tls_(std::move(tls)) {}
    ~LoopConnection() override {
        if (tls_) loop_.unwatch(tls_->fd());
    }

    void start(StateHandler onState) override {
        if (!tls_) {
            // The socket could not even start connecting: a failed connection, reported later
            // like any other failure.
            loop_.async([onState = std::move(onState)] { onState(State::failed); });
            return;
        }
        // Held weakly: tls_ keeps this handler, so a strong reference would form a cycle and the
        // connection would never be destroyed. Once the connection is gone, states are no longer
        // passed on.
        tls_->start([weak = weak_from_this(), onState = std::move(onState)](TlsConnection::State state) {
            if (!weak.lock()) return;
            onState(state == TlsConnection::State::ready    ? State::ready
                    : state == TlsConnection::State::failed ? State::failed
                                                            : State::cancelled);
        });
        drive_();
    }
    bool authenticated() const override { return tls_ && tls_->authenticated(); }
    void send(const LanBytes& payload, std::size_t limit, SendDone done) override {
        if (!tls_) return done(false);
        tls_->send(payload, limit, std::move(done));
        drive_();
    }
    void receive(std::size_t limit, ReceiveDone done) override {
        if (!tls_) return done(std::nullopt);
        tls_->receive(limit, std::move(done));
        drive_();
    }
    void cancel() override {
        if (!tls_) return;
        // The watch goes first, so the loop stops waiting on the descriptor before the TLS side
        // ends.
        loop_.unwatch(tls_->fd());
        tls_->cancel();
    }

private:
    /// Lets the connection move, then waits for what it needs next.
    void drive_() {
        // A handler called during the pump may drop the last outside reference; this one keeps the
        // object alive until the watch is set.
        const auto keep = shared_from_this();
        tls_->pump();
        // Read after the pump, because the pump changes what is needed. With neither read nor
        // write wanted, watch() removes the watch.
        const auto interest = tls_->interest();
        loop_.watch(tls_->fd(), {interest.read, interest.write}, [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->drive_();
        });
    }

    LanEventLoop& loop_;
    std::shared_ptr<TlsConnection> tls_;
};

// The loop's watch holds a bare pointer to this object, so it has to be unwatched before it dies;
// the destructor does that through cancel(). The connection handler may cancel the acceptor but
// must not destroy it, as acceptAll_ reads socket_ afterwards.
class LoopAcceptor final : public LanAcceptor {
public:
    LoopAcceptor(LanEventLoop& loop, net::UniqueFd socket, std::uint16_t port, TlsPsk parameters)
        : loop_(loop), socket_(std::move(socket)), port_(port), parameters_(std::move(parameters)) {}
    ~LoopAcceptor() override { cancel(); }

    void start(StateHandler onState, Accepted onConnection) override {
        if (!socket_.valid()) return;
        // Set before the watch, since a connection may already be pending when the watch begins.
        onConnection_ = std::move(onConnection);
        loop_.watch(socket_.get(), {true, false}, [this] { acceptAll_(); });
        onState(State::ready, port_);
    }
    void cancel() override {
        // Makes a second cancel harmless, such as the destructor's after an explicit one. A start
        // after cancel likewise does nothing and reports no state.
        if (!socket_.valid()) return;
        // Unwatched before closing: once closed, the descriptor number can be given to another
        // socket, and the watch would be removed from that one.
        loop_.unwatch(socket_.get());
        socket_.reset();
        onConnection_ = nullptr;
    }

private:
    void acceptAll_() {
        // Takes every connection waiting, until acceptTcp has none to give.
        for (;;) {
            auto socket = net::acceptTcp(socket_.get());
            if (!socket.valid()) return;
            auto tls = TlsConnection::host(parameters_, std::move(socket));
            // A socket that gets no TLS connection is skipped; the rest of the queue is still
            // taken.
            if (!tls) continue;
            // Called through a copy, because cancel() clears onConnection_ and may be called from
            // inside the handler.
            const auto handOn = onConnection_;
            if (handOn) handOn(std::make_shared<LoopConnection>(loop_, std::move(tls)));
            // The listener may have cancelled this acceptor while taking the connection.
            if (!socket_.valid()) return;
        }
    }

    LanEventLoop& loop_;
    net::UniqueFd socket_;
    std::uint16_t port_;
    TlsPsk parameters_;
    Accepted onConnection_;
};

/// Resolves its endpoint once started, then behaves as the TLS connection to the address found.
class ResolvingConnection final : public LanConnection, public std::enable_shared_from_this<ResolvingConnection> {
public:
    ResolvingConnection(LanEventLoop& loop, LanEndpoint endpoint, TlsPsk parameters,
                        std::shared_ptr<EndpointResolver> resolver)
        : loop_(loop)
        , endpoint_(std::move(endpoint))
        , parameters_(std::move(parameters))
        , resolver_(std::move(resolver)) {}

    void start(StateHandler onState) override {
        if (!resolver_) {
            // Posted rather than called, so the handler does not run inside start().
            loop_.async([onState = std::move(onState)] { onState(State::failed); });
            return;
        }
        resolver_->resolve(endpoint_, [weak = weak_from_this(),
                                       onState = std::move(onState)](std::optional<LanIpv4Endpoint> address) mutable {
            auto self = weak.lock();
            // An answer that comes after cancel() or after the connection is gone must not open a
            // socket.
            if (!self || self->cancelled_) return;
            if (!address) return onState(State::failed);
            self->inner_ = std::make_shared<LoopConnection>(
                self->loop_,
                TlsConnection::receiver(self->parameters_, net::connectTcp({address->address, address->port})));
            self->inner_->start(std::move(onState));
        });
    }
    bool authenticated() const override { return inner_ && inner_->authenticated(); }
    void send(const LanBytes& payload, std::size_t limit, SendDone done) override {
        // Until the address is found nothing is queued: sends and receives fail at once, so
        // callers wait for State::ready.
        if (!inner_) return done(false);
        inner_->send(payload, limit, std::move(done));
    }
    void receive(std::size_t limit, ReceiveDone done) override {
        if (!inner_) return done(std::nullopt);
        inner_->receive(limit, std::move(done));
    }
    void cancel() override {
        // Set before the resolver is cancelled, so an answer delivered during that call is already
        // ignored.
        cancelled_ = true;
        if (resolver_) resolver_->cancel();
        if (inner_) inner_->cancel();
    }

private:
    LanEventLoop& loop_;
    LanEndpoint endpoint_;
    TlsPsk parameters_;
    std::shared_ptr<EndpointResolver> resolver_;
    std::shared_ptr<LoopConnection> inner_;
    bool cancelled_ = false;
};

} // namespace

std::unique_ptr<LanAcceptor> makeTlsAcceptor(LanEventLoop& loop, LanIpv4Endpoint bind,
                                             std::span<const std::uint8_t> key) {
    auto parameters = TlsPsk::parameters(key);
    if (!parameters) return nullptr;
    // Receives the address really bound: with port 0 requested, bound.port is the one the system
    // picked, and the acceptor reports it with State::ready.
    net::Ipv4Endpoint bound;
    auto socket = net::listenTcp({bind.address, bind.port}, SOMAXCONN, bound);
    if (!socket.valid()) return nullptr;
    return std::make_unique<LoopAcceptor>(loop, std::move(socket), bound.port, std::move(*parameters));
}

std::shared_ptr<LanConnection> makeTlsConnection(LanEventLoop& loop, const LanEndpoint& endpoint,
                                                 std::span<const std::uint8_t> key,
                                                 std::shared_ptr<EndpointResolver> resolver) {
    auto parameters = TlsPsk::parameters(key);
    if (!parameters) return nullptr;
    // A known address gets its socket here, before start(); any other endpoint gets one only after
    // start() has resolved it.
    if (const auto* address = std::get_if<LanIpv4Endpoint>(&endpoint))
        return std::make_shared<LoopConnection>(
            loop, TlsConnection::receiver(*parameters, net::connectTcp({address->address, address->port})));
    return std::make_shared<ResolvingConnection>(loop, endpoint, std::move(*parameters), std::move(resolver));
}

} // namespace kirvo
