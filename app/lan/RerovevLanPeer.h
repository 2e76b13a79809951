#pragma once

// The receiver end of one LAN connection: connects, checks the negotiated parameters, waits for
// the host's greeting and then carries requests one at a time, each with its own deadline from its
// send, with at most 16 waiting. One deadline covers connect, handshake and greeting. The state
// callback hears connecting, at most one ready, then exactly one final state (roomFull, offline or
// closed); a peer that has ended answers every request with none. Every member lives on the serial
// queue; public calls hop onto it and callbacks run there.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "input/exec/SerialQueue.h"
#include "lan/LanConnection.h"

namespace kirvo {

/// The receiver connection's limits (tests shorten them).
struct LanPeerLimits {
    std::chrono::nanoseconds connectDeadline = std::chrono::seconds(3); ///< connect, handshake and greeting
    std::size_t maxPending = 16;                                        ///< requests waiting behind the one in flight
};

class RerovevLanPeer : public std::enable_shared_from_this<RerovevLanPeer> {
public:
    enum class State { connecting, ready, roomFull, offline, closed };
    using StateHandler = std::function<void(State)>;
    using Complete = std::function<void(std::optional<LanBytes>)>;

    using Limits = LanPeerLimits;
    static constexpr std::chrono::nanoseconds defaultTimeout = std::chrono::seconds(3);

    /// A peer over `connection` (not started); none without a connection (the key was refused).
    static std::shared_ptr<RerovevLanPeer> make(SerialQueue& queue, std::shared_ptr<LanConnection> connection,
                                                Limits limits = {});

    /// Starts once, while connecting: reports connecting and arms the connect deadline.
    void start(StateHandler stateChanged);
    /// Queues one request (1 … 8,192 bytes) while ready and fewer than maxPending wait; else
    /// complete(none) at once. The deadline runs from the request's send.
    void request(LanBytes bytes, std::chrono::nanoseconds timeout, Complete complete);
    void request(LanBytes bytes, Complete complete) { request(std::move(bytes), defaultTimeout, std::move(complete)); }
    /// Ends the peer as closed (a peer that has ended keeps its state).
    void close();

    static bool final(State state) noexcept { return state != State::connecting && state != State::ready; }

    RerovevLanPeer(SerialQueue& queue, std::shared_ptr<LanConnection> connection, Limits limits);

private:
    struct Request {
        LanBytes bytes;
        std::chrono::nanoseconds timeout;
        Complete complete;
    };

    void onConnection_(LanConnection::State state);
    void onGreeting_(const std::optional<LanBytes>& greeting);
    void pump_();
    void onReply_(std::optional<LanBytes> reply);
    void armDeadline_(std::chrono::nanoseconds after);
    void cancelDeadline_() { ++deadline_; }
    void terminate_(State state);
    void report_(State state);

    SerialQueue& queue_;
    std::shared_ptr<LanConnection> connection_;
    const Limits limits_;
    State state_ = State::connecting;
    StateHandler stateChanged_;
    bool started_ = false;
    bool greeting_ = false;
    std::optional<Request> current_;
    std::deque<Request> pending_;
    /// The armed deadline is the one carrying this value; cancelling moves it on.
    std::uint64_t deadline_ = 0;
};

} // namespace kirvo
