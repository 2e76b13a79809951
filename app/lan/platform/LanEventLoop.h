#pragma once

// The LAN side's serial queue: one thread waiting in epoll on non-blocking sockets, an eventfd for
// posted tasks, and the tasks ordered by due time. Listener and peer state live only on it; the
// same logic runs on ManualSerialQueue in tests.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "input/exec/SerialQueue.h"
#include "unix/UniqueFd.h"

namespace kirvo {

class LanEventLoop final : public SerialQueue {
public:
    /// What a socket is waited for.
    struct Interest {
        bool read = false;
        bool write = false;
    };
    /// Runs on the loop when the socket is ready for what was asked (or has failed).
    using Ready = std::function<void()>;

    explicit LanEventLoop(std::string label);
    /// Stops the thread; tasks not yet run are dropped.
    ~LanEventLoop() override;
    LanEventLoop(const LanEventLoop&) = delete;
    LanEventLoop& operator=(const LanEventLoop&) = delete;

    /// False when epoll or the eventfd could not be made: nothing then runs.
    bool valid() const noexcept { return thread_.joinable(); }

    void async(Task task) override;
    void asyncAt(std::chrono::nanoseconds due, Task task) override;
    void sync(const Task& task) override;
    Clock& clock() override { return clock_; }
    const std::string& label() const override { return label_; }

    /// Waits on `fd` for `interest` (none: stops waiting), replacing an earlier wait on it.
    bool watch(int fd, Interest interest, Ready ready);
    void unwatch(int fd);

private:
    void run_();
    void wake_();

    const std::string label_;
    SteadyClock clock_;
    platform::UniqueFd epoll_;
    platform::UniqueFd wakeFd_;
    std::mutex mutex_;
    DueTasks tasks_;
    std::map<int, std::shared_ptr<Ready>> watchers_;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace kirvo
