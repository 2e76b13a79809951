#pragma once

#include <atomic>
#include <thread>

namespace kirvo::plugin {

/// A lock the audio thread only ever tries once (one compare-and-swap), while other threads may
/// wait for it, yielding.
class SpinFlag {
public:
    bool tryEnter() noexcept {
        bool expected = false;
        return held_.compare_exchange_strong(expected, true, std::memory_order_acquire, std::memory_order_relaxed);
    }
    void enter() noexcept {
        while (!tryEnter()) std::this_thread::yield();
    }
    void exit() noexcept { held_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> held_{false};
};

/// Holds a SpinFlag for a scope (blocking enter).
class SpinFlagScope {
public:
    explicit SpinFlagScope(SpinFlag& flag) noexcept : flag_(flag) { flag_.enter(); }
    ~SpinFlagScope() { flag_.exit(); }
    SpinFlagScope(const SpinFlagScope&) = delete;
    SpinFlagScope& operator=(const SpinFlagScope&) = delete;

private:
    SpinFlag& flag_;
};

} // namespace kirvo::plugin
