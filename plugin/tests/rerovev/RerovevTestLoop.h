#pragma once

// The message thread of the native-function tests: completions are posted here and run when the
// test drains the loop on its own thread.

#include "logic/rerovev/RerovevNativeFunctions.h"
#include "unix/testing/RoomTestSupport.h"

#include <deque>
#include <functional>
#include <mutex>

namespace kirvo::test {

class MessageLoop {
public:
    rerovev::MessagePost poster() {
        return [this](std::function<void()> task) {
            const std::scoped_lock lock(mutex_);
            if (!open_) return false;
            tasks_.push_back(std::move(task));
            return true;
        };
    }
    /// Runs the tasks posted so far; how many ran.
    int drain() {
        std::deque<std::function<void()>> tasks;
        {
            const std::scoped_lock lock(mutex_);
            tasks.swap(tasks_);
        }
        for (auto& task : tasks) task();
        return static_cast<int>(tasks.size());
    }
    /// A closed loop refuses posts, as a stopping message loop does.
    void close() {
        const std::scoped_lock lock(mutex_);
        open_ = false;
    }

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    bool open_ = true;
};

} // namespace kirvo::test
