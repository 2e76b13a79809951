#pragma once

// The host end of LAN room sharing: accepts connections (at most 16 tracked), admits at most four
// authenticated receivers with "READY" (the others get "ROOM FULL" and are closed), reads one
// request at a time from each admitted receiver, hands it to the request handler on a pool of
// worker threads and sends back its reply, and a sweep every second closes connections that stay
// unadmitted, idle or stuck with the handler too long. Every member lives on the serial queue;
// callbacks hold the listener weakly. The listener knows nothing of what requests mean.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "input/exec/SerialQueue.h"
#include "unix/WorkQueue.h"
#include "lan/LanConnection.h"

namespace kirvo {

/// The listener's limits and periods (tests shorten them).
struct LanListenerLimits {
    std::size_t capacity = 4; ///< receivers admitted at a time
    std::size_t tracked = 16; ///< connections held, admitted or not
    std::chrono::nanoseconds sweepPeriod = std::chrono::seconds(1);
    std::chrono::nanoseconds unadmitted = std::chrono::seconds(3); ///< from acceptance to admission
    std::chrono::nanoseconds idle = std::chrono::seconds(12);      ///< admitted, no request in progress
    std::chrono::nanoseconds busy = std::chrono::seconds(20);      ///< a request with the handler
};

class RerovevLanListener : public std::enable_shared_from_this<RerovevLanListener> {
public:
    using State = LanAcceptor::State;
    using StateHandler = LanAcceptor::StateHandler;
    /// Request payload (1 … 8,192 bytes) to reply payload (1 … 2,098,307 bytes; anything else
    /// closes the receiver). Called on the worker pool, never twice at once for one receiver.
    using Handler = std::function<LanBytes(const LanBytes& request)>;

    static constexpr std::string_view greetingReady = "READY";
    static constexpr std::string_view greetingFull = "ROOM FULL";

    using Limits = LanListenerLimits;

    /// A listener on `acceptor` (none when it is absent: the key or the socket was refused). The
    /// sweep starts now; nothing is accepted before start. The queue and the pool must outlive
    /// every task the listener gives them.
    static std::shared_ptr<RerovevLanListener>
    make(SerialQueue& queue, WorkQueue& requests, std::unique_ptr<LanAcceptor> acceptor,
         std::optional<LanService> service, std::shared_ptr<Advertiser> advertiser, Handler handle, Limits limits = {});

    /// Starts accepting; `state` hears the acceptor's states with the bound port, on the queue.
    void start(StateHandler state);
    /// Stops accepting, ends the sweep and closes every connection (on the queue).
    void stop();

    RerovevLanListener(SerialQueue& queue, WorkQueue& requests, std::unique_ptr<LanAcceptor> acceptor,
                       std::optional<LanService> service, std::shared_ptr<Advertiser> advertiser, Handler handle,
                       Limits limits);

private:
    struct Peer {
        std::shared_ptr<LanConnection> connection;
        bool admitted = false;
        bool handlingRequest = false;
        std::chrono::nanoseconds lastActivity{};
    };
    using Key = const LanConnection*;

    void onAcceptorState_(State state, std::optional<std::uint16_t> port);
    void accept_(const std::shared_ptr<LanConnection>& connection);
    void admit_(const std::shared_ptr<LanConnection>& connection);
    void read_(const std::shared_ptr<LanConnection>& connection);
    void respond_(const std::shared_ptr<LanConnection>& connection, const LanBytes& reply);
    void remove_(Key key);
    void scheduleSweep_(std::chrono::nanoseconds due);
    void expireIdlePeers_();
    /// The peer of exactly this connection object, or null.
    Peer* peerOf_(const std::shared_ptr<LanConnection>& connection);
    std::chrono::nanoseconds now_() { return queue_.clock().now(); }

    SerialQueue& queue_;
    WorkQueue& requests_;
    std::unique_ptr<LanAcceptor> acceptor_;
    std::optional<LanService> service_;
    std::shared_ptr<Advertiser> advertiser_;
    bool advertised_ = false;
    Handler handle_;
    const Limits limits_;
    StateHandler state_;
    std::map<Key, Peer> peers_;
    bool started_ = false;
    bool stopped_ = false;
};

} // namespace kirvo
