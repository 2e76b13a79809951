/*
 * Carries frames over a stream socket in both directions. Senders on different threads take turns
 * under one mutex, while a single reader feeds received bytes to a decoder and passes finished
 * frames on. Both sides share the closed_ flag, and a failure on either ends the link for both.
 */
#include "link/FrameLink.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <sys/socket.h>
#include <sys/uio.h>

namespace kirvo::webview {

bool FrameLink::send(FrameKind kind, std::uint64_t id, std::string_view name, std::string_view body) {
    // The header and name are copied; the body goes out from where it lies (resources are MBs).
    std::vector<std::uint8_t> head;
    if (!appendFrameHead(head, kind, id, name, body.size())) return false;
    std::array<iovec, 2> parts{iovec{head.data(), head.size()}, iovec{const_cast<char*>(body.data()), body.size()}};
    // Held until the whole frame is out: sendmsg may take only part of it, and another thread's
    // bytes in between would corrupt the stream.
    const std::lock_guard lock(sendMutex_);
    std::size_t part = 0;
    while (part < parts.size()) {
        // An empty body must be skipped, since sending zero bytes returns 0, which below counts as
        // a broken link.
        if (parts[part].iov_len == 0) {
            ++part;
            continue;
        }
        if (!open()) return false;
        msghdr message{};
        message.msg_iov = parts.data() + part;
        message.msg_iovlen = parts.size() - part;
        // MSG_NOSIGNAL turns a vanished peer into an error return; otherwise SIGPIPE could end the
        // whole process.
        const ssize_t n = ::sendmsg(fd_.get(), &message, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            shutdown();
            return false;
        }
        auto sent = static_cast<std::size_t>(n);
        // Steps past what was sent: with a 30-byte head, a 100-byte body and 50 sent, the head is
        // finished and 20 bytes come off the body, leaving 80.
        while (sent > 0) {
            const std::size_t step = std::min(sent, parts[part].iov_len);
            parts[part].iov_base = static_cast<char*>(parts[part].iov_base) + step;
            parts[part].iov_len -= step;
            sent -= step;
            if (parts[part].iov_len == 0) ++part;
        }
    }
    return true;
}

void FrameLink::readLoop(const std::function<void(Frame&&)>& onFrame) {
    // Lives across reads, because one recv may end mid-frame or bring several frames.
    FrameDecoder decoder;
    std::array<std::uint8_t, 64 * 1024> chunk{};
    while (open()) {
        const ssize_t n = ::recv(fd_.get(), chunk.data(), chunk.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        decoder.feed(std::span(chunk.data(), static_cast<std::size_t>(n)));
        Frame frame;
        FrameDecoder::Status status;
        while ((status = decoder.next(frame)) == FrameDecoder::Status::frame) onFrame(std::move(frame));
        if (status == FrameDecoder::Status::malformed) break;
    }
    shutdown();
}

void FrameLink::shutdown() noexcept {
    // Only the first caller reaches the socket. It takes no lock, so it can wake a send or recv
    // that is blocked, and the descriptor stays open for them.
    if (!closed_.exchange(true, std::memory_order_acq_rel)) ::shutdown(fd_.get(), SHUT_RDWR);
}

} // namespace kirvo::webview
