#pragma once

#include "meter/ProgrammeEvents.h"
#include "programme/LossDescriptor.h"
#include "programme/Slot.h"

#include <array>
#include <atomic>
#include <cassert>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace kirvo {

/// Results of one offer on the producer side.
enum ObserverOfferResult : std::int32_t {
    kOfferQueued = 0,        ///< the event was queued
    kOfferLossWritten = 1,   ///< the pending loss was queued first; the event followed it or began a new loss
    kOfferFolded = 3,        ///< the ring was full: the event was folded into the pending loss
    kOfferExhausted = -2,    ///< the sequence space is exhausted: neither queued nor counted
};

/// Single-producer single-consumer ring of Capacity programme slots from the meter core's audio
/// thread to the one thread that drains them. The producer never blocks, allocates or fails: at most
/// Capacity − 1 slots are ever occupied, and events that do not fit are summarised in one pending
/// LossDescriptor, queued as a loss slot as soon as there is room. Every offered event gets the next
/// sequence number, so consecutive slots carry contiguous sequences (a loss slot carries its
/// lastDroppedOrdinal).
///
/// Allocate it on the heap (about Capacity × 200 bytes; the type is 64-byte aligned).
///
/// Threads: the adapters and `offerHop`/`offerMapping` on the producer thread only; `tryConsume`
/// on the consumer thread only; `flushPendingLoss` takes the producer's role after the meter core's
/// observer has been detached (no offer may run concurrently). The attach flags are set by the
/// owner while the other side is not running.
template <std::size_t Capacity = 4096>
class alignas(64) ProgrammeObserverQueue {
    static_assert(Capacity >= 4 && (Capacity & (Capacity - 1)) == 0, "capacity must be a power of two");

public:
    ProgrammeObserverQueue() = default;
    ProgrammeObserverQueue(const ProgrammeObserverQueue&) = delete;
    ProgrammeObserverQueue& operator=(const ProgrammeObserverQueue&) = delete;
    ~ProgrammeObserverQueue() {
        assert(!producerAttached_.load() && "!producerAttached_");
        assert(!consumerAttached_.load() && "!consumerAttached_");
    }

    static constexpr std::size_t capacity() noexcept { return Capacity; }

    /// Meter-core programme observers; `context` is the queue. They do nothing unless the producer is
    /// attached (and then consume no sequence number); the offer result is dropped.
    static void HopAdapter(void* context, const ProgrammeHopEvent& event) noexcept {
        auto* q = static_cast<ProgrammeObserverQueue*>(context);
        if (q->producerAttached_.load(std::memory_order_relaxed)) q->offerHop(event);
    }
    static void MappingAdapter(void* context, const ProgrammeMappingEvent& event) noexcept {
        auto* q = static_cast<ProgrammeObserverQueue*>(context);
        if (q->producerAttached_.load(std::memory_order_relaxed)) q->offerMapping(event);
    }

    /// Producer operations (ObserverOfferResult codes). They do not look at the attach flag.
    std::int32_t offerHop(const ProgrammeHopEvent& event) noexcept {
        return offerData_(kSlotTypeHop, &event, nullptr);
    }
    std::int32_t offerMapping(const ProgrammeMappingEvent& event) noexcept {
        return offerData_(kSlotTypeMapping, nullptr, &event);
    }

    /// Consumer step: when the consumer is attached and a slot is waiting, copies it into `out`,
    /// frees it and returns true.
    bool tryConsume(Slot& out) noexcept {
        if (!consumerAttached_.load(std::memory_order_relaxed)) return false;
        const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
        if (tail == head_.load(std::memory_order_acquire)) return false;
        out = slots_[tail & kMask];
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

    /// Queues the pending loss once there are at most Capacity − 2 occupied slots, retrying every
    /// 1 ms until the steady clock passes `deadline`. True when nothing is left pending; false leaves
    /// the descriptor pending (see `pendingLoss`). A deadline already passed tries exactly once, which
    /// is what a consumer that shares the producer's lock does before it drains.
    bool flushPendingLoss(std::chrono::steady_clock::time_point deadline) noexcept {
        for (;;) {
            if (!lossPending_) return true;
            const std::uint64_t head = head_.load(std::memory_order_relaxed);
            const std::uint64_t tail = tail_.load(std::memory_order_acquire);
            if (head - tail <= Capacity - 2) {
                writeLossSlot_(head);
                lossPending_ = false;
                head_.store(head + 1, std::memory_order_release);
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Attachment flags (owner side; see the class comment).
    bool producerAttached() const noexcept { return producerAttached_.load(std::memory_order_relaxed); }
    bool consumerAttached() const noexcept { return consumerAttached_.load(std::memory_order_relaxed); }
    void setProducerAttached(bool on) noexcept { producerAttached_.store(on, std::memory_order_relaxed); }
    void setConsumerAttached(bool on) noexcept { consumerAttached_.store(on, std::memory_order_relaxed); }

    // Producer-side state; read it only while no offer runs.
    bool lossPending() const noexcept { return lossPending_; }
    const LossDescriptor& pendingLoss() const noexcept { return pendingLoss_; }
    std::uint64_t nextSequence() const noexcept { return nextSequence_; }

    /// Occupied slots; exact on either side while the other side is idle.
    std::uint64_t size() const noexcept {
        return head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_acquire);
    }

private:
    static constexpr std::uint64_t kMask = Capacity - 1;

    std::int32_t offerData_(std::uint8_t type, const ProgrammeHopEvent* hop,
                            const ProgrammeMappingEvent* mapping) noexcept {
        if (nextSequence_ >= kSequenceLimit) return kOfferExhausted;
        const std::uint64_t seq = nextSequence_++;
        const std::uint64_t head = head_.load(std::memory_order_relaxed);
        const std::uint64_t tail = tail_.load(std::memory_order_acquire);
        const std::uint64_t free = Capacity - (head - tail);
        if (free <= 1) {
            fold_(seq, hop, mapping);
            return kOfferFolded;
        }
        if (!lossPending_) {
            writeData_(head, seq, type, hop, mapping);
            head_.store(head + 1, std::memory_order_release);
            return kOfferQueued;
        }
        writeLossSlot_(head);
        lossPending_ = false;
        if (free == 2) {
            head_.store(head + 1, std::memory_order_release);
            fold_(seq, hop, mapping);
        } else {
            writeData_(head + 1, seq, type, hop, mapping);
            head_.store(head + 2, std::memory_order_release);
        }
        return kOfferLossWritten;
    }

    void writeData_(std::uint64_t index, std::uint64_t seq, std::uint8_t type, const ProgrammeHopEvent* hop,
                    const ProgrammeMappingEvent* mapping) noexcept {
        Slot& slot = slots_[index & kMask];
        slot.sequence = seq;
        slot.kind = kSlotKindData;
        slot.type = type;
        if (hop != nullptr)
            writeHopPayload(slot.payload, *hop);
        else
            writeMappingPayload(slot.payload, *mapping);
    }

    void writeLossSlot_(std::uint64_t index) noexcept {
        Slot& slot = slots_[index & kMask];
        slot.sequence = pendingLoss_.lastDroppedOrdinal;
        slot.kind = kSlotKindLoss;
        slot.type = kSlotTypeLoss;
        writeLossPayload(slot.payload, pendingLoss_);
    }

    void fold_(std::uint64_t seq, const ProgrammeHopEvent* hop, const ProgrammeMappingEvent* mapping) noexcept {
        const LossEndpoint endpoint = hop != nullptr ? LossEndpoint::fromHop(*hop) : LossEndpoint::fromMapping(*mapping);
        if (!lossPending_) {
            pendingLoss_ = LossDescriptor::start(seq, endpoint);
            lossPending_ = true;
        } else {
            pendingLoss_.fold(seq, endpoint);
        }
    }

    alignas(64) std::atomic<std::uint64_t> head_{0};
    alignas(64) std::atomic<std::uint64_t> tail_{0};
    alignas(64) std::uint64_t nextSequence_ = 0;
    bool lossPending_ = false;
    LossDescriptor pendingLoss_{};
    std::atomic<bool> producerAttached_{false};
    std::atomic<bool> consumerAttached_{false};
    alignas(64) std::array<Slot, Capacity> slots_{};
};

} // namespace kirvo
