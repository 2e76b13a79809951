#pragma once

#include "unix/UniqueFd.h"

#include <cstddef>
#include <string>

namespace kirvo {

/// The connection to the overlay host: a non-blocking socket and at most one line on its way.
/// Message thread only; never blocks. Writing to a vanished peer raises no signal.
class ExternalOverlayPipe {
public:
    bool connected() const noexcept { return fd_.valid(); }
    /// Takes a connected socket (replacing any connection and dropping its line).
    void adopt(platform::UniqueFd fd);
    /// False when not connected, a line is still pending, or the line is empty, longer than the
    /// line limit or holds a newline; otherwise the line and its newline become pending.
    bool enqueue(const std::string& line);
    /// Sends what the peer takes of the pending line; true once the whole line is written. A peer
    /// that closed, or any error but would-block or interrupted, closes the pipe.
    bool flush();
    /// Reads what the host sent (its status bytes, which change nothing); a closed peer or an
    /// error other than would-block or interrupted closes the pipe.
    void drainStatus();
    /// Closes the socket and drops the pending line.
    void close() noexcept;

    bool hasPendingLine() const noexcept { return !line_.empty(); }

private:
    platform::UniqueFd fd_;
    std::string line_;
    std::size_t written_ = 0;
};

} // namespace kirvo
