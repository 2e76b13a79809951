#pragma once

// The receiver session's view of its connection to a room: the real one is RerovevLanPeer on the
// LAN event loop, the tests script a fake. State reports and completions arrive on the peer's own
// queue; the session hands them to the main thread before it looks at them.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "lan/LanConnection.h"
#include "lan/RerovevLanPeer.h"

namespace kirvo {

class LanSessionPeer {
public:
    using State = RerovevLanPeer::State;
    using StateHandler = std::function<void(State)>;
    using Complete = std::function<void(std::optional<LanBytes>)>;

    virtual ~LanSessionPeer() = default;
    virtual void start(StateHandler stateChanged) = 0;
    /// complete(none) when the peer is not ready, refuses the request or ends meanwhile.
    virtual void request(LanBytes bytes, std::chrono::nanoseconds timeout, Complete complete) = 0;
    virtual void close() = 0;
};

/// A peer for `endpoint` with the 32-byte `key` (not started); null when none can be made.
using LanSessionPeerFactory =
    std::function<std::shared_ptr<LanSessionPeer>(const LanEndpoint& endpoint, std::span<const std::uint8_t> key)>;

} // namespace kirvo
