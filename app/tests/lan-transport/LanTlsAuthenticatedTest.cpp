// The negotiation check on sessions our own contexts could never agree to: two foreign OpenSSL
// ends over a memory pair, set to the version and suite of each case.

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <cstring>

#include "lan/transport/TlsPsk.h"

namespace kirvo {
namespace {

// The bytes not listed are zero. Both callbacks copy this one array, so the two ends always agree
// on the key.
const unsigned char kKey[TlsPsk::keyBytes] = {1, 2, 3};

unsigned int serverPsk(SSL*, const char*, unsigned char* psk, unsigned int) {
    std::memcpy(psk, kKey, sizeof kKey);
    // The return value is the key length; 0 would tell OpenSSL that there is no key.
    return sizeof kKey;
}

unsigned int clientPsk(SSL*, const char*, char* identity, unsigned int, unsigned char* psk, unsigned int) {
    std::strcpy(identity, "i");
    std::memcpy(psk, kKey, sizeof kKey);
    return sizeof kKey;
}

struct Session {
    SSL_CTX* server = nullptr;
    SSL_CTX* client = nullptr;
    SSL* accepting = nullptr;
    SSL* connecting = nullptr;
    // Freeing null is a no-op, so a session that was only partly filled cleans up too.
    ~Session() {
        SSL_free(accepting);
        SSL_free(connecting);
        SSL_CTX_free(server);
        SSL_CTX_free(client);
    }
};

// Runs the handshake between two ends of `version` offering `cipher` (TLS 1.2) ; true when both
// finished.
bool handshake(Session& s, int version, const char* cipher) {
    s.server = SSL_CTX_new(TLS_server_method());
    s.client = SSL_CTX_new(TLS_client_method());
    for (SSL_CTX* ctx : {s.server, s.client}) {
        // Equal bounds pin the version: the ends settle on exactly this one or the handshake
        // fails.
        SSL_CTX_set_min_proto_version(ctx, version);
        SSL_CTX_set_max_proto_version(ctx, version);
        // This list governs suites up to TLS 1.2 only, so the null cipher of the TLS 1.3 case is
        // never passed on.
        if (version == TLS1_2_VERSION) SSL_CTX_set_cipher_list(ctx, cipher);
    }
    SSL_CTX_set_psk_server_callback(s.server, serverPsk);
    SSL_CTX_set_psk_client_callback(s.client, clientPsk);
    s.accepting = SSL_new(s.server);
    s.connecting = SSL_new(s.client);
    BIO* a = nullptr;
    BIO* b = nullptr;
    BIO_new_bio_pair(&a, 0, &b, 0);
    // One BIO serves both directions; SSL_set_bio takes over the reference, so SSL_free releases
    // it.
    SSL_set_bio(s.accepting, a, a);
    SSL_set_bio(s.connecting, b, b);
    SSL_set_accept_state(s.accepting);
    SSL_set_connect_state(s.connecting);
    // Each call runs until it needs bytes from the other end, so the ends take turns. A finished
    // end keeps returning 1, which lets the slower one catch up; 20 rounds bound a handshake that
    // cannot finish.
    for (int round = 0; round < 20; ++round) {
        const int server = SSL_do_handshake(s.accepting);
        const int client = SSL_do_handshake(s.connecting);
        if (server == 1 && client == 1) return true;
    }
    return false;
}

TEST(LanTlsAuthenticated, HoldsOnlyForTls12WithTheOneSuite) {
    struct Case {
        const char* name;
        int version;
        const char* cipher;
        bool authenticated;
    };
    const Case cases[] = {
        {"TLS 1.2, PSK-AES128-GCM-SHA256", TLS1_2_VERSION, "PSK-AES128-GCM-SHA256", true},
        {"TLS 1.2, PSK-AES256-GCM-SHA384", TLS1_2_VERSION, "PSK-AES256-GCM-SHA384", false},
        {"TLS 1.2, PSK-CHACHA20-POLY1305", TLS1_2_VERSION, "PSK-CHACHA20-POLY1305", false},
        {"TLS 1.3", TLS1_3_VERSION, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session session;
        // The handshake has to succeed first, so a false below comes from what was negotiated and
        // not from an unfinished session.
        ASSERT_TRUE(handshake(session, c.version, c.cipher));
        EXPECT_EQ(authenticated(session.accepting), c.authenticated);
        EXPECT_EQ(authenticated(session.connecting), c.authenticated);
    }
}

TEST(LanTlsAuthenticated, FailsBeforeTheHandshakeAndWithoutASession) {
    Session session;
    session.client = SSL_CTX_new(TLS_client_method());
    session.connecting = SSL_new(session.client);
    EXPECT_FALSE(authenticated(session.connecting));
    EXPECT_FALSE(authenticated(nullptr));
}

} // namespace
} // namespace kirvo
