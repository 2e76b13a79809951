#include "link/FrameLink.h"

#include <array>
#include <cerrno>
#include <sys/socket.h>

namespace kirvo::webview {

bool FrameLink::send(FrameKind kind, std::uint64_t id, std::string_view name, std::string_view body) {
    std::vector<std::uint8_t> bytes;
    if (!appendFrame(bytes, kind, id, name, body)) return false;
    const std::lock_guard lock(sendMutex_);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        if (!open()) return false;
        const ssize_t n = ::send(fd_.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            shutdown();
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

void FrameLink::readLoop(const std::function<void(Frame&&)>& onFrame) {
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
    if (!closed_.exchange(true, std::memory_order_acq_rel)) ::shutdown(fd_.get(), SHUT_RDWR);
}

} // namespace kirvo::webview
