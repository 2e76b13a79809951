#pragma once

// Real LAN ends over 127.0.0.1 for the threaded suites: a listener on its own event loop and
// worker pool, receivers on another loop, and plain TCP sockets that never start TLS. Limits are
// shortened through the constructors, so no case waits seconds; every wait is on an event.

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FakeLan.h"
#include "WaitUntil.h"
#include "unix/WorkerPool.h"
#include "lan/RerovevLanListener.h"
#include "lan/RerovevLanPeer.h"
#include "lan/platform/LanEventLoop.h"
#include "lan/platform/TlsLan.h"
#include "unix/UniqueFd.h"

namespace kirvo::test {

inline constexpr std::uint32_t loopback = 0x7F000001;

inline std::vector<std::uint8_t> testKey(std::uint8_t fill) {
    return std::vector<std::uint8_t>(32, fill);
}

/// A listener on 127.0.0.1 with `handler`, ready (port known) once constructed.
class ListenerEnd {
public:
    ListenerEnd(RerovevLanListener::Handler handler, LanListenerLimits limits,
                std::vector<std::uint8_t> key = testKey(7)) {
        listener_ = RerovevLanListener::make(loop_, pool_, makeTlsAcceptor(loop_, {loopback, 0}, key), std::nullopt,
                                             nullptr, std::move(handler), limits);
        if (!listener_) return;
        listener_->start([this](LanAcceptor::State state, std::optional<std::uint16_t> port) {
            const std::lock_guard lock(mutex_);
            if (state == LanAcceptor::State::ready) port_ = port;
        });
        waitUntil([this] { return port() != 0; });
    }
    ~ListenerEnd() {
        if (listener_) listener_->stop();
        loop_.sync([] {});
    }
    std::uint16_t port() {
        const std::lock_guard lock(mutex_);
        return port_.value_or(0);
    }

private:
    std::mutex mutex_;
    std::optional<std::uint16_t> port_;
    // The pool's tasks post to the loop: the pool is joined first.
    LanEventLoop loop_{"kirvo.meter.rerovev.lan"};
    WorkerPool pool_{4};
    std::shared_ptr<RerovevLanListener> listener_;
};

/// One receiver on the receivers' loop, with its states and replies recorded.
class ReceiverEnd {
public:
    ReceiverEnd(LanEventLoop& loop, std::uint16_t port, std::vector<std::uint8_t> key = testKey(7),
                LanPeerLimits limits = {})
        : ReceiverEnd(loop, makeTlsConnection(loop, LanIpv4Endpoint{loopback, port}, key), limits) {}
    ReceiverEnd(LanEventLoop& loop, std::shared_ptr<LanConnection> connection, LanPeerLimits limits = {})
        : loop_(loop), peer_(RerovevLanPeer::make(loop, std::move(connection), limits)) {
        peer_->start([this](RerovevLanPeer::State state) {
            const std::lock_guard lock(mutex_);
            states_.push_back(state);
        });
    }
    /// Ends the peer and lets its last reports run while this still exists.
    ~ReceiverEnd() {
        peer_->close();
        loop_.sync([] {});
    }
    /// Ready, or a final state, whichever comes.
    RerovevLanPeer::State settled() {
        waitUntil([&] {
            const std::lock_guard lock(mutex_);
            return !states_.empty() && states_.back() != RerovevLanPeer::State::connecting;
        });
        return states().back();
    }
    RerovevLanPeer& peer() { return *peer_; }
    std::vector<RerovevLanPeer::State> states() {
        const std::lock_guard lock(mutex_);
        return states_;
    }
    bool reached(RerovevLanPeer::State state) {
        return waitUntil([&] {
            const std::lock_guard lock(mutex_);
            return !states_.empty() && states_.back() == state;
        });
    }
    /// Sends `text`; its outcome ("none" or the reply) is appended to outcomes() when it arrives.
    void ask(const std::string& text, std::chrono::nanoseconds timeout = std::chrono::seconds(10)) {
        peer_->request(lanBytes(text), timeout, [this](std::optional<LanBytes> reply) {
            const std::lock_guard lock(mutex_);
            outcomes_.push_back(reply ? lanText(*reply) : "none");
        });
    }
    std::vector<std::string> outcomes() {
        const std::lock_guard lock(mutex_);
        return outcomes_;
    }
    bool answered(std::size_t n) {
        return waitUntil([&] { return outcomes().size() >= n; });
    }

private:
    LanEventLoop& loop_;
    std::mutex mutex_;
    std::vector<RerovevLanPeer::State> states_;
    std::vector<std::string> outcomes_;
    std::shared_ptr<RerovevLanPeer> peer_;
};

/// A connection of our own to the listener, past its handshake and greeting, for what a receiver
/// would not send; events are recorded as they arrive on the loop.
class RawReceiver {
public:
    RawReceiver(LanEventLoop& loop, std::uint16_t port)
        : loop_(loop), connection_(makeTlsConnection(loop, LanIpv4Endpoint{loopback, port}, testKey(7))) {
        loop_.async([this] {
            connection_->start([this](LanConnection::State state) {
                if (state != LanConnection::State::ready) return;
                connection_->receive(32, [this](std::optional<LanBytes> greeting) {
                    const std::lock_guard lock(mutex_);
                    greeting_ = greeting ? lanText(*greeting) : "none";
                });
            });
        });
    }
    ~RawReceiver() {
        loop_.sync([this] { connection_->cancel(); });
    }
    std::string greeting() {
        waitUntil([&] { return !greetingNow().empty(); });
        return greetingNow();
    }
    /// Sends `payload` (within `limit`), then waits for one reply frame in the background.
    void send(LanBytes payload, std::size_t limit) {
        loop_.async([this, payload = std::move(payload), limit] {
            connection_->send(payload, limit, [this](bool) { await(); });
        });
    }
    /// Waits in the background for one frame; closed() turns true when the host closes instead.
    void await() {
        connection_->receive(2'098'307, [this](std::optional<LanBytes> reply) {
            const std::lock_guard lock(mutex_);
            closed_ = !reply;
        });
    }
    void awaitOnLoop() {
        loop_.async([this] { await(); });
    }
    bool closed() {
        return waitUntil([&] { return closedNow(); });
    }
    bool closedNow() {
        const std::lock_guard lock(mutex_);
        return closed_;
    }

private:
    std::string greetingNow() {
        const std::lock_guard lock(mutex_);
        return greeting_;
    }
    LanEventLoop& loop_;
    std::shared_ptr<LanConnection> connection_;
    std::mutex mutex_;
    std::string greeting_;
    bool closed_ = false;
};

/// A plain TCP connection to 127.0.0.1:port that never starts TLS.
inline platform::UniqueFd rawConnect(std::uint16_t port) {
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(loopback);
    address.sin_port = htons(port);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) fd.reset();
    return fd;
}

/// Waits until the other end closes the connection; the bytes that came before, or nothing when it
/// stays open past the hang bound.
inline std::optional<std::string> untilClosed(int fd) {
    timeval wait{static_cast<time_t>(kHangBound.count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string got;
    char buffer[4096];
    for (;;) {
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno == ECONNRESET)) return got;
        if (n < 0) return std::nullopt;
        got.append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace kirvo::test
