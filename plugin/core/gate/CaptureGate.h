#pragma once

// The capture gate as an object: the process-wide gate behind kirvo_gate.h is one static
// instance, and tests build fresh ones. Owner-side calls (open, close, drain, clear, peek) come
// from one thread; enter and exit from any number of real-time threads, lock-free and without
// blocking, allocating or system calls. Results and refusals are those of kirvo_gate.h.

#include "gate/kirvo_gate.h"

#include <atomic>
#include <cstdint>

namespace kirvo {

class CaptureGate {
public:
    /// Largest token (2^48 - 1); 0 never names a binding.
    static constexpr std::uint64_t kMaxToken = 0xFFFF'FFFF'FFFFull;

    constexpr CaptureGate() noexcept = default;
    CaptureGate(const CaptureGate&) = delete;
    CaptureGate& operator=(const CaptureGate&) = delete;

    /// The gate's atomics never fall back to a lock on this platform.
    static constexpr bool lockFree() noexcept {
        return std::atomic<std::uint32_t>::is_always_lock_free && std::atomic<std::uint64_t>::is_always_lock_free;
    }

    /// Capture threads inside, and whether the gate is open: plain reads for reports.
    int active() const noexcept;
    bool isOpen() const noexcept;
    /// The published token, 0 when none.
    std::uint64_t epoch() const noexcept;

    /// Owner side; see kirvo_gate.h for every refusal.
    std::uint64_t open(const kirvo_gate_binding* binding) noexcept;
    void close() noexcept;
    bool drain(int polls, int micros) noexcept;
    bool clear() noexcept;
    bool peek(kirvo_gate_binding* out) const noexcept;

    /// Real-time side.
    bool enter(std::uint64_t token, kirvo_gate_binding* out) noexcept;
    void exit() noexcept;

    /// drain with the sleep between checks supplied by the caller (sleep(micros)), so a test
    /// can count the sleeps or let a thread leave while the owner waits.
    template <class Sleep>
    bool drainWith(int polls, int micros, Sleep&& sleep) noexcept {
        const int passes = polls < 2 ? 1 : polls;
        for (int pass = 0; pass < passes; ++pass) {
            if (state_.load() < kInsideStep) return true;
            if (micros > 0) sleep(micros);
        }
        return state_.load() < kInsideStep;
    }

    /// Test hook: the token the next successful open hands out (to reach exhaustion quickly).
    void setNextTokenForTesting(std::uint64_t next) noexcept { nextToken_ = next; }

private:
    // State word: bit 0 is the closed flag, the rest counts the threads inside in steps of 2.
    static constexpr std::uint32_t kClosedBit = 1;
    static constexpr std::uint32_t kInsideStep = 2;
    // An entry seeing this count or more would overflow the word: it backs out instead.
    static constexpr std::uint32_t kInsideLimit = 0x7FFF'FFFDu;

    std::atomic<std::uint32_t> state_{kClosedBit};
    // Atomic so a real-time thread may read it while the owner publishes; the thread tests the
    // closed bit first, and the owner writes it only while closed with nobody inside.
    std::atomic<std::uint64_t> currentToken_{0};
    std::uint64_t nextToken_ = 1;
    kirvo_gate_binding binding_{};
};

/// The process-wide gate that kirvo_gate.h exports; capture code takes it as a CaptureGate&.
CaptureGate& processCaptureGate() noexcept;

} // namespace kirvo
