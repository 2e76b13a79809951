/*
 * Runs TLS over a non-blocking socket without letting OpenSSL touch the socket: ciphertext passes
 * through two memory buffers, and this code carries it between them and the network. The pump
 * repeats rounds of TLS work, flushing and reading until a round changes nothing, and interest()
 * then tells the owner what to wait for. Sends and receives are only queued by their calls and
 * advance inside the pump. Each ending goes through cancel() or fail(), which set the final state
 * before completing whatever is outstanding.
 */
#include "lan/transport/TlsConnection.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>

#include "lan/transport/platform/TcpSockets.h"

namespace kirvo {
namespace {

namespace net = lan::platform;

// One TLS record's worth of plaintext per write, and no more than this much ciphertext waiting
// for the socket: a 2 MB reply then costs a bounded buffer, not a second copy of itself.
constexpr std::size_t writeSliceBytes = 16 * 1024;
constexpr std::size_t outputBudgetBytes = 64 * 1024;
constexpr std::size_t readSliceBytes = 16 * 1024;

} // namespace

void TlsConnection::SslFree::operator()(SSL* ssl) const noexcept {
    SSL_free(ssl);
}

TlsConnection::TlsConnection(platform::UniqueFd socket, std::unique_ptr<SSL, SslFree> ssl, BIO* input, BIO* output,
                             State initial)
    : socket_(std::move(socket)), ssl_(std::move(ssl)), input_(input), output_(output), state_(initial) {}

TlsConnection::~TlsConnection() = default;

std::shared_ptr<TlsConnection> TlsConnection::make(const TlsPsk& parameters, platform::UniqueFd socket, bool host) {
    if (!socket.valid()) return nullptr;
    std::unique_ptr<SSL, SslFree> ssl(parameters.newSession(host));
    if (!ssl) return nullptr;
    // The socket is read and written here (MSG_NOSIGNAL, non-blocking); OpenSSL sees memory only.
    BIO* input = BIO_new(BIO_s_mem());
    BIO* output = BIO_new(BIO_s_mem());
    if (!input || !output) {
        // BIO_free accepts null, so this releases whichever of the two was made.
        BIO_free(input);
        BIO_free(output);
        return nullptr;
    }
    BIO_set_mem_eof_return(input, -1); // empty means "more to come" until the peer ends the stream
    // The session takes ownership of both buffers here, so the pointers kept in the connection are
    // borrowed and must not be freed.
    SSL_set_bio(ssl.get(), input, output);
    // An accepted socket is already connected, so only the receiver has a TCP connect to wait for.
    const State initial = host ? State::handshaking : State::connecting;
    return std::shared_ptr<TlsConnection>(new TlsConnection(std::move(socket), std::move(ssl), input, output, initial));
}

std::shared_ptr<TlsConnection> TlsConnection::host(const TlsPsk& parameters, platform::UniqueFd socket) {
    return make(parameters, std::move(socket), true);
}

std::shared_ptr<TlsConnection> TlsConnection::receiver(const TlsPsk& parameters, platform::UniqueFd socket) {
    return make(parameters, std::move(socket), false);
}

void TlsConnection::start(StateHandler onState) {
    if (started_) return;
    started_ = true;
    onState_ = std::move(onState);
}

bool TlsConnection::authenticated() const {
    return kirvo::authenticated(ssl_.get());
}

TlsConnection::Interest TlsConnection::interest() const {
    if (!started_ || !live()) return {};
    // A socket reports the outcome of a pending connect by becoming writable, so nothing else is
    // asked for yet.
    if (state_ == State::connecting) return {false, true};
    // Reading is asked for only after TLS ran out of bytes, and writing only after the socket
    // refused some. An idle socket is nearly always writable, so a standing wish to write would
    // keep the owner's loop spinning.
    return {needInput_ && !inputEnded_, outputBlocked_};
}

void TlsConnection::pump() {
    // A completion that calls pump() again returns here; the loop already running picks up the new
    // work in its next round.
    if (pumping_ || !started_) return;
    // A completion may drop the owner's last reference, and the members used after it must still
    // exist.
    const auto keep = shared_from_this();
    pumping_ = true;
    bool progress = true;
    while (progress && live()) {
        progress = false;
        if (state_ == State::connecting) {
            progress = stepConnect();
            continue;
        }
        if (state_ == State::handshaking) progress |= stepHandshake();
        if (state_ == State::ready) {
            progress |= stepSend();
            progress |= stepReceive();
        }
        // A step or a completion run by it may have ended the connection, and then the socket must
        // not be used for further traffic.
        if (!live()) break;
        progress |= flushOutput();
        progress |= readInput();
    }
    pumping_ = false;
}

bool TlsConnection::stepConnect() {
    switch (net::connectProgress(socket_.get())) {
    case net::ConnectProgress::connected:
        state_ = State::handshaking;
        return true;
    case net::ConnectProgress::pending:
        return false;
    case net::ConnectProgress::failed:
        fail();
        return false;
    }
    return false;
}

bool TlsConnection::stepHandshake() {
    // SSL_get_error also looks at the thread's error queue, so an old entry left there could make
    // a mere wait for input look like a fatal error. The same clearing precedes the read and write
    // calls.
    ERR_clear_error();
    const int rc = SSL_do_handshake(ssl_.get());
    if (rc != 1) {
        sslFailed(rc);
        return false;
    }
    if (!authenticated()) {
        fail();
        return false;
    }
    // Set before the report, because the handler may call send() or receive() straight away and
    // both refuse unless the state is ready.
    state_ = State::ready;
    report(State::ready);
    return true;
}

bool TlsConnection::stepSend() {
    if (!outgoing_) return false;
    Outgoing& out = *outgoing_;
    if (out.written < out.frame.size()) {
        // Counts ciphertext in both places it can wait: still inside OpenSSL's buffer, and taken
        // out but not yet accepted by the socket.
        const std::size_t waiting = BIO_ctrl_pending(output_) + (wire_.size() - wireSent_);
        // Tested before the slice is encrypted, so the total can pass the budget by one slice:
        // with 65,535 bytes waiting, up to 16,384 more bytes of plaintext are still encrypted.
        if (waiting >= outputBudgetBytes) return false;
        const std::size_t slice = std::min(writeSliceBytes, out.frame.size() - out.written);
        std::size_t written = 0;
        ERR_clear_error();
        const int rc = SSL_write_ex(ssl_.get(), out.frame.data() + out.written, slice, &written);
        if (rc != 1) {
            sslFailed(rc);
            return false;
        }
        // Partial writes are enabled on the context, so this advances by what was accepted, not by
        // the slice size.
        out.written += written;
        return true;
    }
    // Every byte is encrypted; the frame counts as sent once the system has all of it.
    if (BIO_ctrl_pending(output_) != 0 || wireSent_ < wire_.size()) return false;
    // The completion may queue the next frame; returning true gives the pump another round in
    // which to start it.
    finishSend(true);
    return true;
}

bool TlsConnection::stepReceive() {
    if (!incoming_) return false;
    LanFrameReader& reader = incoming_->reader;
    // Never more than the frame still needs: what follows it stays with OpenSSL.
    const std::size_t wanted = std::min(reader.wanted(), chunk_.size());
    std::size_t got = 0;
    ERR_clear_error();
    const int rc = SSL_read_ex(ssl_.get(), chunk_.data(), wanted, &got);
    if (rc != 1) {
        sslFailed(rc);
        return false;
    }
    reader.feed(std::span(chunk_.data(), got));
    if (reader.status() == LanFrameReader::Status::failed)
        finishReceive(std::nullopt);
    else if (reader.status() == LanFrameReader::Status::complete)
        finishReceive(reader.take());
    return true;
}

void TlsConnection::sslFailed(int rc) {
    const int error = SSL_get_error(ssl_.get(), rc);
    if (error == SSL_ERROR_WANT_READ && !inputEnded_) {
        // Not a failure: readInput() fetches bytes later in the same round, and the step that ran
        // dry is tried again if some arrive. Once the peer's stream has ended no more can come, so
        // the same wish then counts as the end.
        needInput_ = true;
        return;
    }
    // Everything else ends the connection: a refused or broken handshake, a record that does not
    // verify, the peer's close_notify or its end of the stream in the middle of the protocol.
    fail();
}

bool TlsConnection::flushOutput() {
    const Flush result = writeOutput();
    if (result == Flush::broken) {
        fail();
        return false;
    }
    return result == Flush::moved;
}

TlsConnection::Flush TlsConnection::writeOutput() {
    Flush result = Flush::idle;
    for (;;) {
        // OpenSSL's buffer is drained only after the previous batch has gone out completely, which
        // keeps the ciphertext in order.
        if (wireSent_ == wire_.size()) {
            wire_.clear();
            wireSent_ = 0;
            const std::size_t pending = BIO_ctrl_pending(output_);
            outputBlocked_ = false;
            if (pending == 0) return result;
            wire_.resize(pending);
            const int taken = BIO_read(output_, wire_.data(), static_cast<int>(pending));
            wire_.resize(taken > 0 ? static_cast<std::size_t>(taken) : 0);
            if (wire_.empty()) return result;
        }
        const auto sent = net::sendSome(socket_.get(), std::span(wire_).subspan(wireSent_));
        if (sent.status == net::IoStatus::wouldBlock) {
            // The unsent rest stays in wire_ with wireSent_ marking the position, and the next
            // call resumes there.
            outputBlocked_ = true;
            return result;
        }
        if (sent.status != net::IoStatus::progressed) {
            // The flush that fails leads to fail(), which calls this again; dropping the batch
            // keeps that second call from offering the same bytes.
            wire_.clear();
            wireSent_ = 0;
            return Flush::broken;
        }
        wireSent_ += sent.bytes;
        result = Flush::moved;
    }
}

bool TlsConnection::readInput() {
    // The socket is read only when TLS has asked, at most 16 KiB at a time, so data nobody has
    // requested stays in the system's buffers and slows the peer down.
    if (!needInput_ || inputEnded_) return false;
    std::array<std::uint8_t, readSliceBytes> buffer;
    const auto result = net::receiveSome(socket_.get(), buffer);
    switch (result.status) {
    case net::IoStatus::progressed:
        if (BIO_write(input_, buffer.data(), static_cast<int>(result.bytes)) != static_cast<int>(result.bytes)) {
            fail();
            return false;
        }
        needInput_ = false;
        return true;
    case net::IoStatus::wouldBlock:
        return false;
    case net::IoStatus::closed:
        // OpenSSL now sees the end: whatever waits for bytes fails on its next call.
        inputEnded_ = true;
        needInput_ = false;
        // With 0, an empty buffer reads as end of stream, no longer as a reason to retry.
        // Returning true makes the pump run the TLS steps again so they notice.
        BIO_set_mem_eof_return(input_, 0);
        return true;
    case net::IoStatus::failed:
        fail();
        return false;
    }
    return false;
}

void TlsConnection::send(std::span<const std::uint8_t> payload, std::size_t limit, SendDone done) {
    if (state_ != State::ready || outgoing_) {
        done(false);
        return;
    }
    auto frame = lan::encodeFrame(payload, limit);
    if (!frame) {
        done(false);
        return;
    }
    // Only queues the frame, which owns its own encoded copy; nothing is encrypted until the pump
    // runs.
    outgoing_.emplace(Outgoing{std::move(*frame), 0, std::move(done)});
}

void TlsConnection::receive(std::size_t limit, ReceiveDone done) {
    if (state_ != State::ready || incoming_) {
        done(std::nullopt);
        return;
    }
    incoming_.emplace(Incoming{LanFrameReader(limit), std::move(done)});
}

void TlsConnection::cancel() {
    if (!live()) return;
    // Set first, so a completion that calls send() or receive() is refused and a nested cancel()
    // returns at once.
    state_ = State::cancelled;
    ::shutdown(socket_.get(), SHUT_RDWR);
    // Keeps the object alive if the first completion drops the last reference. Locking the weak
    // pointer gives null where shared_from_this() would throw, as when no shared owner is left.
    const auto keep = weak_from_this().lock();
    finishSend(false);
    finishReceive(std::nullopt);
}

// Reached only from steps of the pump, whose own reference keeps the object alive through the
// completions and the report below.
void TlsConnection::fail() {
    if (!live()) return;
    state_ = State::failed;
    // An alert OpenSSL just wrote (a refused key or identity) still reaches the peer if the
    // socket takes it now.
    writeOutput();
    // The thread's error queue belongs to whoever uses OpenSSL next on it.
    ERR_clear_error();
    ::shutdown(socket_.get(), SHUT_RDWR);
    finishSend(false);
    finishReceive(std::nullopt);
    report(State::failed);
}

void TlsConnection::finishSend(bool ok) {
    if (!outgoing_) return;
    // The callback is moved out and the slot emptied before the call, because the callback may
    // queue the next send, which is refused while the slot is taken.
    SendDone done = std::move(outgoing_->done);
    outgoing_.reset();
    if (done) done(ok);
}

void TlsConnection::finishReceive(std::optional<std::vector<std::uint8_t>> payload) {
    if (!incoming_) return;
    // Same order as in finishSend(), so that the completion can start the next receive.
    ReceiveDone done = std::move(incoming_->done);
    incoming_.reset();
    if (done) done(std::move(payload));
}

void TlsConnection::report(State state) {
    if (onState_) onState_(state);
}

} // namespace kirvo
