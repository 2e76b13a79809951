#pragma once

// The capture thread shared by the platform streams: waits for audio outside the gate, then
// hands one block at a time to captureBlock until told to stop or until a read fails.

#include "input/platform/CaptureStream.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace kirvo {

class CaptureThread {
public:
    /// Waits up to `millis` for audio; 0 (also on a timeout or after recovering from a gap),
    /// or a negative errno that ends the reads.
    using Wait = std::function<int(int millis)>;

    CaptureThread() = default;
    CaptureThread(const CaptureThread&) = delete;
    CaptureThread& operator=(const CaptureThread&) = delete;
    /// A thread still running here is a teardown that never finished: it is detached, not
    /// joined, so the caller never blocks (its stream and buffers are kept by the quarantine).
    ~CaptureThread();

    /// Starts the thread (SCHED_FIFO when permitted); -EAGAIN when it cannot be created.
    int start(CaptureGate& gate, std::uint64_t token, int maxFrames, BlockSource& source, Wait wait);
    /// Asks the thread to end after its current block.
    void requestStop() noexcept { stop_.store(true); }
    bool stopRequested() const noexcept { return stop_.load(); }
    /// A thread was started and not yet joined.
    bool running() const noexcept { return thread_.joinable(); }
    /// See CaptureStream::uninitialize.
    int join(int polls, int micros);
    /// See CaptureStream::progress.
    CaptureProgress progress() const noexcept { return {frames_.load(), failure_.load()}; }

private:
    void run(CaptureGate& gate, std::uint64_t token, int maxFrames, BlockSource& source, const Wait& wait);

    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> ended_{false};
    std::atomic<std::uint64_t> frames_{0};
    std::atomic<int> failure_{0};
};

} // namespace kirvo
