/*
 * Moves each connection round a loop on the serial queue: accept_ records it in the peer map,
 * admit_ greets it, read_ takes one request and posts it to the pool, and respond_ sends the reply
 * and returns to read_. Callbacks arrive later, so they look the peer up again first and ignore
 * one that has left the map. Tracked peers end in remove_, whether through an error, the sweep or
 * stop.
 */
#include "lan/RerovevLanListener.h"

#include <vector>

#include "lan/RerovevLanTransport.h"

namespace kirvo {
namespace {

LanBytes bytesOf(std::string_view text) {
    return LanBytes(text.begin(), text.end());
}

} // namespace

// Returns null before anything is queued when the acceptor or the handler is missing. The first
// sweep is armed here and not in the constructor, because weak_from_this yields nothing until a
// shared pointer owns the object.
std::shared_ptr<RerovevLanListener> RerovevLanListener::make(SerialQueue& queue, WorkQueue& requests,
                                                             std::unique_ptr<LanAcceptor> acceptor,
                                                             std::optional<LanService> service,
                                                             std::shared_ptr<Advertiser> advertiser, Handler handle,
                                                             Limits limits) {
    if (!acceptor || !handle) return nullptr;
    auto listener = std::make_shared<RerovevLanListener>(queue, requests, std::move(acceptor), std::move(service),
                                                         std::move(advertiser), std::move(handle), limits);
    const auto first = queue.clock().now() + limits.sweepPeriod;
    queue.async([weak = std::weak_ptr(listener), first] {
        if (auto self = weak.lock()) self->scheduleSweep_(first);
    });
    return listener;
}

RerovevLanListener::RerovevLanListener(SerialQueue& queue, WorkQueue& requests, std::unique_ptr<LanAcceptor> acceptor,
                                       std::optional<LanService> service, std::shared_ptr<Advertiser> advertiser,
                                       Handler handle, Limits limits)
    : queue_(queue)
    , requests_(requests)
    , acceptor_(std::move(acceptor))
    , service_(std::move(service))
    , advertiser_(std::move(advertiser))
    , handle_(std::move(handle))
    , limits_(limits) {}

// A second start, or one after stop, returns without keeping its state handler.
void RerovevLanListener::start(StateHandler state) {
    queue_.async([weak = weak_from_this(), state = std::move(state)]() mutable {
        auto self = weak.lock();
        if (!self || self->started_ || self->stopped_) return;
        self->started_ = true;
        self->state_ = std::move(state);
        self->acceptor_->start(
            [weak](State s, std::optional<std::uint16_t> port) {
                if (auto listener = weak.lock()) listener->onAcceptorState_(s, port);
            },
            [weak](std::shared_ptr<LanConnection> connection) {
                if (auto listener = weak.lock())
                    listener->accept_(connection);
                else if (connection)
                    connection->cancel();
            });
    });
}

void RerovevLanListener::stop() {
    queue_.async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self || self->stopped_) return;
        // Set before the acceptor is cancelled, so the state handler hears nothing more. The loop
        // below fetches the first entry anew each time because remove_ erases it.
        self->stopped_ = true;
        self->acceptor_->cancel();
        if (self->advertised_) self->advertiser_->withdraw();
        self->advertised_ = false;
        while (!self->peers_.empty()) self->remove_(self->peers_.begin()->first);
    });
}

// advertised_ makes a repeated ready publish the record just once and tells stop to withdraw it.
// The handler hears the state even without a service to advertise.
void RerovevLanListener::onAcceptorState_(State state, std::optional<std::uint16_t> port) {
    if (stopped_) return;
    // Port 0 is no port: nothing could reach the record.
    if (state == State::ready && port && *port != 0 && service_ && advertiser_ && !advertised_) {
        advertiser_->advertise(*service_, *port);
        advertised_ = true;
    }
    if (state_) state_(state, port);
}

void RerovevLanListener::accept_(const std::shared_ptr<LanConnection>& connection) {
    if (!connection) return;
    // The map also holds connections that are unadmitted or being refused, so with 16 tracked the
    // next one is cancelled without a greeting.
    if (stopped_ || peers_.size() >= limits_.tracked) {
        connection->cancel();
        return;
    }
    // Recorded before the connection starts, since the state callback acts only on peers found in
    // the map. The unadmitted limit runs from this time.
    peers_[connection.get()] = Peer{connection, false, false, now_()};
    connection->start([weak = weak_from_this(), conn = std::weak_ptr(connection)](LanConnection::State state) {
        auto self = weak.lock();
        auto c = conn.lock();
        if (!self || !c) return;
        if (state == LanConnection::State::ready)
            self->admit_(c);
        else if (state == LanConnection::State::failed || state == LanConnection::State::cancelled)
            if (self->peerOf_(c)) self->remove_(c.get());
    });
}

// The caller's shared pointer keeps the address from being reused, so the key still means this
// object. The result points into the map and is good only until that entry is erased.
RerovevLanListener::Peer* RerovevLanListener::peerOf_(const std::shared_ptr<LanConnection>& connection) {
    const auto found = peers_.find(connection.get());
    if (found == peers_.end() || found->second.connection != connection) return nullptr;
    return &found->second;
}

void RerovevLanListener::admit_(const std::shared_ptr<LanConnection>& connection) {
    Peer* peer = peerOf_(connection);
    if (!peer || peer->admitted) return;
    if (!connection->authenticated()) {
        remove_(connection.get());
        return;
    }
    std::size_t admitted = 0;
    // Counted afresh, so a removal has no counter to correct. This peer is not admitted yet and
    // does not count: with a capacity of 4, three others let it in and four leave it the full
    // greeting.
    for (const auto& [key, other] : peers_) admitted += other.admitted ? 1 : 0;
    const bool admit = admitted < limits_.capacity;
    peer->admitted = admit;
    peer->lastActivity = now_();
    // A refused peer is removed only once its greeting has been sent, since cancelling earlier
    // could cut the greeting off.
    connection->send(bytesOf(admit ? greetingReady : greetingFull), RerovevLanTransport::maxResponse,
                     [weak = weak_from_this(), conn = std::weak_ptr(connection), admit](bool sent) {
                         auto self = weak.lock();
                         auto c = conn.lock();
                         if (!self || !c || !self->peerOf_(c)) return;
                         if (sent && admit)
                             self->read_(c);
                         else
                             self->remove_(c.get());
                     });
}

void RerovevLanListener::read_(const std::shared_ptr<LanConnection>& connection) {
    Peer* peer = peerOf_(connection);
    if (!peer || !peer->admitted) return;
    connection->receive(RerovevLanTransport::maxRequest, [weak = weak_from_this(), conn = std::weak_ptr(connection)](
                                                             std::optional<LanBytes> request) {
        auto self = weak.lock();
        auto c = conn.lock();
        if (!self || !c) return;
        Peer* p = self->peerOf_(c);
        if (!p) return;
        if (!request) {
            self->remove_(c.get());
            return;
        }
        p->lastActivity = self->now_();
        p->handlingRequest = true;
        // The handler may block (the gateway waits on room-warden): it runs on the pool, and its
        // reply comes back to the queue, where the peer may be gone by then.
        self->requests_.post([weak, c, handle = self->handle_, queue = &self->queue_, request = std::move(*request)] {
            // Runs on a worker, so it touches no peer state. Holding the connection strongly keeps
            // its address taken, so respond_ cannot mistake a newer connection for this one.
            LanBytes reply = handle(request);
            queue->async([weak, c, reply = std::move(reply)] {
                if (auto listener = weak.lock()) listener->respond_(c, reply);
            });
        });
    });
}

// The reply is dropped if the peer was removed while the handler ran. Otherwise the idle limit
// starts here and also covers the time the send takes.
void RerovevLanListener::respond_(const std::shared_ptr<LanConnection>& connection, const LanBytes& reply) {
    Peer* peer = peerOf_(connection);
    if (!peer) return;
    peer->handlingRequest = false;
    peer->lastActivity = now_();
    if (reply.empty() || reply.size() > RerovevLanTransport::maxResponse) {
        remove_(connection.get());
        return;
    }
    connection->send(reply, RerovevLanTransport::maxResponse,
                     [weak = weak_from_this(), conn = std::weak_ptr(connection)](bool sent) {
                         auto self = weak.lock();
                         auto c = conn.lock();
                         if (!self || !c || !self->peerOf_(c)) return;
                         if (sent)
                             self->read_(c);
                         else
                             self->remove_(c.get());
                     });
}

// The key comes by value, so it outlives the erased entry. Erasing before cancel means that a
// state callback set off by the cancel finds no peer and does nothing.
void RerovevLanListener::remove_(Key key) {
    const auto found = peers_.find(key);
    if (found == peers_.end()) return;
    const auto connection = std::move(found->second.connection);
    peers_.erase(found);
    connection->cancel();
}

void RerovevLanListener::scheduleSweep_(std::chrono::nanoseconds due) {
    queue_.asyncAt(due, [weak = weak_from_this(), due] {
        auto self = weak.lock();
        if (!self || self->stopped_) return;
        self->expireIdlePeers_();
        // Counts from the due time and not from now, so delays do not add up: a sweep due at 10 s
        // that runs at 10.3 s is followed by one due at 11 s.
        self->scheduleSweep_(due + self->limits_.sweepPeriod);
    });
}

void RerovevLanListener::expireIdlePeers_() {
    const auto now = now_();
    // Keys are gathered first because remove_ erases from the map being walked.
    std::vector<Key> expired;
    for (const auto& [key, peer] : peers_) {
        // With the defaults, a peer accepted at 5 s and still unadmitted goes at the first sweep
        // from 8 s on, while a request handed over at 5 s has until 25 s. Removing a busy peer
        // does not stop its handler.
        const auto limit = !peer.admitted ? limits_.unadmitted : peer.handlingRequest ? limits_.busy : limits_.idle;
        if (now - peer.lastActivity >= limit) expired.push_back(key);
    }
    for (const Key key : expired) remove_(key);
}

} // namespace kirvo
