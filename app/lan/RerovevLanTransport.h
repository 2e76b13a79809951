#pragma once

// The wire layer both ends of LAN room sharing agree on, in one place: the TLS parameters and the
// frames (a 4-byte big-endian length, then the payload) with their limits and reader (all kept by
// the transport library, whose connections carry them), the advertised service name and its parser,
// and the test for private IPv4 addresses. No state and no sockets.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lan/transport/LanFrames.h"
#include "lan/transport/TlsPsk.h"

namespace kirvo {

class RerovevLanTransport {
public:
    RerovevLanTransport() = delete;

    /// Service type of a shared room.
    static constexpr std::string_view serviceType = "_kirvo-meter._tcp";
    /// Largest request payload: the host reads requests with it, the receiver sends no larger one.
    static constexpr std::size_t maxRequest = lan::maxRequestBytes;
    /// Largest reply or greeting payload.
    static constexpr std::size_t maxResponse = lan::maxResponseBytes;
    /// Largest greeting the receiver reads.
    static constexpr std::size_t maxGreeting = lan::maxGreetingBytes;
    /// TLS 1.2 only, with the one pre-shared-key suite; the key and its identity (TlsPsk).
    static constexpr int tlsVersion = TlsPsk::protocolVersion;
    static constexpr std::uint16_t cipher = TlsPsk::cipherId;
    static constexpr std::string_view pskIdentity = TlsPsk::identity;
    static constexpr std::size_t keyBytes = TlsPsk::keyBytes;
    /// Longest advertised service name, in UTF-8 bytes.
    static constexpr std::size_t serviceNameLimit = 63;
    static constexpr std::size_t frameHeaderBytes = lan::frameHeaderBytes;

    /// The frame of `payload`; nothing when it is empty or longer than `limit`.
    static std::optional<std::vector<std::uint8_t>> frame(std::span<const std::uint8_t> payload, std::size_t limit);
    static std::optional<std::vector<std::uint8_t>> frame(std::string_view payload, std::size_t limit);

    /// "KIRVO-", the fingerprint, a space and the host label (trimmed, without clusters holding a
    /// control or format character), cut at whole characters to serviceNameLimit bytes.
    static std::string serviceName(std::string_view hostLabel, std::string_view fingerprint);

    /// What a receiver reads back from a service name.
    struct ServiceIdentity {
        std::string fingerprint; ///< 24 lower-case hexadecimal digits
        std::string label;       ///< "KIRVO Meter" or "KIRVO Meter · " and the host label
        bool operator==(const ServiceIdentity&) const = default;
    };
    /// The identity of a name built by serviceName; nothing for any other text.
    static std::optional<ServiceIdentity> serviceIdentity(std::string_view name);

    /// The fingerprint of a room's pairing key (and of any other bytes): the first 12 bytes of
    /// their SHA-256 as 24 lower-case hexadecimal digits.
    static std::string roomFingerprint(std::span<const std::uint8_t> bytes);

    /// True for 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16 and 169.254.0.0/16.
    static bool localIPv4(std::array<std::uint8_t, 4> address) noexcept;
};

} // namespace kirvo
