#pragma once

// One request on a session peer and a bounded wait for its answer, through a slot the caller and
// the peer's completion share: a completion after the caller gave up lands there and is freed
// with it. Blocks: never call it on the main thread or the peer's queue.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "lan/receiver/LanSessionPeer.h"

namespace kirvo {

/// The time of the requests' waits and of a command's polling: real time; tests script it.
class ReplyClock {
public:
    using Clock = std::chrono::steady_clock;
    virtual ~ReplyClock() = default;
    virtual Clock::time_point now() { return Clock::now(); }
    /// The pause between two polling rounds.
    virtual void pause(std::chrono::nanoseconds pause) { std::this_thread::sleep_for(pause); }
    /// Waits, `lock` held on entry and on return, until `completed()` or until `wait` has passed;
    /// gives `completed()`.
    virtual bool await(std::unique_lock<std::mutex>& lock, std::condition_variable& done, std::chrono::nanoseconds wait,
                       const std::function<bool()>& completed) {
        return done.wait_for(lock, wait, completed);
    }
};

inline std::optional<LanBytes> exchange(LanSessionPeer& peer, LanBytes bytes, std::chrono::nanoseconds peerTimeout,
                                        std::chrono::nanoseconds wait, ReplyClock& clock) {
    struct Slot {
        std::mutex mutex;
        std::condition_variable done;
        bool completed = false;
        std::optional<LanBytes> reply;
    };
    const auto slot = std::make_shared<Slot>();
    peer.request(std::move(bytes), peerTimeout, [slot](std::optional<LanBytes> reply) {
        const std::lock_guard guard(slot->mutex);
        slot->reply = std::move(reply);
        slot->completed = true;
        slot->done.notify_all();
    });
    std::unique_lock lock(slot->mutex);
    if (!clock.await(lock, slot->done, wait, [&slot] { return slot->completed; })) return std::nullopt;
    return std::move(slot->reply);
}

} // namespace kirvo
