/*
 * Runs posted tasks and socket handlers one at a time on a single thread. Other threads add tasks
 * or watches under the mutex; a new task also writes to the eventfd, which ends the thread's epoll
 * wait. Each round first runs the due tasks, then sleeps until a socket is ready or the next task
 * is due. Tasks and handlers run with the mutex released, so they may call back into the loop.
 */
#include "lan/platform/LanEventLoop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <vector>

namespace kirvo {

LanEventLoop::LanEventLoop(std::string label)
    : label_(std::move(label))
    , epoll_(::epoll_create1(EPOLL_CLOEXEC))
    , wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // Each early return leaves the thread unstarted, which is what valid() reports.
    if (!epoll_.valid() || !wakeFd_.valid()) return;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = wakeFd_.get();
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wakeFd_.get(), &event) != 0) return;
    thread_ = std::thread([this] { run_(); });
}

// Must not run on the loop's own thread, which would then join itself.
LanEventLoop::~LanEventLoop() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    if (thread_.joinable()) {
        wake_();
        thread_.join();
    }
    // Tasks never run go now, while what they may reach as they go (an acceptor's unwatch) exists.
    DueTasks dropped;
    {
        const std::lock_guard lock(mutex_);
        // Swapped out under the lock but destroyed after it is released: a task's captures may
        // call unwatch() as they go, and that takes the same mutex.
        std::swap(dropped, tasks_);
    }
}

void LanEventLoop::wake_() {
    const std::uint64_t one = 1;
    // A full counter already means "wake up"; nothing is lost when the write fails.
    [[maybe_unused]] const auto written = ::write(wakeFd_.get(), &one, sizeof one);
}

void LanEventLoop::async(Task task) {
    asyncAt(clock_.now(), std::move(task));
}

void LanEventLoop::asyncAt(std::chrono::nanoseconds due, Task task) {
    {
        const std::lock_guard lock(mutex_);
        if (stopping_) return;
        tasks_.add(due, std::move(task));
    }
    wake_();
}

void LanEventLoop::sync(const Task& task) {
    syncThroughAsync(task);
}

bool LanEventLoop::watch(int fd, Interest interest, Ready ready) {
    // An empty mask would still let epoll report errors and hang-ups, so no interest means
    // removing the descriptor.
    if (!interest.read && !interest.write) {
        unwatch(fd);
        return true;
    }
    const std::lock_guard lock(mutex_);
    epoll_event event{};
    event.events = (interest.read ? EPOLLIN : 0u) | (interest.write ? EPOLLOUT : 0u);
    event.data.fd = fd;
    const bool known = watchers_.contains(fd);
    // Adding a descriptor twice fails, hence the choice by watchers_. The change reaches an
    // epoll_wait already in progress, so no wake-up is needed.
    if (::epoll_ctl(epoll_.get(), known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event) != 0) return false;
    watchers_[fd] = std::make_shared<Ready>(std::move(ready));
    return true;
}

void LanEventLoop::unwatch(int fd) {
    const std::lock_guard lock(mutex_);
    if (watchers_.erase(fd) == 0) return;
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
}

void LanEventLoop::run_() {
    std::array<epoll_event, 64> events{};
    for (;;) {
        int timeoutMs = -1;
        {
            std::unique_lock lock(mutex_);
            // Every task due now runs before the sockets are looked at again.
            while (!stopping_ && !tasks_.empty() && tasks_.nextDue() <= clock_.now()) {
                Task task = tasks_.popFirst();
                lock.unlock();
                task();
                task = nullptr; // what it captured goes before the lock is taken again
                lock.lock();
            }
            if (stopping_) return;
            if (!tasks_.empty()) {
                // A wait of 1.2 ms becomes 2 ms; one of five minutes is cut to 60,000 ms, after
                // which the loop looks again.
                const auto wait = tasks_.nextDue() - clock_.now();
                // Rounded up, so the loop never wakes just before a task is due.
                timeoutMs = static_cast<int>(
                    std::min<std::int64_t>(std::chrono::ceil<std::chrono::milliseconds>(wait).count(), 60'000));
            }
        }
        const int n = ::epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()), timeoutMs);
        if (n < 0 && errno != EINTR) return;
        for (int i = 0; i < n; ++i) {
            const int fd = events[static_cast<std::size_t>(i)].data.fd;
            if (fd == wakeFd_.get()) {
                std::uint64_t count = 0;
                // Reading resets the counter to zero; otherwise epoll would report the eventfd
                // again at once.
                [[maybe_unused]] const auto read = ::read(wakeFd_.get(), &count, sizeof count);
                continue;
            }
            // Looked up per event, since an earlier handler of the same batch may have unwatched
            // this descriptor. The shared copy keeps the handler alive while it runs, even if it
            // replaces or removes its own watch.
            std::shared_ptr<Ready> ready;
            {
                const std::lock_guard lock(mutex_);
                if (stopping_) return;
                const auto found = watchers_.find(fd);
                if (found != watchers_.end()) ready = found->second;
            }
            if (ready) (*ready)();
        }
    }
}

} // namespace kirvo
