#pragma once

// Two real ends of a LAN connection over 127.0.0.1 for the transport tests: our host end, and
// either our receiver end or a foreign OpenSSL client whose version, suite, identity and key the
// test picks (the cases our own receiver can never produce). One thread drives both: the loop
// pumps every end that has work until the test's condition holds.

#include <openssl/ssl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lan/transport/TlsConnection.h"
#include "lan/transport/TlsPsk.h"
#include "unix/UniqueFd.h"

namespace kirvo::test {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(std::string_view text);
/// 32 key bytes, all equal to `fill`.
Bytes keyOf(std::uint8_t fill);

/// How the foreign client sets itself up.
struct ForeignClient {
    int minVersion = TLS1_2_VERSION;
    int maxVersion = TLS1_2_VERSION;
    std::string cipherList = TlsPsk::cipherName;
    std::string identity = std::string(TlsPsk::identity);
    Bytes key = keyOf(7);
};

class TlsPair {
public:
    /// A connected TCP pair: our host end over `hostKey`, and nothing yet on the other side.
    explicit TlsPair(const Bytes& hostKey);
    ~TlsPair();

    /// Our receiver end over `key` on the other socket.
    void connectReceiver(const Bytes& key);
    /// A foreign client on the other socket.
    void connectForeign(const ForeignClient& client);

    /// Pumps both ends (and the foreign handshake) until `done` or the hang bound; the result
    /// is `done`'s last answer.
    bool driveUntil(const std::function<bool()>& done);

    /// Both ends are past their handshake, either way.
    bool settled() const;

    /// The foreign client's bytes: written whole, read until `n` arrived or the stream ended.
    bool foreignWrite(std::span<const std::uint8_t> bytes);
    Bytes foreignRead(std::size_t n);
    /// The foreign client ends its TCP stream without a TLS close.
    void foreignClose();

    std::shared_ptr<TlsConnection> host;
    std::shared_ptr<TlsConnection> receiver;
    TlsConnection::State hostState = TlsConnection::State::handshaking;
    TlsConnection::State receiverState = TlsConnection::State::connecting;
    /// 1 once the foreign handshake finished, -1 once it failed, 0 while it runs.
    int foreignHandshake = 0;

private:
    void pumpForeign();

    platform::UniqueFd peerSocket_;
    SSL_CTX* foreignContext_ = nullptr;
    SSL* foreign_ = nullptr;
    std::unique_ptr<TlsPsk> hostParameters_;
    std::unique_ptr<TlsPsk> receiverParameters_;
};

} // namespace kirvo::test
