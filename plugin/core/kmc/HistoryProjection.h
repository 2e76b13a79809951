#pragma once

// The clock-only history of the native meter interface: a 100 ms clock history
// over one meter core, drained by its own worker thread, which answers one
// statistics request at a time. Callers never wait on the worker: submit and
// poll only try its lock and report "busy" instead.

#include "clock/ClockHistory.h"
#include "meter/MeterCore.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace kirvo::nativecore {

class HistoryProjection {
public:
    // Request answers.
    static constexpr std::int32_t kQueued = 0;
    static constexpr std::int32_t kBusy = 1;
    static constexpr std::int32_t kStopped = 3;

    struct Result {
        std::uint64_t requestId = 0;
        std::int32_t status = 0;          // 0 ok; otherwise the history's statistics status
        owner::StatisticsSnapshot statistics; // valid when status is 0
    };

    // Attaches a clock history to `core` (which must not have processed audio since
    // its construction) and starts the worker. Null on any failure. The core must
    // outlive the projection and must not process audio while it is destroyed.
    static std::unique_ptr<HistoryProjection> make(MeterCore& core) noexcept;
    ~HistoryProjection();
    HistoryProjection(const HistoryProjection&) = delete;
    HistoryProjection& operator=(const HistoryProjection&) = delete;

    // The clock history, for the feeder's per-block coordinates on the audio thread.
    owner::ClockHistory& clockHistory() noexcept { return *history_; }

    // Queues a statistics request for clockEpoch: kQueued, or kBusy when a request or
    // an unread answer is still held or the worker holds its lock.
    std::int32_t submitStatistics(std::uint64_t requestId, std::uint64_t clockEpoch) noexcept;

    // Takes the answer, if one is ready, without waiting.
    bool pollResult(Result& out) noexcept;

private:
    HistoryProjection(MeterCore& core, std::unique_ptr<owner::ClockHistory> history);
    void workerLoop_() noexcept;

    static constexpr std::uint64_t kDrainQuota = 256;
    static constexpr int kWaitMs = 10;

    MeterCore& core_;
    std::unique_ptr<owner::ClockHistory> history_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool hasRequest_ = false;
    std::uint64_t requestId_ = 0;
    std::uint64_t requestEpoch_ = 0;
    bool hasResult_ = false;
    Result result_;
    std::thread worker_;
};

} // namespace kirvo::nativecore
