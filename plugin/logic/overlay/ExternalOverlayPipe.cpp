/*
 * Sends one newline-terminated line at a time over a socket and keeps the unsent rest between
 * calls. adopt supplies the socket, enqueue stores the line, and flush is repeated until it
 * returns true; while a line is pending, enqueue refuses another. close resets socket, line and
 * offset together, so the rest of a line never reaches a new connection.
 */
#include "logic/overlay/ExternalOverlayPipe.h"

#include "wire-rules/OverlayLimits.h"

#include <cerrno>
#include <sys/socket.h>

namespace kirvo {

namespace {

bool transient(int error) noexcept {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

} // namespace

void ExternalOverlayPipe::adopt(platform::UniqueFd fd) {
    close();
    fd_ = std::move(fd);
}

bool ExternalOverlayPipe::enqueue(const std::string& line) {
    if (!connected() || hasPendingLine() || line.empty() || line.size() > overlay::kMaximumLineBytes ||
        line.find('\n') != std::string::npos)
        return false;
    line_.reserve(line.size() + 1);
    line_ = line;
    line_ += '\n';
    written_ = 0;
    return true;
}

bool ExternalOverlayPipe::flush() {
    if (!connected()) return false;
    // A partial write moves written_ on: 300 of 500 bytes sent leaves 200 for the next send. With
    // no line pending the loop is skipped and the result is true.
    while (written_ < line_.size()) {
        const ssize_t n =
            ::send(fd_.get(), line_.data() + written_, line_.size() - written_, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            written_ += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && transient(errno)) return false;
        close();
        return false;
    }
    line_.clear();
    written_ = 0;
    return true;
}

void ExternalOverlayPipe::drainStatus() {
    if (!connected()) return;
    char bytes[32];
    // At most 32 bytes leave the socket per call; a result of 0 means the peer closed its end.
    const ssize_t n = ::recv(fd_.get(), bytes, sizeof bytes, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && !transient(errno))) close();
}

void ExternalOverlayPipe::close() noexcept {
    fd_.reset();
    line_.clear();
    written_ = 0;
}

} // namespace kirvo
