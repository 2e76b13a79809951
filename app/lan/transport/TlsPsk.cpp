/*
 * Builds the OpenSSL context shared by the LAN connections of one pairing key, and checks
 * afterwards what a session really negotiated. The key is copied into a slot attached to the
 * context, where the two pre-shared-key callbacks find it during a handshake: the host's compares
 * the offered identity, the receiver's supplies it. Both callbacks are installed on the same
 * context, and newSession() decides which end a session plays.
 */
#include "lan/transport/TlsPsk.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace kirvo {
namespace {

using Key = std::array<unsigned char, TlsPsk::keyBytes>;

void freeKey(void*, void* key, CRYPTO_EX_DATA*, int, long, void*) {
    if (!key) return;
    // Wipes the key before its memory is returned; a plain memset just before a delete could be
    // optimised away.
    OPENSSL_cleanse(key, sizeof(Key));
    delete static_cast<Key*>(key);
}

// The key rides on the context, so it lives exactly as long as the context and every session
// made from it.
int keyIndex() {
    // The slot number is reserved once per process, and the static makes concurrent first calls
    // agree on it.
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, freeKey);
    return index;
}

const Key* keyOf(SSL* ssl) {
    return static_cast<const Key*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), keyIndex()));
}

unsigned int hostKey(SSL* ssl, const char* offered, unsigned char* psk, unsigned int maxPskBytes) {
    const Key* key = keyOf(ssl);
    // Returning 0 means no key, which makes the handshake fail. The size test keeps the copy below
    // within OpenSSL's buffer.
    if (!key || !offered || std::string_view(offered) != TlsPsk::identity || maxPskBytes < key->size()) return 0;
    std::copy(key->begin(), key->end(), psk);
    return static_cast<unsigned int>(key->size());
}

unsigned int receiverKey(SSL* ssl, const char* /*hint*/, char* identity, unsigned int maxIdentityBytes,
                         unsigned char* psk, unsigned int maxPskBytes) {
    const Key* key = keyOf(ssl);
    // The identity goes out NUL-terminated.
    if (!key || maxIdentityBytes <= TlsPsk::identity.size() || maxPskBytes < key->size()) return 0;
    std::memcpy(identity, TlsPsk::identity.data(), TlsPsk::identity.size());
    // The identity has 22 characters and this byte is the 23rd, so the check above refuses a limit
    // equal to the length.
    identity[TlsPsk::identity.size()] = '\0';
    std::copy(key->begin(), key->end(), psk);
    return static_cast<unsigned int>(key->size());
}

bool configure(SSL_CTX* ctx) {
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) return false;
    if (SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION) != 1) return false;
    // With an identical lowest and highest version, this list alone decides the suite; it does not
    // govern TLS 1.3.
    if (SSL_CTX_set_cipher_list(ctx, TlsPsk::cipherName) != 1) return false;
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION |
                                 SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    // Large replies go out in pieces as the socket drains.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_psk_server_callback(ctx, hostKey);
    SSL_CTX_set_psk_client_callback(ctx, receiverKey);
    return true;
}

} // namespace

std::optional<TlsPsk> TlsPsk::parameters(std::span<const std::uint8_t> key) {
    if (key.size() != keyBytes || keyIndex() < 0) return std::nullopt;
    std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_method()), SSL_CTX_free);
    if (!ctx || !configure(ctx.get())) return std::nullopt;
    auto* stored = new (std::nothrow) Key;
    if (!stored) return std::nullopt;
    std::copy(key.begin(), key.end(), stored->begin());
    if (SSL_CTX_set_ex_data(ctx.get(), keyIndex(), stored) != 1) {
        // On success the context owns the key and releases it through freeKey; after a failure it
        // does not, so the key is wiped and freed here.
        freeKey(nullptr, stored, nullptr, 0, 0, nullptr);
        return std::nullopt;
    }
    return TlsPsk(std::move(ctx));
}

SSL* TlsPsk::newSession(bool host) const {
    // The session takes its own reference to the context, so it may outlive this object.
    SSL* ssl = SSL_new(context_.get());
    if (!ssl) return nullptr;
    if (host) {
        SSL_set_accept_state(ssl);
    } else {
        SSL_set_connect_state(ssl);
    }
    return ssl;
}

bool authenticated(const SSL* session) {
    // Version and suite count only once the handshake is finished, so an earlier call answers
    // false.
    if (!session || !SSL_is_init_finished(session)) return false;
    const SSL_CIPHER* cipher = SSL_get_current_cipher(session);
    return SSL_version(session) == TlsPsk::protocolVersion && cipher &&
           SSL_CIPHER_get_protocol_id(cipher) == TlsPsk::cipherId;
}

} // namespace kirvo
