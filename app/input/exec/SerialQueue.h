#pragma once

// A serial queue: tasks run one at a time, in the order they fall due (ties in the order
// given), on the queue's own thread. ThreadSerialQueue runs them on a worker thread against the
// steady clock; ManualSerialQueue runs them when the test advances its manual clock.

#include "input/exec/Clock.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace kirvo {

class SerialQueue {
public:
    using Task = std::function<void()>;
    virtual ~SerialQueue() = default;

    /// Runs task as soon as the tasks before it have run.
    virtual void async(Task task) = 0;
    /// Runs task once clock() reaches `due` (a time of clock()).
    virtual void asyncAt(std::chrono::nanoseconds due, Task task) = 0;
    /// Runs task on the queue after every task already due, and returns once it has run. A task
    /// in progress finishes first. Never call it from a task of the same queue.
    virtual void sync(const Task& task) = 0;
    virtual Clock& clock() = 0;
    virtual const std::string& label() const = 0;

protected:
    /// sync() of a queue that runs its tasks on a thread of its own: posts the task with async()
    /// and blocks until it has run.
    void syncThroughAsync(const Task& task);
};

/// Tasks keyed by due time, ties in the order given.
class DueTasks {
public:
    void add(std::chrono::nanoseconds due, SerialQueue::Task task) {
        tasks_.emplace(std::make_pair(due, serial_++), std::move(task));
    }
    bool empty() const noexcept { return tasks_.empty(); }
    std::size_t size() const noexcept { return tasks_.size(); }
    std::chrono::nanoseconds nextDue() const { return tasks_.begin()->first.first; }
    SerialQueue::Task popFirst() {
        auto task = std::move(tasks_.begin()->second);
        tasks_.erase(tasks_.begin());
        return task;
    }
    void clear() { tasks_.clear(); }

private:
    std::map<std::pair<std::chrono::nanoseconds, std::uint64_t>, SerialQueue::Task> tasks_;
    std::uint64_t serial_ = 0;
};

/// One worker thread. Destruction drops tasks that have not started and joins the worker.
class ThreadSerialQueue final : public SerialQueue {
public:
    explicit ThreadSerialQueue(std::string label);
    ~ThreadSerialQueue() override;
    ThreadSerialQueue(const ThreadSerialQueue&) = delete;
    ThreadSerialQueue& operator=(const ThreadSerialQueue&) = delete;

    void async(Task task) override;
    void asyncAt(std::chrono::nanoseconds due, Task task) override;
    void sync(const Task& task) override;
    Clock& clock() override { return clock_; }
    const std::string& label() const override { return label_; }

private:
    void run();

    const std::string label_;
    SteadyClock clock_;
    std::mutex mutex_;
    std::condition_variable wake_;
    DueTasks tasks_;
    bool stopping_ = false;
    std::thread worker_;
};

/// Runs nothing by itself: advance() moves the clock and runs what falls due, each task at its
/// due time; taskCost (0 unless set) is added to the clock as each task starts (the task sees
/// its work as done), so a test can make work overrun its period. Single-threaded.
class ManualSerialQueue final : public SerialQueue {
public:
    explicit ManualSerialQueue(std::string label = "manual") : label_(std::move(label)) {}

    void async(Task task) override { tasks_.add(clock_.now(), std::move(task)); }
    void asyncAt(std::chrono::nanoseconds due, Task task) override { tasks_.add(due, std::move(task)); }
    /// Runs every task already due, then task.
    void sync(const Task& task) override;
    Clock& clock() override { return clock_; }
    const std::string& label() const override { return label_; }

    /// Runs every task that falls due within `by`, then leaves the clock at start + by (or later
    /// when tasks cost more).
    void advance(std::chrono::nanoseconds by);
    std::size_t pending() const noexcept { return tasks_.size(); }
    std::chrono::nanoseconds taskCost{0};
    /// Tasks run so far.
    std::uint64_t ran = 0;

private:
    void runOne();

    const std::string label_;
    ManualClock clock_;
    DueTasks tasks_;
};

} // namespace kirvo
