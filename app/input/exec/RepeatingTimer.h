#pragma once

// A repeating timer on a serial queue. Ticks are due at start + firstDelay + k × period for
// k = 0, 1, …, measured from that one absolute start so that lateness never accumulates. A tick
// never overlaps the previous one (they share the serial queue); when a tick ends after one or
// more later deadlines have passed, those ticks are coalesced into the next deadline still
// ahead, so an overrun leaves no backlog.

#include "input/exec/SerialQueue.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace kirvo {

class RepeatingTimer {
public:
    /// Schedules the first tick on `queue`, which must outlive every tick already scheduled.
    RepeatingTimer(SerialQueue& queue, std::chrono::nanoseconds firstDelay, std::chrono::nanoseconds period,
                   std::function<void()> handler);
    /// Cancels.
    ~RepeatingTimer();
    RepeatingTimer(const RepeatingTimer&) = delete;
    RepeatingTimer& operator=(const RepeatingTimer&) = delete;

    /// No tick starts after this returns; one in progress on the queue may still finish (run an
    /// empty sync on the queue to wait for it). Safe from any thread.
    void cancel() noexcept;

    /// Ticks run so far, and deadlines coalesced away because a tick overran them.
    std::uint64_t ticks() const noexcept;
    std::uint64_t coalesced() const noexcept;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace kirvo
