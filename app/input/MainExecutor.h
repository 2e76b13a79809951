#pragma once

// The main thread's queue of delayed tasks, with its own clock, so that the teardown's retries
// can run on a real loop in the application and step by step in tests.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace kirvo {

class MainExecutor {
public:
    using Clock = std::chrono::steady_clock;
    virtual ~MainExecutor() = default;
    /// Runs task on the main thread `delay` from now (in the executor's clock).
    virtual void after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
};

/// Tasks in due order (ties in the order given), run by the owner of the loop.
class TimedTaskQueue {
public:
    void add(std::chrono::nanoseconds due, std::function<void()> task) {
        tasks_.emplace(std::make_pair(due, serial_++), std::move(task));
    }
    bool empty() const noexcept { return tasks_.empty(); }
    std::size_t size() const noexcept { return tasks_.size(); }
    std::chrono::nanoseconds nextDue() const { return tasks_.begin()->first.first; }
    /// Runs the earliest task when it is due at `now`; false when none is.
    bool runOneDue(std::chrono::nanoseconds now) {
        if (tasks_.empty() || tasks_.begin()->first.first > now) return false;
        auto task = std::move(tasks_.begin()->second);
        tasks_.erase(tasks_.begin());
        task();
        return true;
    }

private:
    std::map<std::pair<std::chrono::nanoseconds, std::uint64_t>, std::function<void()>> tasks_;
    std::uint64_t serial_ = 0;
};

/// A clock that moves only when told to: advance() runs every task that falls due.
class ManualMainExecutor final : public MainExecutor {
public:
    void after(std::chrono::milliseconds delay, std::function<void()> task) override {
        queue_.add(now_ + delay, std::move(task));
    }
    void advance(std::chrono::milliseconds by) {
        const auto end = now_ + by;
        while (!queue_.empty() && queue_.nextDue() <= end) {
            now_ = std::max(now_, queue_.nextDue());
            queue_.runOneDue(now_);
        }
        now_ = end;
    }
    std::chrono::nanoseconds now() const noexcept { return now_; }
    std::size_t pending() const noexcept { return queue_.size(); }

private:
    std::chrono::nanoseconds now_{0};
    TimedTaskQueue queue_;
};

/// The steady clock; runUntilIdle() sleeps until each task falls due and runs it.
class SleepingMainExecutor final : public MainExecutor {
public:
    void after(std::chrono::milliseconds delay, std::function<void()> task) override {
        queue_.add(Clock::now().time_since_epoch() + delay, std::move(task));
    }
    void runUntilIdle();

private:
    TimedTaskQueue queue_;
};

} // namespace kirvo
