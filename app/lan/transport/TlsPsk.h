#pragma once

// The security parameters of every LAN connection: TLS 1.2 only, the one pre-shared-key suite
// TLS_PSK_WITH_AES_128_GCM_SHA256 (0x00A8), the 32-byte pairing key as the pre-shared key under a
// fixed identity, no identity hint, no certificates, no session tickets or cache, no
// renegotiation, no compression. Possession of the key is the only proof of identity. One value
// serves both ends: the host's accepted connections and the receiver's outgoing one.

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace kirvo {

class TlsPsk {
public:
    static constexpr std::size_t keyBytes = 32;
    /// The pre-shared-key identity both ends use; the host refuses any other.
    static constexpr std::string_view identity = "foxuj-ychcl-giiqtsr-f4";
    /// The only suite offered and accepted, in OpenSSL's name and as its protocol id.
    static constexpr const char* cipherName = "PSK-AES128-GCM-SHA256";
    static constexpr std::uint16_t cipherId = 0x00A8;
    /// TLS 1.2 as both the lowest and the highest version.
    static constexpr int protocolVersion = 0x0303;

    /// The parameters for `key`; nothing when the key is not exactly 32 bytes or OpenSSL cannot
    /// make the context.
    static std::optional<TlsPsk> parameters(std::span<const std::uint8_t> key);

    /// A fresh TLS state for one connection, as the host (server) or the receiver (client) end;
    /// null when OpenSSL cannot make one. The state keeps the context and its key alive.
    SSL* newSession(bool host) const;

private:
    explicit TlsPsk(std::shared_ptr<SSL_CTX> context) : context_(std::move(context)) {}
    std::shared_ptr<SSL_CTX> context_;
};

/// True only when the session finished its handshake with TLS 1.2 and suite 0x00A8.
bool authenticated(const SSL* session);

} // namespace kirvo
