/*
 * Implements a queue that runs timed tasks on a worker thread and one that runs them by hand
 * against a manual clock. Both take tasks in due order. The threaded one guards its tasks with
 * mutex_ and signals each addition through wake_, on which its worker loop sleeps.
 */
#include "input/exec/SerialQueue.h"

namespace kirvo {

ThreadSerialQueue::ThreadSerialQueue(std::string label) : label_(std::move(label)), worker_([this] { run(); }) {}

ThreadSerialQueue::~ThreadSerialQueue() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

void ThreadSerialQueue::async(Task task) {
    asyncAt(clock_.now(), std::move(task));
}

void ThreadSerialQueue::asyncAt(std::chrono::nanoseconds due, Task task) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        tasks_.add(due, std::move(task));
    }
    // Also needed when the worker sleeps toward a later deadline: the new task may be due sooner.
    wake_.notify_all();
}

void ThreadSerialQueue::sync(const Task& task) {
    syncThroughAsync(task);
}

void SerialQueue::syncThroughAsync(const Task& task) {
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    async([&] {
        task();
        const std::lock_guard<std::mutex> lock(doneMutex);
        done = true;
        // Signalled with the lock held, so the waiter cannot return and destroy these locals
        // before notify_all is done.
        doneSignal.notify_all();
    });
    std::unique_lock<std::mutex> lock(doneMutex);
    doneSignal.wait(lock, [&] { return done; });
}

void ThreadSerialQueue::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (tasks_.empty()) {
            wake_.wait(lock);
            continue;
        }
        const auto due = tasks_.nextDue();
        if (due > clock_.now()) {
            wake_.wait_until(lock, std::chrono::steady_clock::time_point(
                                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(due)));
            continue;
        }
        Task task = tasks_.popFirst();
        // The lock is free while the task runs, so the task can post to this queue and other
        // threads are not held up.
        lock.unlock();
        task();
        task = nullptr; // release what it captured before taking the lock again
        lock.lock();
    }
}

// With a taskCost of 25 ms, a task due at 50 sees the clock at 75.
void ManualSerialQueue::runOne() {
    clock_.advanceTo(tasks_.nextDue());
    Task task = tasks_.popFirst();
    // The task's work takes taskCost: whatever it reads of the clock shows it already spent.
    clock_.advance(taskCost);
    task();
    ++ran;
}

void ManualSerialQueue::sync(const Task& task) {
    while (!tasks_.empty() && tasks_.nextDue() <= clock_.now()) runOne();
    task();
}

void ManualSerialQueue::advance(std::chrono::nanoseconds by) {
    const auto end = clock_.now() + by;
    while (!tasks_.empty() && tasks_.nextDue() <= end) runOne();
    // Moves nothing when costly tasks have already pushed the clock past end.
    clock_.advanceTo(end);
}

} // namespace kirvo
