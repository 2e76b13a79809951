#pragma once

// The test thread as the receiver's main thread, for the threaded suites: tasks come from any
// thread, and runDue() runs those that are due.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>

#include "input/MainExecutor.h"

namespace kirvo::test {

class ThreadedMain final : public MainExecutor {
public:
    void after(std::chrono::milliseconds delay, std::function<void()> task) override {
        const std::lock_guard lock(mutex_);
        tasks_.emplace(Clock::now() + delay, std::move(task));
    }
    void runDue() {
        for (;;) {
            std::function<void()> task;
            {
                const std::lock_guard lock(mutex_);
                if (tasks_.empty() || tasks_.begin()->first > Clock::now()) return;
                task = std::move(tasks_.begin()->second);
                tasks_.erase(tasks_.begin());
            }
            task();
        }
    }

private:
    std::mutex mutex_;
    std::multimap<Clock::time_point, std::function<void()>> tasks_;
};

} // namespace kirvo::test
