#pragma once

// One LAN connection: a non-blocking TCP socket carrying TLS on the parameters of TlsPsk, and the
// frames of LanFrames.h on top. The owner's event loop drives it: it waits on fd() for what
// interest() asks, then calls pump(); pump() also follows every start(), send(), receive() and
// cancel() made outside a completion. Completions and state reports run inside pump() on the
// owner's thread; they may start the next send or receive, and may drop the owner's reference
// (pump() keeps the connection alive until it returns). Nothing here blocks or logs, and the
// socket stays open until the connection is destroyed, so the loop can deregister it first.
//
// At most one send and one receive are outstanding at a time; the caller chains the next from
// the completion of the previous one.

#include <openssl/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "lan/transport/LanFrames.h"
#include "lan/transport/TlsPsk.h"
#include "unix/UniqueFd.h"

namespace kirvo {

class TlsConnection : public std::enable_shared_from_this<TlsConnection> {
public:
    enum class State {
        connecting,  ///< the receiver's TCP connection is not established yet
        handshaking, ///< TLS in progress
        ready,       ///< handshake done and authenticated: frames may flow
        failed,      ///< refused handshake, failed check, transport error or the peer's end
        cancelled,   ///< cancel() was called
    };
    struct Interest {
        bool read = false;
        bool write = false;
    };
    using StateHandler = std::function<void(State)>;
    using SendDone = std::function<void(bool)>;
    using ReceiveDone = std::function<void(std::optional<std::vector<std::uint8_t>>)>;

    /// The host end of an accepted socket, or the receiver end of a started connect. Null when
    /// the socket is invalid or OpenSSL cannot make the session.
    static std::shared_ptr<TlsConnection> host(const TlsPsk& parameters, platform::UniqueFd socket);
    static std::shared_ptr<TlsConnection> receiver(const TlsPsk& parameters, platform::UniqueFd socket);

    ~TlsConnection();
    TlsConnection(const TlsConnection&) = delete;
    TlsConnection& operator=(const TlsConnection&) = delete;

    /// Starts the handshake (once; later calls do nothing). `onState` hears ready once the
    /// handshake is done and `authenticated` holds, and failed when the connection ends without
    /// cancel(): a refused handshake (wrong key, identity, version or suite), a session that is
    /// not authenticated (the connection never becomes ready), a transport error or the peer's
    /// end.
    void start(StateHandler onState);
    void pump();
    Interest interest() const;
    int fd() const noexcept { return socket_.get(); }
    State state() const noexcept { return state_; }
    /// True once the handshake negotiated TLS 1.2 with suite 0x00A8.
    bool authenticated() const;

    /// Sends `payload` as one frame. done(false) at once, with nothing sent, when the payload is
    /// empty or longer than `limit`, the connection is not ready or a send is outstanding; else
    /// done(true) once every byte of the frame is handed to the system, done(false) if the
    /// connection fails first.
    void send(std::span<const std::uint8_t> payload, std::size_t limit, SendDone done);
    /// Reads one frame. done(none) at once when the connection is not ready or a receive is
    /// outstanding; done(none) when the announced length is 0 or above `limit` (nothing more is
    /// read; the caller closes), when the stream ends or fails before the whole frame is in;
    /// else done(payload).
    void receive(std::size_t limit, ReceiveDone done);
    /// Ends the connection: the socket is shut down, outstanding operations complete (false,
    /// none) before this returns, and no state is reported.
    void cancel();

private:
    struct Outgoing {
        std::vector<std::uint8_t> frame;
        std::size_t written = 0;
        SendDone done;
    };
    struct Incoming {
        LanFrameReader reader;
        ReceiveDone done;
    };
    /// One TLS record's worth of plaintext.
    static constexpr std::size_t readChunkBytes = 16 * 1024;
    struct SslFree {
        void operator()(SSL* ssl) const noexcept;
    };

    enum class Flush { idle, moved, broken };

    TlsConnection(platform::UniqueFd socket, std::unique_ptr<SSL, SslFree> ssl, BIO* input, BIO* output, State initial);
    static std::shared_ptr<TlsConnection> make(const TlsPsk& parameters, platform::UniqueFd socket, bool host);

    bool live() const noexcept { return state_ != State::failed && state_ != State::cancelled; }
    bool stepConnect();
    bool stepHandshake();
    bool stepSend();
    bool stepReceive();
    bool flushOutput();
    /// Moves OpenSSL's bytes to the socket as far as it takes them; changes no state.
    Flush writeOutput();
    bool readInput();
    /// Files the result of a failed SSL call: a wish for more input, or the end of the connection.
    void sslFailed(int rc);
    void fail();
    void finishSend(bool ok);
    void finishReceive(std::optional<std::vector<std::uint8_t>> payload);
    void report(State state);

    platform::UniqueFd socket_;
    std::unique_ptr<SSL, SslFree> ssl_;
    BIO* input_ = nullptr;  // network bytes for OpenSSL (owned by ssl_)
    BIO* output_ = nullptr; // OpenSSL's bytes for the network (owned by ssl_)
    State state_;
    bool started_ = false;
    bool pumping_ = false;
    bool needInput_ = false;  // the last TLS call waits for network bytes
    bool inputEnded_ = false; // the peer ended the TCP stream
    bool outputBlocked_ = false;
    std::vector<std::uint8_t> wire_; // taken from output_, not yet sent
    std::size_t wireSent_ = 0;
    StateHandler onState_;
    std::optional<Outgoing> outgoing_;
    std::optional<Incoming> incoming_;
    std::array<std::uint8_t, readChunkBytes> chunk_{}; // read, then handed to the frame reader
};

} // namespace kirvo
