/*
 * Runs a one-at-a-time statistics exchange between callers and a worker thread that also keeps the
 * clock history drained. make attaches the history to the core before starting the thread; after
 * that a request passes from submitStatistics through workerLoop_ to pollResult. The flags,
 * request fields and result are shared under mutex_, while the history is drained and queried with
 * the lock released. Destruction joins the worker before detaching the observer.
 */
#include "kmc/HistoryProjection.h"

#include <chrono>
#include <new>

namespace kirvo::nativecore {

namespace {
// One retained row: the projection answers statistics only, which come from the
// tracked history and the raw accumulator rather than the retained rows.
constexpr std::uint32_t kRetainedRows = 1;
} // namespace

HistoryProjection::HistoryProjection(MeterCore& core, std::unique_ptr<owner::ClockHistory> history)
    : core_(core), history_(std::move(history)) {}

std::unique_ptr<HistoryProjection> HistoryProjection::make(MeterCore& core) noexcept {
    try {
        auto history = std::make_unique<owner::ClockHistory>(kRetainedRows, true);
        std::unique_ptr<HistoryProjection> projection(new HistoryProjection(core, std::move(history)));
        if (!core.attachClockObserver(&owner::ClockHistory::sink, projection->history_.get())) return nullptr;
        try {
            projection->worker_ = std::thread([p = projection.get()] { p->workerLoop_(); });
        } catch (...) {
            core.detachClockObserver();
            return nullptr;
        }
        return projection;
    } catch (...) {
        return nullptr;
    }
}

HistoryProjection::~HistoryProjection() {
    {
        // With stop_ set under the lock, the worker either sees it at its check or is already
        // waiting and gets the notification.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
    core_.detachClockObserver();
}

std::int32_t HistoryProjection::submitStatistics(std::uint64_t requestId, std::uint64_t clockEpoch) noexcept {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return kBusy;
    if (stop_) return kStopped;
    if (hasRequest_ || hasResult_) return kBusy;
    hasRequest_ = true;
    requestId_ = requestId;
    requestEpoch_ = clockEpoch;
    lock.unlock();
    wake_.notify_one();
    return kQueued;
}

bool HistoryProjection::pollResult(Result& out) noexcept {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock() || !hasResult_) return false;
    out = result_;
    hasResult_ = false;
    return true;
}

void HistoryProjection::workerLoop_() noexcept {
    std::unique_lock lock(mutex_);
    while (true) {
        lock.unlock();
        const std::uint64_t moved = history_->drain(kDrainQuota);
        lock.lock();
        bool executed = false;
        // hasRequest_ is cleared before the calculation, so another request can be queued
        // meanwhile; it is held back here until pollResult takes the first answer, which would
        // otherwise be overwritten.
        if (hasRequest_ && !hasResult_) {
            const std::uint64_t id = requestId_;
            const std::uint64_t epoch = requestEpoch_;
            hasRequest_ = false;
            lock.unlock();
            Result answer;
            answer.requestId = id;
            try {
                answer.status = history_->historyStatistics(epoch, answer.statistics);
            } catch (...) {
                answer.status = owner::kStatisticsInvalid;
            }
            lock.lock();
            result_ = answer;
            hasResult_ = true;
            executed = true;
        }
        if (stop_) return;
        // Sleeps only after an idle pass. A request queued during the calculation finds executed
        // true, so its missed notification costs no wait here.
        if (moved == 0 && !executed) wake_.wait_for(lock, std::chrono::milliseconds(kWaitMs));
    }
}

} // namespace kirvo::nativecore
