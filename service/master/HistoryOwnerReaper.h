#pragma once
// Stops the history owners the master programme lets go of, on a thread of its own. Stopping an
// owner joins its worker thread, so under load it waits on the scheduler, which must never happen
// while the service mutex is held. The owner's meter core goes with it: nothing else uses that core
// again, and the owner detaches its observers from it as it stops.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kirvo {

class MeterCore;
namespace owner {
class ProgrammeOwner;
}

class HistoryOwnerReaper {
public:
    HistoryOwnerReaper();
    /** Stops every owner handed over, then ends the thread. */
    ~HistoryOwnerReaper();
    HistoryOwnerReaper(const HistoryOwnerReaper&) = delete;
    HistoryOwnerReaper& operator=(const HistoryOwnerReaper&) = delete;

    /** Takes a started owner (may be null) and the core it watches; the caller uses neither again.
        Never waits on the owner. Should the thread or the queue entry not be had, the owner is
        stopped here after all. A null owner's core is released here at once. */
    void retire(std::unique_ptr<owner::ProgrammeOwner> owner, std::unique_ptr<MeterCore> core) noexcept;
    /** Returns once every owner handed over before the call is stopped and released. */
    void drain();

    /** Runs on the reaper's thread before each stop (tests hold a stop back with it). Set it before
        the first `retire`. */
    std::function<void()> beforeStop;

private:
    struct Retired {
        Retired(std::unique_ptr<owner::ProgrammeOwner> owner, std::unique_ptr<MeterCore> core) noexcept;
        Retired(Retired&&) noexcept;
        Retired& operator=(Retired&&) noexcept;
        ~Retired();
        std::unique_ptr<owner::ProgrammeOwner> owner;
        std::unique_ptr<MeterCore> core;
    };
    static void stop_(Retired& retired) noexcept;
    void run_() noexcept;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Retired> queue_;
    std::size_t inFlight_ = 0; ///< taken off the queue and not yet released
    bool ending_ = false;
    std::thread thread_; ///< started with the first owner handed over
};

} // namespace kirvo
