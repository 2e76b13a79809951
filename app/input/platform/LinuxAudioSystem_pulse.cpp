/*
 * Asks the running sound server for its sinks and default sink over a connection that lasts for
 * one call. The loop runs only on the calling thread, inside runPulseLoopUntil, so the callbacks
 * can fill the shared Answer without locks. One deadline covers connecting and both queries, and
 * anything short of a complete answer gives nothing.
 */
#include "input/platform/LinuxAudioSystem.h"
#include "input/platform/PulseLoop.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <memory>

namespace kirvo {

namespace {

struct MainloopFree {
    void operator()(pa_mainloop* loop) const { pa_mainloop_free(loop); }
};
struct ContextRelease {
    void operator()(pa_context* context) const {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
};
struct OperationRelease {
    void operator()(pa_operation* operation) const {
        // A query still running is cancelled, so its callback cannot write to the Answer after the
        // caller has given up.
        if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_operation_cancel(operation);
        pa_operation_unref(operation);
    }
};
using Operation = std::unique_ptr<pa_operation, OperationRelease>;

// What the callbacks collect while the loop runs.
struct Answer {
    SoundServerView view;
    bool haveInfo = false;
    bool haveSinks = false;
    bool failed = false;
};

void onServerInfo(pa_context*, const pa_server_info* info, void* user) {
    auto& answer = *static_cast<Answer*>(user);
    if (info == nullptr) {
        answer.failed = true;
        return;
    }
    if (info->default_sink_name != nullptr) answer.view.defaultSinkName = info->default_sink_name;
    answer.haveInfo = true;
}

void onSink(pa_context*, const pa_sink_info* sink, int eol, void* user) {
    auto& answer = *static_cast<Answer*>(user);
    // libpulse calls this once per sink with eol 0, then once with a positive eol and no sink; a
    // negative eol reports an error.
    if (eol < 0) {
        answer.failed = true;
        return;
    }
    if (eol > 0 || sink == nullptr) {
        answer.haveSinks = true;
        return;
    }
    answer.view.sinks.push_back({sink->index, sink->name != nullptr ? sink->name : "",
                                 sink->description != nullptr ? sink->description : "", sink->sample_spec.channels,
                                 static_cast<double>(sink->sample_spec.rate)});
}

} // namespace

std::optional<SoundServerView> LinuxAudioSystem::soundServer() {
    // Fixed once for the whole exchange: if connecting takes 300 of the 500 ms, the queries have
    // 200 ms left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kServerTimeoutMs);
    const std::unique_ptr<pa_mainloop, MainloopFree> loop(pa_mainloop_new());
    if (!loop) return std::nullopt;
    const std::unique_ptr<pa_context, ContextRelease> context(
        pa_context_new(pa_mainloop_get_api(loop.get()), "kirvo-input"));
    if (!context) return std::nullopt;
    // Only a server that already runs counts: asking must never start one.
    if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return std::nullopt;

    bool broken = false;
    const bool ready = runPulseLoopUntil(loop.get(), deadline, [&] {
        const pa_context_state_t state = pa_context_get_state(context.get());
        // A failed or closed connection ends the wait at once instead of using up the deadline.
        broken = !PA_CONTEXT_IS_GOOD(state);
        return broken || state == PA_CONTEXT_READY;
    });
    if (!ready || broken) return std::nullopt;

    // Declared before the operations that point to it, so they are released first.
    Answer answer;
    const Operation info(pa_context_get_server_info(context.get(), onServerInfo, &answer));
    // Both queries are under way together, and the wait below accepts their answers in either
    // order.
    const Operation sinks(pa_context_get_sink_info_list(context.get(), onSink, &answer));
    if (!info || !sinks) return std::nullopt;
    const bool answered = runPulseLoopUntil(loop.get(), deadline, [&] {
        return answer.failed || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context.get())) ||
               (answer.haveInfo && answer.haveSinks);
    });
    // The wait also ends when the connection is lost, so both halves are checked again here.
    if (!answered || answer.failed || !answer.haveInfo || !answer.haveSinks) return std::nullopt;
    return std::move(answer.view);
}

} // namespace kirvo
