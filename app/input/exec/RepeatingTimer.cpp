/*
 * Runs a handler at fixed deadlines by having each tick queue the next one. The timer object and
 * the queued task share one State, so a tick still queued when the timer is destroyed finds its
 * data and the cancel flag. Ticks run on the queue while other threads may cancel or read the
 * counters, hence the atomics.
 */
#include "input/exec/RepeatingTimer.h"

namespace kirvo {

struct RepeatingTimer::State : std::enable_shared_from_this<State> {
    SerialQueue& queue;
    std::chrono::nanoseconds start;
    std::chrono::nanoseconds period;
    std::function<void()> handler;
    std::atomic<bool> cancelled{false};
    std::atomic<std::uint64_t> ticks{0};
    std::atomic<std::uint64_t> coalesced{0};

    State(SerialQueue& q, std::chrono::nanoseconds s, std::chrono::nanoseconds p, std::function<void()> h)
        : queue(q), start(s), period(p), handler(std::move(h)) {}

    void schedule(std::uint64_t k) {
        queue.asyncAt(start + period * static_cast<std::int64_t>(k), [self = shared_from_this(), k] { self->tick(k); });
    }

    void tick(std::uint64_t k) {
        if (cancelled.load(std::memory_order_acquire)) return;
        handler();
        ticks.fetch_add(1, std::memory_order_relaxed);
        // The handler itself or another thread may have cancelled meanwhile; then no further tick
        // is queued.
        if (cancelled.load(std::memory_order_acquire)) return;
        // The next deadline still ahead of now; the ones already passed are not owed.
        const auto now = queue.clock().now();
        std::uint64_t next = k + 1;
        // With start 50 ms and period 20 ms, a tick 0 that ends at 115 gives passed = 3: the
        // deadlines 70, 90 and 110 count as coalesced and tick 4 is queued for 130.
        if (now >= start + period * static_cast<std::int64_t>(next)) {
            const auto passed = static_cast<std::uint64_t>((now - start) / period);
            coalesced.fetch_add(passed + 1 - next, std::memory_order_relaxed);
            next = passed + 1;
        }
        schedule(next);
    }
};

// A zero or negative period becomes 1 ns, because tick() divides by it.
RepeatingTimer::RepeatingTimer(SerialQueue& queue, std::chrono::nanoseconds firstDelay, std::chrono::nanoseconds period,
                               std::function<void()> handler)
    : state_(std::make_shared<State>(queue, queue.clock().now() + firstDelay,
                                     period > std::chrono::nanoseconds(0) ? period : std::chrono::nanoseconds(1),
                                     std::move(handler))) {
    // Possible only once make_shared owns the state, since schedule() calls shared_from_this().
    state_->schedule(0);
}

RepeatingTimer::~RepeatingTimer() {
    cancel();
}

void RepeatingTimer::cancel() noexcept {
    state_->cancelled.store(true, std::memory_order_release);
}

std::uint64_t RepeatingTimer::ticks() const noexcept {
    return state_->ticks.load(std::memory_order_relaxed);
}

std::uint64_t RepeatingTimer::coalesced() const noexcept {
    return state_->coalesced.load(std::memory_order_relaxed);
}

} // namespace kirvo
