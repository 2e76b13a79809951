/*
 * Wires the share to the system's interfaces, leases, TLS acceptors and Avahi. The queues are held
 * by reference and must outlive the share. An advertiser is chosen per start, from the interface
 * that carries the shared address.
 */
#include "lan/share/platform/SystemLanShare.h"

#include "lan/RerovevLanTransport.h"
#include "lan/host/HostLabel.h"
#include "lan/host/ShareInterfaces.h"
#include "lan/host/platform/AvahiPublisher.h"
#include "lan/platform/TlsLan.h"
#include "lan/share/QueuedRoomAdvertiser.h"
#include "lan/transport/platform/TcpSockets.h"

namespace kirvo {
namespace {

/// The index of the interface carrying `address`, or nothing.
std::optional<int> interfaceOf(const std::string& address) {
    for (const auto& entry : lan::systemInterfaceAddresses()) {
        if (!entry.ipv4 || entry.loopback) continue;
        const auto& b = *entry.ipv4;
        // The first byte goes highest: bytes 10, 0, 0, 5 give 0x0A000005.
        const std::uint32_t value = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                                    (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
        // Compared as text, so `address` matches only when spelled the way addressText writes it.
        if (lan::platform::addressText(value) == address) return lan::interfaceIndex(entry.name);
    }
    return std::nullopt;
}

} // namespace

std::shared_ptr<RerovevLanShare> makeSystemLanShare(SystemLanShareQueues queues, RerovevLanIdentityStore identityStore,
                                                    bool avahi) {
    RerovevLanShare::AdvertiserFactory advertiserFor;
    if (avahi) {
        advertiserFor = [&main = queues.main](const std::string& address) -> std::shared_ptr<Advertiser> {
            // A loopback share (the tool's tests) or an address of no interface is not
            // advertised: the record would name the machine's other addresses.
            const auto index = interfaceOf(address);
            if (!index) return nullptr;
            // The index is fixed now, but the publisher is made later, when the adapter first
            // advertises on the main queue.
            return std::make_shared<lan::QueuedRoomAdvertiser>(main, [index = *index] {
                return std::make_unique<lan::RoomAdvertiser>(lan::platform::avahiPublisher(nullptr), index);
            });
        };
    }
    // These values fill Services by position. Three of the queues can bind to the same reference
    // type, so a swapped pair could still compile. The empty braces leave the exchange unset,
    // which selects the room client's socket, and the limits keep their defaults.
    return RerovevLanShare::make({
        queues.main,
        queues.lookup,
        queues.lan,
        queues.requests,
        std::move(identityStore),
        lan::fileShareLeases(),
        [&loop = queues.lan](LanIpv4Endpoint at, std::span<const std::uint8_t> key) {
            return makeTlsAcceptor(loop, at, key);
        },
        std::move(advertiserFor),
        lan::systemHostLabel,
        [] { return lan::shareInterfaces(lan::systemInterfaceAddresses(), RerovevLanTransport::localIPv4); },
        {},
    });
}

} // namespace kirvo
