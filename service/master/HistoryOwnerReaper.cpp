#include "master/HistoryOwnerReaper.h"

#include "meter/MeterCore.h"
#include "owner/ProgrammeOwner.h"

namespace kirvo {

HistoryOwnerReaper::Retired::Retired(std::unique_ptr<owner::ProgrammeOwner> o, std::unique_ptr<MeterCore> c) noexcept
    : owner(std::move(o)), core(std::move(c)) {}
HistoryOwnerReaper::Retired::Retired(Retired&&) noexcept = default;
HistoryOwnerReaper::Retired& HistoryOwnerReaper::Retired::operator=(Retired&&) noexcept = default;
HistoryOwnerReaper::Retired::~Retired() = default;

HistoryOwnerReaper::HistoryOwnerReaper() = default;

HistoryOwnerReaper::~HistoryOwnerReaper() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    // Owners queued after the thread could not be started are stopped here.
    for (Retired& retired : queue_) stop_(retired);
}

void HistoryOwnerReaper::stop_(Retired& retired) noexcept {
    if (retired.owner) {
        try {
            retired.owner->stop();
        } catch (...) {
            // Its report is not wanted; a failing stop leaves nothing to keep.
        }
    }
    retired.owner.reset();
    retired.core.reset();
}

void HistoryOwnerReaper::retire(std::unique_ptr<owner::ProgrammeOwner> owner,
                                std::unique_ptr<MeterCore> core) noexcept {
    Retired retired{std::move(owner), std::move(core)};
    if (!retired.owner) return; // the core alone is released at once
    try {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) thread_ = std::thread([this] { run_(); });
        queue_.push_back(std::move(retired));
    } catch (...) {
        // No thread or no queue entry: stop it here, as before there was a reaper.
        stop_(retired);
        return;
    }
    wake_.notify_all();
}

void HistoryOwnerReaper::drain() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return queue_.empty() && inFlight_ == 0; });
}

void HistoryOwnerReaper::run_() noexcept {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return ending_ || !queue_.empty(); });
        if (queue_.empty()) return;
        Retired retired = std::move(queue_.front());
        queue_.pop_front();
        ++inFlight_;
        lock.unlock();
        if (beforeStop) beforeStop();
        stop_(retired);
        lock.lock();
        --inFlight_;
        wake_.notify_all();
    }
}

} // namespace kirvo
