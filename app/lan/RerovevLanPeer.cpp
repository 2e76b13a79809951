/*
 * Drives the receiver's connection as a small state machine on the serial queue. start leads
 * through onConnection_ and onGreeting_ to ready; from then on pump_ sends the oldest waiting
 * request and onReply_ completes it and calls pump_ again. A failed step or a missed deadline goes
 * to terminate_, which ends the whole peer and not just one request. That matters because replies
 * are matched to requests by order alone, so a late reply would otherwise answer the next request.
 */
#include "lan/RerovevLanPeer.h"

#include <string_view>
#include <vector>

#include "lan/RerovevLanListener.h"
#include "lan/RerovevLanTransport.h"

namespace kirvo {
namespace {

bool is(const LanBytes& bytes, std::string_view text) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()) == text;
}

} // namespace

std::shared_ptr<RerovevLanPeer> RerovevLanPeer::make(SerialQueue& queue, std::shared_ptr<LanConnection> connection,
                                                     Limits limits) {
    if (!connection) return nullptr;
    return std::make_shared<RerovevLanPeer>(queue, std::move(connection), limits);
}

RerovevLanPeer::RerovevLanPeer(SerialQueue& queue, std::shared_ptr<LanConnection> connection, Limits limits)
    : queue_(queue), connection_(std::move(connection)), limits_(limits) {}

void RerovevLanPeer::start(StateHandler stateChanged) {
    queue_.async([weak = weak_from_this(), stateChanged = std::move(stateChanged)]() mutable {
        auto self = weak.lock();
        // The state test also turns away a start that follows close, whose handler is then never
        // called.
        if (!self || self->started_ || self->state_ != State::connecting) return;
        self->started_ = true;
        self->stateChanged_ = std::move(stateChanged);
        self->report_(State::connecting);
        self->armDeadline_(self->limits_.connectDeadline);
        self->connection_->start([weak](LanConnection::State state) {
            if (auto peer = weak.lock()) peer->onConnection_(state);
        });
    });
}

void RerovevLanPeer::onConnection_(LanConnection::State state) {
    // Tested first because the connection can end in any state. A cancelled state that follows
    // terminate_'s own cancel changes nothing, since a final state stays.
    if (state == LanConnection::State::failed || state == LanConnection::State::cancelled) {
        terminate_(State::offline);
        return;
    }
    if (state != LanConnection::State::ready || state_ != State::connecting || greeting_) return;
    if (!connection_->authenticated()) {
        terminate_(State::offline);
        return;
    }
    // Keeps a repeated ready from asking for the greeting twice.
    greeting_ = true;
    connection_->receive(RerovevLanTransport::maxGreeting, [weak = weak_from_this()](std::optional<LanBytes> greeting) {
        if (auto self = weak.lock()) self->onGreeting_(greeting);
    });
}

void RerovevLanPeer::onGreeting_(const std::optional<LanBytes>& greeting) {
    if (state_ != State::connecting) return;
    if (greeting && is(*greeting, RerovevLanListener::greetingReady)) {
        cancelDeadline_();
        state_ = State::ready;
        report_(State::ready);
        pump_();
    } else if (greeting && is(*greeting, RerovevLanListener::greetingFull)) {
        terminate_(State::roomFull);
    } else {
        terminate_(State::offline);
    }
}

void RerovevLanPeer::request(LanBytes bytes, std::chrono::nanoseconds timeout, Complete complete) {
    queue_.async(
        [weak = weak_from_this(), bytes = std::move(bytes), timeout, complete = std::move(complete)]() mutable {
            auto self = weak.lock();
            if (!self) {
                complete(std::nullopt);
                return;
            }
            // Requests made before ready are refused, not held. The one in flight is not in
            // pending_, so with maxPending at 16 a request that finds 15 waiting is queued and one
            // that finds 16 is refused.
            if (self->state_ != State::ready || bytes.empty() || bytes.size() > RerovevLanTransport::maxRequest ||
                self->pending_.size() >= self->limits_.maxPending) {
                complete(std::nullopt);
                return;
            }
            self->pending_.push_back(Request{std::move(bytes), timeout, std::move(complete)});
            self->pump_();
        });
}

// Does nothing while a request is in flight, so it can be called after each change. The deadline
// is armed here, so time spent waiting in the queue does not count against the timeout.
void RerovevLanPeer::pump_() {
    if (state_ != State::ready || current_ || pending_.empty()) return;
    current_ = std::move(pending_.front());
    pending_.pop_front();
    armDeadline_(current_->timeout);
    connection_->send(current_->bytes, RerovevLanTransport::maxRequest, [weak = weak_from_this()](bool sent) {
        auto self = weak.lock();
        if (!self || self->state_ != State::ready) return;
        if (!sent) {
            self->terminate_(State::offline);
            return;
        }
        self->connection_->receive(RerovevLanTransport::maxResponse, [weak](std::optional<LanBytes> reply) {
            if (auto peer = weak.lock()) peer->onReply_(std::move(reply));
        });
    });
}

void RerovevLanPeer::onReply_(std::optional<LanBytes> reply) {
    if (state_ != State::ready) return;
    if (!reply || !current_) {
        terminate_(State::offline);
        return;
    }
    cancelDeadline_();
    // Moved out and cleared before the callback runs, so the callback meets a peer with no request
    // in flight. The reset is needed because a moved-from optional still holds a value.
    Request done = std::move(*current_);
    current_.reset();
    done.complete(std::move(reply));
    pump_();
}

// Timers are not withdrawn; they are outdated by the counter. The connect deadline is armed as 1,
// the greeting moves the counter to 2 and the first request arms 3, so the first timer finds 3
// instead of 1 and does nothing.
void RerovevLanPeer::armDeadline_(std::chrono::nanoseconds after) {
    const std::uint64_t armed = ++deadline_;
    queue_.asyncAt(queue_.clock().now() + after, [weak = weak_from_this(), armed] {
        auto self = weak.lock();
        if (self && self->deadline_ == armed) self->terminate_(State::offline);
    });
}

void RerovevLanPeer::close() {
    queue_.async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->terminate_(State::closed);
    });
}

// The first final state wins. It is set before the cancel and the callbacks, so whatever they set
// off sees an ended peer. The request in flight completes first, then the waiting ones in order,
// and the state is reported last; dropping the handler then releases what it captured.
void RerovevLanPeer::terminate_(State state) {
    if (final(state_)) return;
    state_ = state;
    cancelDeadline_();
    connection_->cancel();
    std::optional<Request> current = std::move(current_);
    current_.reset();
    std::deque<Request> pending = std::move(pending_);
    pending_.clear();
    if (current) current->complete(std::nullopt);
    for (auto& waiting : pending) waiting.complete(std::nullopt);
    report_(state);
    stateChanged_ = nullptr;
}

void RerovevLanPeer::report_(State state) {
    if (stateChanged_) stateChanged_(state);
}

} // namespace kirvo
