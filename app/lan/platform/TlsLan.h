#pragma once

// The LAN connections and the listening socket over TLS pre-shared-key sockets driven by the LAN
// event loop, and a connection that first resolves a named host or an advertised service.

#include <cstdint>
#include <memory>
#include <span>

#include "lan/LanConnection.h"
#include "lan/platform/LanEventLoop.h"

namespace kirvo {

/// A listening socket bound to `bind` (port 0: the system picks) whose connections carry TLS with
/// `key`; null when the key is not 32 bytes or the address cannot be bound.
std::unique_ptr<LanAcceptor> makeTlsAcceptor(LanEventLoop& loop, LanIpv4Endpoint bind,
                                             std::span<const std::uint8_t> key);

/// A receiver's connection to `endpoint` with `key` (not started); null when the key is not 32
/// bytes. A named host or service is resolved by `resolver` once started (without one, such an
/// endpoint fails).
std::shared_ptr<LanConnection> makeTlsConnection(LanEventLoop& loop, const LanEndpoint& endpoint,
                                                 std::span<const std::uint8_t> key,
                                                 std::shared_ptr<EndpointResolver> resolver = nullptr);

} // namespace kirvo
