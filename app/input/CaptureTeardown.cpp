/*
 * Carries a stopped capture through its stages, from stopping the stream to freeing the buffers,
 * and remembers in the teardown object how far it got. advanceTeardown() steps until runStage()
 * reports a failure, so a later call resumes at the stage that failed. A teardown given to park()
 * is advanced again by retry() on a timer until it finishes or its attempts run out. Quarantine
 * then keeps the stream, core and buffers it still holds, because a thread may still use them.
 */
#include "input/CaptureTeardown.h"

#include "gate/CaptureGate.h"
#include "json/JsonWriter.h"
#include "kmc/kmc.h"

#include <array>

namespace kirvo {

std::string logLine(std::string_view level, std::string_view msg) {
    std::string line = "KIRVO-LOG ";
    // The writer works on `line` itself, so the JSON lands right behind the prefix.
    JsonWriter json(line);
    json.raw("{").key("level").string(level);
    json.raw(",").key("msg").string(msg);
    json.raw(",").key("type").string("log").raw("}");
    return line;
}

std::string_view CaptureTeardown::stageName(Stage stage) noexcept {
    // Indexed by the enum's value, so the names must stay in the order of Stage: drain is 1 and
    // gives "drain". A value past done gives "?".
    static constexpr std::array<std::string_view, 9> kNames{"stop", "drain", "uninitialize", "dispose", "aggregate",
                                                            "tap",  "core",  "clear",        "done"};
    const auto index = static_cast<std::size_t>(stage);
    return index < kNames.size() ? kNames[index] : std::string_view("?");
}

// unitOpen tests the member `unit`, which is set first because it is declared first; the parameter
// unit_ has been moved from by then.
CaptureTeardown::CaptureTeardown(std::shared_ptr<CaptureStream> unit_, std::shared_ptr<CaptureResources> res_,
                                 kmc* core_, std::uint32_t aggID_, std::uint32_t tapID_, std::uint64_t session_)
    : unit(std::move(unit_))
    , unitOpen(unit != nullptr)
    , res(std::move(res_))
    , core(core_)
    , aggID(aggID_)
    , tapID(tapID_)
    , session(session_) {}

std::string CaptureTeardown::summary() const {
    std::string text = "session=" + std::to_string(session) + " stage=" + std::string(stageName(stage)) +
                       " attempts=" + std::to_string(attempts) + " ";
    // A stage that was retried shows up again, as in "stop=-5 stop=0".
    for (std::size_t i = 0; i < status.size(); ++i) {
        if (i > 0) text += ' ';
        text += status[i].first + "=" + std::to_string(status[i].second);
    }
    return text;
}

TeardownControl::TeardownControl(CaptureGate& gate, MainExecutor& executor, std::mutex& coreLock)
    : gate_(gate), executor_(executor), coreLock_(coreLock), self_(std::make_shared<TeardownControl*>(this)) {}

TeardownControl::~TeardownControl() = default;

void TeardownControl::report(std::string_view level, const std::string& msg) const {
    if (onLog) onLog(level, msg);
}

bool TeardownControl::advanceTeardown(CaptureTeardown& teardown) {
    // Whatever stage this resumes from, no capture thread may enter again.
    gate_.close();
    while (teardown.stage != CaptureTeardown::Stage::done) {
        if (!runStage(teardown)) return false;
        // Reached only after success, so a failed stage runs again next time and the finished ones
        // do not. clear is 7, so the last step gives 8, which is done.
        teardown.stage = static_cast<CaptureTeardown::Stage>(static_cast<int>(teardown.stage) + 1);
    }
    return true;
}

bool TeardownControl::runStage(CaptureTeardown& t) {
    using Stage = CaptureTeardown::Stage;
    // Records a platform call; on failure reports `what` with the summary that shows it.
    const auto call = [&](const char* name, int result, const char* what) {
        // Recorded before the report, so the summary in the message already includes this result.
        t.status.emplace_back(name, result);
        if (result != 0) report("warn", std::string(what) + t.summary());
        return result == 0;
    };
    switch (t.stage) {
    case Stage::stop:
        // Without an open stream there is nothing to stop, and the stage passes with no status
        // entry.
        return !t.unitOpen || call("stop", t.unit->stop(), "capture stop failed: ");
    case Stage::drain:
        // Until this passes a capture thread may still be inside the gate, so nothing it uses may
        // go away earlier. drain() answers only yes or no, hence the fixed -1 in the status.
        if (gate_.drain(t.drainPolls, t.drainMicros)) return true;
        t.status.emplace_back("drain", -1);
        report("warn", "capture drain incomplete: " + t.summary() + " active=" + std::to_string(gate_.active()));
        return false;
    case Stage::uninitialize:
        // Takes the same poll limits as the drain, so after park() it also gets 1 and 0.
        return !t.unitOpen ||
               call("uninitialize", t.unit->uninitialize(t.drainPolls, t.drainMicros), "capture uninitialize failed: ");
    case Stage::dispose:
        if (!t.unitOpen) return true;
        if (!call("dispose", t.unit->dispose(), "capture dispose failed: ")) return false;
        t.unitOpen = false;
        return true;
    case Stage::aggregate:
        if (t.aggID == 0) return true;
        // The helpers are destroyed through the stream object, which is why `unit` has to outlast
        // the dispose stage. With an id but no stream the result counts as 0 and the stage passes.
        if (!call("aggregate", t.unit ? t.unit->destroyAggregate(t.aggID) : 0, "tap aggregate destroy failed: "))
            return false;
        t.aggID = 0;
        return true;
    case Stage::tap:
        if (t.tapID != 0) {
            if (!call("tap", t.unit ? t.unit->destroyTap(t.tapID) : 0, "process tap destroy failed: ")) return false;
            t.tapID = 0;
        }
        // Closed and its helpers released: the stream object itself can go.
        t.unit.reset();
        return true;
    case Stage::core: {
        const std::lock_guard<std::mutex> lock(coreLock_);
        if (t.core != nullptr) kmc_destroy(t.core);
        t.core = nullptr;
        return true;
    }
    case Stage::clear:
        // A refusal leaves the buffers allocated and the stage at clear, so the next attempt asks
        // again.
        if (!gate_.clear()) {
            report("warn", "capture gate clear refused: " + t.summary());
            return false;
        }
        // Only now can no capture thread see the buffers.
        if (t.res) t.res->release();
        t.res.reset();
        return true;
    case Stage::done:
        return true;
    }
    return true;
}

void TeardownControl::park(std::shared_ptr<CaptureTeardown> teardown) {
    parked_ = std::move(teardown);
    // Passing null just empties the parked slot and schedules nothing.
    if (!parked_) return;
    // Retries run on the main thread: check the gate once, never sleep.
    parked_->drainPolls = 1;
    parked_->drainMicros = 0;
    report("warn", "capture parked: " + parked_->summary());
    scheduleParkRetry();
}

void TeardownControl::scheduleParkRetry() {
    std::weak_ptr<TeardownControl*> weak = self_;
    executor_.after(parkRetryDelay, [weak] {
        if (const auto self = weak.lock()) (*self)->retry();
    });
}

void TeardownControl::retry() {
    if (!parked_) return;
    // This copy keeps the teardown alive once parked_ is reset, for the final report and for the
    // quarantine.
    const std::shared_ptr<CaptureTeardown> teardown = parked_;
    teardown->attempts += 1;
    if (advanceTeardown(*teardown)) {
        parked_.reset();
        report("info", "capture park resolved: " + teardown->summary());
        return;
    }
    // The count was raised before the try, so failures 1 to 39 schedule another retry and the 40th
    // falls through to quarantine. At 25 ms apart that is at least one second after parking.
    if (teardown->attempts < parkMaxAttempts) {
        scheduleParkRetry();
        return;
    }
    parked_.reset();
    // Kept for the rest of the process with everything it holds: a stuck thread may touch it.
    if (!quarantined_)
        quarantined_ = teardown;
    else
        keptForever_.push_back(teardown);
    nativeDisabled_ = true;
    report("error", "capture quarantined, native input disabled for this session: " + teardown->summary());
}

} // namespace kirvo
