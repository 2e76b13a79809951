#pragma once

#include <array>
#include <atomic>
#include <concepts>
#include <cstdint>

namespace kirvo::plugin {

/// Three-slot exchange between exactly one writer thread and one reader thread; neither waits or
/// locks, and a slow reader only misses intermediate values. The `middle` word holds the index of
/// the middle slot in bits 0-1 and, in bit 2, whether it holds a value the reader has not taken.
template <typename T>
class TripleBuffer {
public:
    TripleBuffer() = default;
    /// Every slot starts as a copy of `initial`.
    explicit TripleBuffer(const T& initial) : slots_{initial, initial, initial} {}
    /// Every slot starts as what `make()` returns: a copy would not keep reserved capacity.
    template <std::invocable MakeSlot>
    explicit TripleBuffer(MakeSlot make) : slots_{make(), make(), make()} {}

    TripleBuffer(const TripleBuffer&) = delete;
    TripleBuffer& operator=(const TripleBuffer&) = delete;

    /// Writer: the slot to fill before publish().
    T& writeSlot() noexcept { return slots_[writer_]; }

    /// Writer: hands the filled slot over; the old middle slot becomes the writer's.
    void publish() noexcept { writer_ = middle_.exchange(writer_ | kFresh, std::memory_order_acq_rel) & kIndex; }

    /// Writer: publishes `value` (copy-assigned into the writer's slot).
    void publish(const T& value) {
        slots_[writer_] = value;
        publish();
    }

    /// Writer: seeds the two slots the reader does not hold, through the writer path, so the
    /// reader's next take() finds `value` whatever it held before.
    void seed(const T& value) {
        publish(value);
        publish(value);
    }

    /// Reader: takes the newest value if one is waiting; true when it did.
    bool take() noexcept {
        if ((middle_.load(std::memory_order_relaxed) & kFresh) == 0) return false;
        reader_ = middle_.exchange(reader_, std::memory_order_acq_rel) & kIndex;
        return true;
    }

    /// Reader: the slot it holds (the newest taken value).
    const T& readSlot() const noexcept { return slots_[reader_]; }

private:
    static constexpr std::uint32_t kIndex = 3;
    static constexpr std::uint32_t kFresh = 4;
    std::array<T, 3> slots_{};
    std::atomic<std::uint32_t> middle_{1};
    std::uint32_t writer_ = 2; ///< only the writer touches it
    std::uint32_t reader_ = 0; ///< only the reader touches it
};

} // namespace kirvo::plugin
