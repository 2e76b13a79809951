#pragma once
// The service mutex: a std::mutex that also adds up how long it was held, so a load run can report
// what share of the time the room state was locked. Two steady-clock reads per hold.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "warden/HoldTiming.h"

namespace kirvo {

class BusyMutex {
public:
    void lock() {
        mutex_.lock();
        heldSince_ = now_();
    }
    bool try_lock() {
        if (!mutex_.try_lock()) return false;
        heldSince_ = now_();
        return true;
    }
    void unlock() {
        const std::int64_t held = now_() - heldSince_;
        busyNs_.fetch_add(held, std::memory_order_relaxed);
#ifdef KIRVO_MUTEX_HOLD_TIMING
        recordServiceHold(held); // still held: the table needs no lock of its own
#endif
        mutex_.unlock();
    }

    /** Nanoseconds the mutex was held in all, up to the last unlock. Safe from any thread. */
    std::int64_t busyNs() const { return busyNs_.load(std::memory_order_relaxed); }

private:
    static std::int64_t now_() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    std::mutex mutex_;
    std::int64_t heldSince_ = 0; // written and read only by the holder
    std::atomic<std::int64_t> busyNs_{0};
};

} // namespace kirvo
