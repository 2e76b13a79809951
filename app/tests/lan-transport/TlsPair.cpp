/*
 * Builds a loopback TCP pair, gives the accepted socket to our host end, and leaves the other for
 * either our receiver or a plain OpenSSL client. Everything then moves inside driveUntil, which
 * polls and pumps our ends, steps the foreign handshake and tests the caller's condition. The
 * foreign read and write do their SSL calls within that condition, so the host keeps moving while
 * they wait. A test picks one connect method after construction, since both use the same peer
 * socket.
 */
#include "TlsPair.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <csignal>
#include <cstring>

#include "WaitUntil.h"
#include "lan/transport/platform/TcpSockets.h"

namespace kirvo::test {
namespace {

namespace net = lan::platform;

const ForeignClient* foreignSettings = nullptr; // the one client of the running case

unsigned int foreignPsk(SSL*, const char*, char* identity, unsigned int maxIdentity, unsigned char* psk,
                        unsigned int maxPsk) {
    const ForeignClient& c = *foreignSettings;
    // The identity needs room for its terminator, hence >=, while the key may fill its buffer
    // exactly. Returning 0 reports that there is no key, which fails the handshake.
    if (c.identity.size() >= maxIdentity || c.key.size() > maxPsk) return 0;
    std::memcpy(identity, c.identity.c_str(), c.identity.size() + 1);
    std::memcpy(psk, c.key.data(), c.key.size());
    return static_cast<unsigned int>(c.key.size());
}

} // namespace

Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

Bytes keyOf(std::uint8_t fill) {
    return Bytes(TlsPsk::keyBytes, fill);
}

TlsPair::TlsPair(const Bytes& hostKey) {
    // The foreign client writes through OpenSSL's own socket calls.
    std::signal(SIGPIPE, SIG_IGN);
    // The result is dereferenced unchecked, so the key must have the length that keyOf produces.
    hostParameters_ = std::make_unique<TlsPsk>(*TlsPsk::parameters(hostKey));
    net::Ipv4Endpoint bound;
    // Port 0 lets the system choose a free port, and bound carries the choice to the connect
    // below.
    auto listener = net::listenTcp({0x7f000001, 0}, 4, bound);
    EXPECT_TRUE(listener.valid());
    peerSocket_ = net::connectTcp(bound);
    EXPECT_TRUE(peerSocket_.valid());
    platform::UniqueFd accepted;
    // The connection may not be in the accept queue yet, so accepting is retried.
    EXPECT_TRUE(waitUntil([&] {
        accepted = net::acceptTcp(listener.get());
        return accepted.valid();
    }));
    host = TlsConnection::host(*hostParameters_, std::move(accepted));
    EXPECT_TRUE(host);
    host->start([this](TlsConnection::State s) { hostState = s; });
}

TlsPair::~TlsPair() {
    SSL_free(foreign_);
    SSL_CTX_free(foreignContext_);
    foreignSettings = nullptr;
}

void TlsPair::connectReceiver(const Bytes& key) {
    receiverParameters_ = std::make_unique<TlsPsk>(*TlsPsk::parameters(key));
    // The socket moves into the receiver, so no foreign client can be connected on this pair
    // afterwards.
    receiver = TlsConnection::receiver(*receiverParameters_, std::move(peerSocket_));
    ASSERT_TRUE(receiver);
    receiver->start([this](TlsConnection::State s) { receiverState = s; });
}

void TlsPair::connectForeign(const ForeignClient& client) {
    foreignSettings = &client;
    foreignContext_ = SSL_CTX_new(TLS_client_method());
    ASSERT_TRUE(foreignContext_);
    SSL_CTX_set_min_proto_version(foreignContext_, client.minVersion);
    SSL_CTX_set_max_proto_version(foreignContext_, client.maxVersion);
    // OpenSSL configures TLS 1.3 suites through a separate call; the cipher list has no effect on
    // them.
    if (client.maxVersion >= TLS1_3_VERSION) {
        SSL_CTX_set_ciphersuites(foreignContext_, "TLS_AES_128_GCM_SHA256");
    } else {
        ASSERT_EQ(SSL_CTX_set_cipher_list(foreignContext_, client.cipherList.c_str()), 1);
    }
    SSL_CTX_set_psk_client_callback(foreignContext_, foreignPsk);
    foreign_ = SSL_new(foreignContext_);
    // SSL_set_fd does not take ownership: peerSocket_ still closes the descriptor, after the
    // destructor body has freed the SSL object.
    SSL_set_fd(foreign_, peerSocket_.get());
    SSL_set_connect_state(foreign_);
}

void TlsPair::pumpForeign() {
    if (!foreign_ || foreignHandshake != 0) return;
    // SSL_get_error also looks at the thread's error queue, and all ends share this thread. A
    // leftover entry could turn a plain wait for bytes into a failure.
    ERR_clear_error();
    const int rc = SSL_do_handshake(foreign_);
    if (rc == 1) {
        foreignHandshake = 1;
    } else {
        const int error = SSL_get_error(foreign_, rc);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) foreignHandshake = -1;
    }
}

bool TlsPair::driveUntil(const std::function<bool()>& done) {
    return waitUntil([&] {
        if (done()) return true;
        std::vector<pollfd> waits;
        std::vector<TlsConnection*> ends;
        for (TlsConnection* end : {host.get(), receiver.get()}) {
            if (!end) continue;
            const auto want = end->interest();
            waits.push_back({end->fd(), static_cast<short>((want.read ? POLLIN : 0) | (want.write ? POLLOUT : 0)), 0});
            ends.push_back(end);
        }
        ::poll(waits.data(), waits.size(), 5);
        // Our ends are pumped whatever poll reported. The foreign socket is not in the poll set,
        // so the 5 ms timeout is what keeps its handshake moving.
        for (TlsConnection* end : ends) end->pump();
        pumpForeign();
        return done();
    });
}

bool TlsPair::settled() const {
    const auto over = [](TlsConnection::State s) {
        return s != TlsConnection::State::connecting && s != TlsConnection::State::handshaking;
    };
    return over(hostState) && (receiver ? over(receiverState) : foreignHandshake != 0);
}

bool TlsPair::foreignWrite(std::span<const std::uint8_t> bytes) {
    std::size_t written = 0;
    return driveUntil([&] {
        // This check comes before the write, so an empty span succeeds without calling
        // SSL_write_ex.
        if (written == bytes.size()) return true;
        std::size_t n = 0;
        // After a write that has to wait, written is unchanged, so the retry passes the same
        // pointer and length, as OpenSSL expects.
        if (SSL_write_ex(foreign_, bytes.data() + written, bytes.size() - written, &n) == 1) written += n;
        return written == bytes.size();
    });
}

Bytes TlsPair::foreignRead(std::size_t n) {
    Bytes got;
    bool ended = false;
    driveUntil([&] {
        if (got.size() >= n || ended) return true;
        while (got.size() < n) {
            std::uint8_t buffer[16384];
            std::size_t read = 0;
            ERR_clear_error();
            // Asking for no more than is still missing leaves later bytes in the stream for the
            // next read.
            const int rc = SSL_read_ex(foreign_, buffer, std::min(sizeof buffer, n - got.size()), &read);
            if (rc != 1) {
                const int error = SSL_get_error(foreign_, rc);
                ended = error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE;
                break;
            }
            got.insert(got.end(), buffer, buffer + read);
        }
        return got.size() >= n || ended;
    });
    // The result is shorter than n if the stream ended or the wait ran out, so callers check its
    // size or content.
    return got;
}

void TlsPair::foreignClose() {
    ::shutdown(peerSocket_.get(), SHUT_RDWR);
}

} // namespace kirvo::test
