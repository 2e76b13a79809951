#pragma once

#include "programme/ProgrammeTransportTypes.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <thread>

namespace kirvo {

/// Single-producer single-consumer ring of transport steps, from the audio thread to the programme
/// worker. Holds at most Capacity − 1 entries. When the ring is full the producer summarises the
/// steps that do not fit as one pending gap, queued as a loss slot as soon as there is room again.
///
/// Allocate it on the heap (it is about Capacity × 128 bytes, 64-byte aligned).
///
/// Threads: `produce` on the producer thread only; `consume` on the consumer thread only;
/// `flushGap`, `pendingGap` and `gapPending` on the producer's side once the producer has stopped
/// (they take over its role). `stopProducer` may run at any time, from any one thread.
template <std::size_t Capacity = 4096>
class alignas(64) ProgrammeTransportQueue {
    static_assert(Capacity >= 4 && (Capacity & (Capacity - 1)) == 0, "capacity must be a power of two");

public:
    static constexpr std::uint64_t kProducerOff = std::numeric_limits<std::uint64_t>::max();

    ProgrammeTransportQueue() = default;
    ProgrammeTransportQueue(const ProgrammeTransportQueue&) = delete;
    ProgrammeTransportQueue& operator=(const ProgrammeTransportQueue&) = delete;

    static constexpr std::size_t capacity() noexcept { return Capacity; }

    /// Producer step, once per processed block. Never blocks, allocates or fails: a step that does
    /// not fit extends (or opens) the pending gap; nothing happens once the producer is stopped.
    void produce(const ProgrammeTransportStep& step) noexcept {
        std::uint64_t seq = nextSequence_.load(std::memory_order_relaxed);
        if (seq == kProducerOff) return;
        // The only other writer is stopProducer; losing the race to it means we are switched off.
        if (!nextSequence_.compare_exchange_strong(seq, seq + 1, std::memory_order_relaxed)) return;

        std::size_t head = head_.load(std::memory_order_relaxed);
        const std::size_t tail = tail_.load(std::memory_order_acquire);
        const std::size_t free = (tail - head - 1) & kMask;
        if (gapPending_) {
            if (free <= 1) {
                extendGap_(seq, step);
                return;
            }
            writeGapSlot_(head);
            head = (head + 1) & kMask;
            gapPending_ = false;
        } else if (free == 0) {
            startGap_(seq, step);
            return;
        }
        ProgrammeTransportSlot& slot = slots_[head];
        slot = ProgrammeTransportSlot{};
        slot.sequence = seq;
        slot.loss = false;
        slot.step = step;
        head_.store((head + 1) & kMask, std::memory_order_release);
    }

    /// Consumer step: copies the oldest entry into `out` and frees it. False when empty.
    bool consume(ProgrammeTransportSlot& out) noexcept {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        if (tail == head_.load(std::memory_order_acquire)) return false;
        out = slots_[tail];
        tail_.store((tail + 1) & kMask, std::memory_order_release);
        return true;
    }

    /// Switches the producer off for good (the step counter becomes 2^64 − 1).
    void stopProducer() noexcept { nextSequence_.store(kProducerOff, std::memory_order_relaxed); }

    /// After the producer has stopped: queues the pending gap as a loss slot, waiting 1 ms between
    /// tries while the ring is full, until `deadline`. True when no gap is left pending; false leaves
    /// it pending for `pendingGap`. A deadline in the past tries exactly once.
    bool flushGap(std::chrono::steady_clock::time_point deadline) noexcept {
        for (;;) {
            if (!gapPending_) return true;
            const std::size_t head = head_.load(std::memory_order_relaxed);
            const std::size_t tail = tail_.load(std::memory_order_acquire);
            if (((tail - head - 1) & kMask) >= 1) {
                writeGapSlot_(head);
                gapPending_ = false;
                head_.store((head + 1) & kMask, std::memory_order_release);
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    bool gapPending() const noexcept { return gapPending_; }

    /// The pending gap as the loss slot it would become (all zero when none is pending).
    ProgrammeTransportSlot pendingGap() const noexcept {
        ProgrammeTransportSlot slot{};
        if (gapPending_) fillGapSlot_(slot);
        return slot;
    }

    /// Step number the next produced step receives (2^64 − 1 once stopped). Producer side.
    std::uint64_t nextSequence() const noexcept { return nextSequence_.load(std::memory_order_relaxed); }

    /// Entries waiting; exact on either side while the other side is idle.
    std::size_t size() const noexcept {
        return (head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_acquire)) & kMask;
    }

private:
    static constexpr std::size_t kMask = Capacity - 1;
    static constexpr std::int64_t kMaxI64 = std::numeric_limits<std::int64_t>::max();

    static std::int64_t stepEnd_(const ProgrammeTransportStep& step) noexcept {
        const std::int64_t frames = step.frames > 0 ? step.frames : 0;
        if (step.captureBegin > kMaxI64 - frames) return kMaxI64;
        return step.captureBegin + frames;
    }

    void startGap_(std::uint64_t seq, const ProgrammeTransportStep& step) noexcept {
        gapFirstSequence_ = seq;
        gapLastSequence_ = seq;
        gapCaptureBegin_ = step.captureBegin;
        gapCaptureEnd_ = stepEnd_(step);
        gapPending_ = true;
    }

    void extendGap_(std::uint64_t seq, const ProgrammeTransportStep& step) noexcept {
        gapLastSequence_ = seq;
        gapCaptureEnd_ = stepEnd_(step);
    }

    void fillGapSlot_(ProgrammeTransportSlot& slot) const noexcept {
        slot = ProgrammeTransportSlot{};
        slot.sequence = gapLastSequence_;
        slot.loss = true;
        slot.gapFirstSequence = gapFirstSequence_;
        slot.gapLastSequence = gapLastSequence_;
        slot.gapCaptureBegin = gapCaptureBegin_;
        slot.gapCaptureEnd = gapCaptureEnd_;
    }

    void writeGapSlot_(std::size_t index) noexcept { fillGapSlot_(slots_[index]); }

    alignas(64) std::atomic<std::size_t> head_{0};
    alignas(64) std::atomic<std::size_t> tail_{0};
    alignas(64) std::atomic<std::uint64_t> nextSequence_{0};
    bool gapPending_ = false;
    std::uint64_t gapFirstSequence_ = 0;
    std::uint64_t gapLastSequence_ = 0;
    std::int64_t gapCaptureBegin_ = 0;
    std::int64_t gapCaptureEnd_ = 0;
    alignas(64) std::array<ProgrammeTransportSlot, Capacity> slots_{};
};

} // namespace kirvo
