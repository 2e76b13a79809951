#pragma once

// The session's peers over TLS pre-shared-key connections on a LAN event loop; named hosts and
// advertised services go through a resolver of their own (a cancel abandons every question of a
// resolver, so peers never share one).

#include <functional>
#include <memory>
#include <variant>

#include "lan/platform/LanEventLoop.h"
#include "lan/platform/TlsLan.h"
#include "lan/receiver/LanSessionPeer.h"

namespace kirvo::lan::platform {

class TlsSessionPeer final : public LanSessionPeer {
public:
    explicit TlsSessionPeer(std::shared_ptr<RerovevLanPeer> peer) : peer_(std::move(peer)) {}
    void start(StateHandler stateChanged) override { peer_->start(std::move(stateChanged)); }
    void request(LanBytes bytes, std::chrono::nanoseconds timeout, Complete complete) override {
        peer_->request(std::move(bytes), timeout, std::move(complete));
    }
    void close() override { peer_->close(); }

private:
    std::shared_ptr<RerovevLanPeer> peer_;
};

using ResolverFactory = std::function<std::shared_ptr<EndpointResolver>()>;

/// `loop` must outlive every peer made; `resolvers` is called where the factory is.
inline LanSessionPeerFactory tlsSessionPeers(LanEventLoop& loop, ResolverFactory resolvers) {
    return [&loop, resolvers = std::move(resolvers)](
               const LanEndpoint& endpoint, std::span<const std::uint8_t> key) -> std::shared_ptr<LanSessionPeer> {
        std::shared_ptr<EndpointResolver> resolver;
        if (!std::holds_alternative<LanIpv4Endpoint>(endpoint) && resolvers) resolver = resolvers();
        auto peer = RerovevLanPeer::make(loop, makeTlsConnection(loop, endpoint, key, std::move(resolver)));
        if (!peer) return nullptr;
        return std::make_shared<TlsSessionPeer>(std::move(peer));
    };
}

} // namespace kirvo::lan::platform
