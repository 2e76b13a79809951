#pragma once

// Stopping a capture in stages that never free what the capture thread can still touch: stop
// the stream, drain the gate, join the thread, close the stream, release the system-output
// helpers, destroy the core, clear the gate and only then free the buffers. Each advance runs
// as far as it can and stops at the first stage that fails, keeping everything needed to retry
// that stage; a teardown that does not finish is parked and retried every 25 ms on the main
// thread, and after 40 failed retries quarantined (device capture then stays off).
// Everything here runs on the main thread.

#include "input/CaptureResources.h"
#include "input/MainExecutor.h"
#include "input/platform/CaptureStream.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct kmc;

namespace kirvo {

class CaptureGate;

/// One "KIRVO-LOG" line: the prefix, a space and {"level":…,"msg":…,"type":"log"}.
std::string logLine(std::string_view level, std::string_view msg);

class CaptureTeardown {
public:
    enum class Stage : int { stop = 0, drain, uninitialize, dispose, aggregate, tap, core, clear, done };
    /// "stop", "drain", … "done".
    static std::string_view stageName(Stage stage) noexcept;

    /// `unit` may be null (no stream); aggID and tapID are the stream's helper ids, 0 when none;
    /// session is the gate token of the stopped capture, 0 when it never started.
    CaptureTeardown(std::shared_ptr<CaptureStream> unit, std::shared_ptr<CaptureResources> res, kmc* core,
                    std::uint32_t aggID, std::uint32_t tapID, std::uint64_t session);

    Stage stage = Stage::stop;
    /// The stream object, kept until its helpers are released; `unitOpen` says whether it
    /// still has to be closed (the dispose stage clears it).
    std::shared_ptr<CaptureStream> unit;
    bool unitOpen = false;
    std::shared_ptr<CaptureResources> res;
    kmc* core = nullptr;
    std::uint32_t aggID = 0;
    std::uint32_t tapID = 0;
    std::uint64_t session = 0;
    std::int64_t attempts = 0;
    std::int32_t drainPolls = 40;
    std::int32_t drainMicros = 500;
    /// One entry per platform call made, in call order, across all attempts.
    std::vector<std::pair<std::string, std::int32_t>> status;

    /// "session=3 stage=drain attempts=0 stop=0 drain=-1" (a trailing space when status is empty).
    std::string summary() const;
};

/// Runs teardowns, parks and quarantines them. The application keeps one for the process.
class TeardownControl {
public:
    using Log = std::function<void(std::string_view level, std::string_view msg)>;
    static constexpr std::int64_t parkMaxAttempts = 40;
    static constexpr std::chrono::milliseconds parkRetryDelay{25};

    /// coreLock is the lock the meter core's readers take; the core stage destroys under it.
    TeardownControl(CaptureGate& gate, MainExecutor& executor, std::mutex& coreLock);
    ~TeardownControl();
    TeardownControl(const TeardownControl&) = delete;
    TeardownControl& operator=(const TeardownControl&) = delete;

    /// (level, message) with level "warn", "info" or "error"; unset: failures are silent.
    Log onLog;

    /// Closes the gate, then runs stages until one fails (false) or done is reached (true).
    bool advanceTeardown(CaptureTeardown& teardown);
    /// Keeps the teardown as parked (replacing one parked before), drains without waiting from
    /// now on, reports and schedules a retry.
    void park(std::shared_ptr<CaptureTeardown> teardown);
    /// One retry parkRetryDelay from now on the main executor.
    void scheduleParkRetry();

    const std::shared_ptr<CaptureTeardown>& parked() const noexcept { return parked_; }
    const std::shared_ptr<CaptureTeardown>& quarantined() const noexcept { return quarantined_; }
    bool nativeDisabled() const noexcept { return nativeDisabled_; }

private:
    bool runStage(CaptureTeardown& teardown);
    void retry();
    void report(std::string_view level, const std::string& msg) const;

    CaptureGate& gate_;
    MainExecutor& executor_;
    std::mutex& coreLock_;
    std::shared_ptr<CaptureTeardown> parked_;
    std::shared_ptr<CaptureTeardown> quarantined_;
    // Later quarantined teardowns: kept too, since their streams may still run a thread.
    std::vector<std::shared_ptr<CaptureTeardown>> keptForever_;
    bool nativeDisabled_ = false;
    // Scheduled retries hold this weakly: a control that is gone is not reached.
    std::shared_ptr<TeardownControl*> self_;
};

} // namespace kirvo
