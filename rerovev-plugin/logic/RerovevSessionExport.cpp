/*
 * Fetches a session image from the authority over a connection opened for this one request. The
 * reply line announces the length, which is checked before memory is reserved for it; then exactly
 * that many bytes are read from the same socket.
 */
#include "logic/RerovevSessionExport.h"

#include <sys/socket.h>

#include <new>

#include "logic/RerovevStateContainer.h"
#include "room/RerovevAuthoritySocket.h"

namespace kirvo::rerovev {

std::optional<std::uint64_t> sessionStateLength(std::string_view line) noexcept {
    constexpr std::string_view prefix = "STATE\t";
    if (line.substr(0, prefix.size()) != prefix || line.size() == prefix.size()) return std::nullopt;
    std::uint64_t n = 0;
    for (const char c : line.substr(prefix.size())) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so n is within the limit before the next multiplication.
        if (n > kMaxSessionImageBytes) return std::nullopt; // also keeps long runs of digits from wrapping
    }
    if (n < kMinSessionImageBytes) return std::nullopt;
    return n;
}

std::optional<std::vector<std::uint8_t>> exportSession(const std::string& directory, const std::string& sourceId,
                                                       int timeoutMs) {
    const platform::UniqueFd fd = rerovevSocket::rerovevAuthority(directory, timeoutMs);
    if (!fd.valid()) return std::nullopt;
    std::string reply;
    // The image follows the line on this socket, so exchange must leave those bytes unread for the
    // loop below.
    if (!rerovevSocket::exchange(fd.get(), "Q\t" + sourceId + "\t-", reply, kSessionReplyLineCap)) return std::nullopt;
    const auto length = sessionStateLength(reply);
    if (!length) return std::nullopt;
    std::vector<std::uint8_t> image;
    try {
        image.resize(*length);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    std::size_t have = 0;
    while (have < image.size()) {
        const ssize_t got = ::recv(fd.get(), image.data() + have, image.size() - have, 0);
        // One recv may return only part of the image, hence the loop. Zero means the peer closed
        // early and a negative value an error; either way the partial image is dropped.
        if (got <= 0) return std::nullopt;
        have += static_cast<std::size_t>(got);
    }
    return image;
}

} // namespace kirvo::rerovev
