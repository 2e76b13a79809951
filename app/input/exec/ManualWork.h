#pragma once

// A work queue run by hand on the calling thread (tests), in the order posted.

#include "unix/WorkQueue.h"

#include <deque>
#include <functional>

namespace kirvo {

struct ManualWork final : WorkQueue {
    void post(std::function<void()> task) override { tasks.push_back(std::move(task)); }
    /// Runs every task, including those posted while running.
    void runAll() {
        while (!tasks.empty()) {
            auto task = std::move(tasks.front());
            tasks.pop_front();
            task();
        }
    }
    std::deque<std::function<void()>> tasks;
};

} // namespace kirvo
