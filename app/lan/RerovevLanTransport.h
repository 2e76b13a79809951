#pragma once

// The wire layer both ends of LAN room sharing agree on, in one place: the TLS parameters and the
// frames (a 4-byte big-endian length, then the payload) with their limits (both kept by the
// transport library, whose connections carry them), the advertised service name and its parser,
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

    /// True for 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16 and 169.254.0.0/16.
    static bool localIPv4(std::array<std::uint8_t, 4> address) noexcept;
};

/// Reads the frames of one direction from a byte stream, one frame at a time. A length of 0 or
/// above the limit ends the reader in `failed`, after which it takes nothing more; input short of
/// a whole frame waits for more.
class LanFrameReader {
public:
    enum class Status { reading, complete, failed };

    explicit LanFrameReader(std::size_t limit) : limit_(limit) {}

    /// Takes bytes up to the end of the current frame; returns how many it took (never past the
    /// frame, so the caller keeps what follows).
    std::size_t feed(std::span<const std::uint8_t> bytes);
    Status status() const noexcept { return status_; }
    /// Bytes still missing from the current frame (the length field first): a reader of a stream
    /// asks for exactly this many, so nothing of a following frame is consumed.
    std::size_t wanted() const noexcept;
    /// The payload of a complete frame; the reader then starts on the next frame.
    std::vector<std::uint8_t> take();

private:
    std::size_t limit_;
    Status status_ = Status::reading;
    std::array<std::uint8_t, RerovevLanTransport::frameHeaderBytes> header_{};
    std::size_t headerHave_ = 0;
    std::size_t length_ = 0;
    std::vector<std::uint8_t> payload_;
};

} // namespace kirvo
