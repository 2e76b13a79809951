/*
 * Runs tasks one at a time on a worker thread: run appends under the lock and wakes loop, which
 * takes out the oldest.
 */
#include "host/VideoQueue.h"

#include <utility>

namespace kirvo::overlay {

VideoQueue::VideoQueue() : thread_([this](std::stop_token stop) { loop(stop); }) {}

VideoQueue::~VideoQueue() {
    // Wakes a worker waiting on an empty queue; otherwise join would never return.
    thread_.request_stop();
    thread_.join();
}

void VideoQueue::run(std::function<void()> task) {
    {
        std::lock_guard guard(lock_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void VideoQueue::loop(std::stop_token stop) {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock guard(lock_);
            if (!wake_.wait(guard, stop, [this] { return !tasks_.empty(); })) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // Called without the lock, so a task may itself call run.
        task();
    }
}

} // namespace kirvo::overlay
