#pragma once

// One end of the socketpair between the plug-in's web view and its helper: frames out from any
// thread, frames in on the thread that runs readLoop.

#include "link/WebViewFrame.h"
#include "unix/UniqueFd.h"

#include <atomic>
#include <functional>
#include <mutex>

namespace kirvo::webview {

class FrameLink {
public:
    explicit FrameLink(platform::UniqueFd fd) : fd_(std::move(fd)) {}
    FrameLink(const FrameLink&) = delete;
    FrameLink& operator=(const FrameLink&) = delete;

    /// Writes one frame whole (any thread, one at a time). False when the frame is too long or
    /// the link is closed or broken; a broken link is shut down.
    bool send(FrameKind kind, std::uint64_t id, std::string_view name, std::string_view body);

    /// Reads frames and hands each to onFrame until the peer closes, a read fails, a frame is
    /// malformed or shutdown() is called; then the link is shut down and readLoop returns.
    void readLoop(const std::function<void(Frame&&)>& onFrame);

    /// Ends both directions; a running readLoop returns. Any thread.
    void shutdown() noexcept;
    bool open() const noexcept { return !closed_.load(std::memory_order_acquire); }

private:
    platform::UniqueFd fd_;
    std::mutex sendMutex_;
    std::atomic<bool> closed_{false};
};

} // namespace kirvo::webview
