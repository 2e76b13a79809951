#pragma once

#include "common/TripleBuffer.h"
#include "logic/overlay/ExternalOverlayFrame.h"
#include "meter/Snapshot.h"

#include <atomic>
#include <cstdint>

namespace kirvo {

/// Live frames for the overlay host: the audio thread publishes, the message thread's timer takes.
/// Armed while the epoch is odd; it starts armed (epoch 1) and every quiesce or release of the
/// audio path adds 2, which gives each audio path a new epoch and keeps the parity.
class ExternalOverlayFeed {
public:
    /// Audio thread (or the message thread while the audio path is quiesced): one slot fill and
    /// one atomic exchange; nothing when disarmed.
    void publish(const Snapshot& snapshot, int layoutVersion, const plugin::MeterTransportStep& step) noexcept;

    /// Message thread, with no block inside the audio path.
    void advanceEpoch() noexcept { epoch_.fetch_add(2, std::memory_order_acq_rel); }
    /// Test hook: makes the epoch even; nothing arms the feed again.
    void disarm() noexcept { epoch_.store((epoch() | 1) + 1, std::memory_order_release); }

    std::uint64_t epoch() const noexcept { return epoch_.load(std::memory_order_acquire); }
    bool armed() const noexcept { return (epoch() & 1) != 0; }
    /// Frames published so far.
    std::uint64_t sequence() const noexcept { return sequence_.load(std::memory_order_relaxed); }

    /// Reader: true when a frame newer than the one held was taken.
    bool take() noexcept { return frames_.take(); }
    /// Reader: the frame it holds.
    const ExternalOverlayFrame& frame() const noexcept { return frames_.readSlot(); }

private:
    std::atomic<std::uint64_t> epoch_{1};
    std::atomic<std::uint64_t> sequence_{0};
    plugin::TripleBuffer<ExternalOverlayFrame> frames_;
};

} // namespace kirvo
