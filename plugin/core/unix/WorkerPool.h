#pragma once

// A small fixed pool of worker threads serving one WorkQueue. The destructor lets the queued
// tasks finish, then joins the threads; dropQueued() first bounds that wait to the running ones.

#include "unix/WorkQueue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace kirvo {

class WorkerPool final : public WorkQueue {
public:
    explicit WorkerPool(unsigned threads = 2);
    ~WorkerPool() override;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void post(std::function<void()> task) override;
    /// Destroys the tasks not yet started (on the calling thread); tasks posted later still run.
    void dropQueued();

private:
    void serve();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool closing_ = false;
    std::vector<std::thread> threads_;
};

} // namespace kirvo
