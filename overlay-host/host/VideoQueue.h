#pragma once

// The host's video queue: one worker thread running tasks in the order given (trust checks, and
// the follow mode's window queries). Tasks not started when the queue goes are dropped; the one
// running finishes first.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kirvo::overlay {

class VideoQueue {
public:
    VideoQueue();
    ~VideoQueue();
    VideoQueue(const VideoQueue&) = delete;
    VideoQueue& operator=(const VideoQueue&) = delete;

    // Any thread.
    void run(std::function<void()> task);

private:
    void loop(std::stop_token stop);

    std::mutex lock_;
    std::condition_variable_any wake_;
    std::deque<std::function<void()>> tasks_; // guarded by lock_
    std::jthread thread_;                     // last: it starts once the rest exists
};

} // namespace kirvo::overlay
