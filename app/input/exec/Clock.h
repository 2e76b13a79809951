#pragma once

// Time as the input's queues and timers see it: a monotonic count of nanoseconds. The steady
// clock in the application; a clock that moves only when told to in tests.

#include <chrono>

namespace kirvo {

class Clock {
public:
    virtual ~Clock() = default;
    /// Monotonic time since an arbitrary origin.
    virtual std::chrono::nanoseconds now() const = 0;
};

class SteadyClock final : public Clock {
public:
    std::chrono::nanoseconds now() const override { return std::chrono::steady_clock::now().time_since_epoch(); }
};

/// Starts at 0; only advance() moves it (called from one thread at a time).
class ManualClock final : public Clock {
public:
    std::chrono::nanoseconds now() const override { return now_; }
    void advance(std::chrono::nanoseconds by) { now_ += by; }
    /// Moves to `to` when that is later; never backwards.
    void advanceTo(std::chrono::nanoseconds to) {
        if (to > now_) now_ = to;
    }

private:
    std::chrono::nanoseconds now_{0};
};

} // namespace kirvo
