/*
 * Captures what a sound-server output plays through a float32 record stream on that sink's
 * monitor. open() connects and finds the sink, the next steps settle the format, and prepare()
 * connects the record stream; both run the libpulse loop on the calling thread. After
 * startThread() the capture thread runs the loop through wait() and takes audio through read(),
 * while stop() only wakes it. Teardown releases the stream first, then the context and loop it
 * depends on.
 */
#include "input/platform/PulseTapStream.h"

#include "input/NativeInput.h"
#include "input/platform/AudioSystem.h"
#include "input/platform/PulseLoop.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>

namespace kirvo {

namespace {

// Fragments of at most this many frames keep each wait short.
constexpr std::int64_t kFragmentFrames = 1024;

// A fresh allowance per call: open() spends one on connecting and both lookups together, prepare()
// another on the record stream.
std::chrono::steady_clock::time_point startDeadline() {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(AudioSystem::kTapStartTimeoutMs);
}

struct Lookup {
    std::string sinkName;
    bool haveInfo = false;
    bool done = false;
    bool found = false;
    pa_sink_info sink{};
    std::string monitor;
};

void onServerInfo(pa_context*, const pa_server_info* info, void* user) {
    auto& lookup = *static_cast<Lookup*>(user);
    if (info != nullptr && info->default_sink_name != nullptr) lookup.sinkName = info->default_sink_name;
    // Set even when no default sink was named, so the wait in open() ends.
    lookup.haveInfo = true;
}

void onSinkInfo(pa_context*, const pa_sink_info* sink, int eol, void* user) {
    auto& lookup = *static_cast<Lookup*>(user);
    // eol is positive after the last record and negative on an error such as an unknown name. Both
    // end the wait; found tells whether a sink came before.
    if (eol != 0 || sink == nullptr) {
        lookup.done = true;
        return;
    }
    lookup.found = true;
    // A shallow copy: its pointers are valid only during this callback. Later code may read plain
    // values such as the index, spec and channel map, and the monitor name gets its own copy.
    lookup.sink = *sink;
    lookup.monitor = sink->monitor_source_name != nullptr ? sink->monitor_source_name : "";
}

} // namespace

PulseTapStream::~PulseTapStream() {
    // A thread still running belongs to a teardown that never finished: leave everything to it.
    if (thread_.running()) return;
    (void)dispose();
    releaseLink();
}

// Frees the context before the loop whose API it uses. Clearing the pointers makes a repeated call
// do nothing and lets open() begin afresh.
void PulseTapStream::releaseLink() noexcept {
    if (context_ != nullptr) {
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    if (loop_ != nullptr) {
        pa_mainloop_free(loop_);
        loop_ = nullptr;
    }
}

// context_ stays set only after a complete open, because the failure paths release the link; a
// repeated call can therefore return 0 at once.
int PulseTapStream::open() {
    if (context_ != nullptr) return 0;
    const auto deadline = startDeadline();
    loop_ = pa_mainloop_new();
    if (loop_ == nullptr) return -ENOMEM;
    context_ = pa_context_new(pa_mainloop_get_api(loop_), "KIRVO Meter");
    if (context_ == nullptr) {
        releaseLink();
        return -ENOMEM;
    }
    // Only a server that already runs counts: capturing must never start one.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        releaseLink();
        return -ECONNREFUSED;
    }
    bool broken = false;
    const bool ready = runPulseLoopUntil(loop_, deadline, [&] {
        const pa_context_state_t state = pa_context_get_state(context_);
        broken = !PA_CONTEXT_IS_GOOD(state);
        return broken || state == PA_CONTEXT_READY;
    });
    if (!ready || broken) {
        releaseLink();
        return broken ? -ECONNREFUSED : -ETIMEDOUT;
    }

    Lookup lookup;
    std::string_view wanted = std::string_view(uid_).substr(NativeInput::tapPrefix.size());
    if (uid_ == NativeInput::systemTapUID) {
        pa_operation* info = pa_context_get_server_info(context_, onServerInfo, &lookup);
        const bool answered = info != nullptr && runPulseLoopUntil(loop_, deadline, [&] { return lookup.haveInfo; });
        // Dropping the reference does not cancel the query. On a timeout releaseLink() disconnects
        // the context before lookup goes out of scope, so no late callback reaches it.
        if (info != nullptr) pa_operation_unref(info);
        if (!answered) {
            releaseLink();
            return -ETIMEDOUT;
        }
        wanted = lookup.sinkName;
    }
    const std::string sinkName(wanted);
    pa_operation* sink = pa_context_get_sink_info_by_name(context_, sinkName.c_str(), onSinkInfo, &lookup);
    const bool answered = sink != nullptr && runPulseLoopUntil(loop_, deadline, [&] { return lookup.done; });
    if (sink != nullptr) pa_operation_unref(sink);
    if (!answered || !lookup.found || lookup.monitor.empty()) {
        releaseLink();
        return answered ? -ENOENT : -ETIMEDOUT;
    }
    monitor_ = lookup.monitor;
    // Sink index 0 becomes id 1, which keeps 0 free to mean none.
    monitorID_ = lookup.sink.index + 1;
    // The sink's own spec and map are kept apart from spec_, which select() may change, so that
    // setFloatNonInterleaved() can compare the two.
    sinkSpec_ = lookup.sink.sample_spec;
    sinkMap_ = lookup.sink.channel_map;
    spec_ = sinkSpec_;
    spec_.format = PA_SAMPLE_FLOAT32LE;
    return 0;
}

int PulseTapStream::select(std::int64_t channels, double rateHz) {
    if (context_ == nullptr) return -EBADFD;
    // Zero or negative values keep the sink's own. The count is capped because the field is one
    // byte: 300 would wrap to 44. pa_sample_spec_valid later turns down counts that libpulse does
    // not support.
    if (channels > 0) spec_.channels = static_cast<std::uint8_t>(std::min<std::int64_t>(channels, 255));
    if (rateHz > 0) spec_.rate = static_cast<std::uint32_t>(std::lround(rateHz));
    return 0;
}

std::optional<StreamFormat> PulseTapStream::format() {
    if (context_ == nullptr || spec_.channels == 0) return std::nullopt;
    return StreamFormat{spec_.channels, static_cast<double>(spec_.rate)};
}

int PulseTapStream::setFloatNonInterleaved() {
    if (context_ == nullptr) return -EBADFD;
    spec_.format = PA_SAMPLE_FLOAT32LE;
    if (!pa_sample_spec_valid(&spec_)) return -EINVAL;
    pa_channel_map map{};
    // The sink's channel layout fits only an unchanged channel count; for another count libpulse's
    // default layout is taken and extended as needed.
    if (spec_.channels == sinkSpec_.channels)
        map = sinkMap_;
    else if (pa_channel_map_init_extend(&map, spec_.channels, PA_CHANNEL_MAP_DEFAULT) == nullptr)
        return -EINVAL;
    if (stream_ == nullptr) stream_ = pa_stream_new(context_, "KIRVO Meter", &spec_, &map);
    // The server de-interleaves nothing: the capture thread does, from float32 frames.
    return stream_ != nullptr ? 0 : -ENOMEM;
}

// Any count can be granted, because read() splits or joins fragments to fill what it is asked for.
std::optional<std::int64_t> PulseTapStream::period(std::int64_t asked) {
    maxFrames_ = asked;
    return asked;
}

int PulseTapStream::prepare() {
    if (stream_ == nullptr) return -EBADFD;
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    // For stereo, 1,024 frames of two 4-byte samples make 8,192 bytes. A shorter period lowers
    // this, a longer one does not raise it.
    attr.fragsize =
        static_cast<std::uint32_t>(std::min(maxFrames_ > 0 ? maxFrames_ : kFragmentFrames, kFragmentFrames) *
                                   static_cast<std::int64_t>(pa_frame_size(&spec_)));
    // These three matter only to playback streams.
    attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    if (pa_stream_connect_record(stream_, monitor_.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) < 0) return -EIO;
    bool broken = false;
    const bool ready = runPulseLoopUntil(loop_, startDeadline(), [&] {
        const pa_stream_state_t state = pa_stream_get_state(stream_);
        broken = !PA_STREAM_IS_GOOD(state);
        return broken || state == PA_STREAM_READY;
    });
    // Checked first, because ready is also true when the stream broke.
    if (broken) return -EIO;
    return ready ? 0 : -ETIMEDOUT;
}

int PulseTapStream::startThread(CaptureGate& gate, std::uint64_t token, int maxFrames) {
    // The thread uses this object both to wait and to read, so the stream must outlive it.
    return thread_.start(gate, token, maxFrames, *this, [this](int millis) { return wait(millis); });
}

// Only asks for the end; uninitialize() finds out whether the thread has finished.
int PulseTapStream::stop() {
    thread_.requestStop();
    // Wakes the thread from its wait in the loop.
    if (loop_ != nullptr) pa_mainloop_wakeup(loop_);
    return 0;
}

int PulseTapStream::uninitialize(int polls, int micros) {
    return thread_.join(polls, micros);
}

// Must wait until the thread is joined, since read() uses the stream and the fragment without a
// lock.
int PulseTapStream::dispose() {
    if (stream_ == nullptr) return 0;
    // read() may have stopped partway through a fragment, which is still held from its peek.
    if (fragment_ != nullptr || fragmentFrames_ > 0) pa_stream_drop(stream_);
    fragment_ = nullptr;
    fragmentFrames_ = fragmentOffset_ = 0;
    // Disconnecting discards what the server still buffers for us.
    if (pa_stream_get_state(stream_) == PA_STREAM_READY) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
    return 0;
}

int PulseTapStream::destroyAggregate(std::uint32_t) {
    monitor_.clear();
    monitorID_ = 0;
    return 0;
}

int PulseTapStream::destroyTap(std::uint32_t) {
    // The thread may still be inside the loop, so nothing is freed before the join; the caller
    // repeats this stage.
    if (thread_.running()) return -EBUSY;
    releaseLink();
    return 0;
}

// Runs at most one pass of the loop. A 0 does not promise audio: a timeout, a wake-up or an
// unrelated event gives it too, and read() then finds nothing.
int PulseTapStream::wait(int millis) noexcept {
    if (thread_.stopRequested()) return 0;
    if (pa_stream_readable_size(stream_) > 0) return 0;
    // The loop takes its timeout in microseconds: 10 ms becomes 10,000.
    if (pa_mainloop_prepare(loop_, millis * 1000) < 0 || pa_mainloop_poll(loop_) < 0 || pa_mainloop_dispatch(loop_) < 0)
        return -EIO;
    // A lost server or stream shows in these states even when the loop calls themselves succeed.
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)) || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
        return -EIO;
    return 0;
}

// Copies interleaved fragments into one buffer per channel. What does not fit stays held for the
// next call: of a 1,500-frame fragment with 1,024 asked for, 476 frames remain.
int PulseTapStream::read(float* const* buffers, int channels, int frames, bool& gap) noexcept {
    gap = false;
    if (channels != spec_.channels) return -EINVAL;
    const auto width = static_cast<std::size_t>(channels);
    int done = 0;
    while (done < frames) {
        if (fragmentFrames_ == 0) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            // Frames already copied are returned before an error is reported, so they are not
            // lost.
            if (pa_stream_peek(stream_, &data, &bytes) < 0) return done > 0 ? done : -EIO;
            if (bytes == 0) break;
            if (data == nullptr || bytes < width * sizeof(float)) {
                // A hole: the server lost audio for us.
                gap = gap || data == nullptr;
                // A peek returns the same fragment until it is dropped, so without this the loop
                // would not move on.
                pa_stream_drop(stream_);
                continue;
            }
            fragment_ = static_cast<const float*>(data);
            fragmentFrames_ = bytes / (width * sizeof(float));
            fragmentOffset_ = 0;
        }
        const std::size_t n = std::min(static_cast<std::size_t>(frames - done), fragmentFrames_ - fragmentOffset_);
        const float* from = fragment_ + fragmentOffset_ * width;
        for (std::size_t c = 0; c < width; ++c) {
            float* to = buffers[c] + done;
            // In stereo, frame 3 of the second channel is sample 3 * 2 + 1 = 7.
            for (std::size_t i = 0; i < n; ++i) to[i] = from[i * width + c];
        }
        done += static_cast<int>(n);
        fragmentOffset_ += n;
        if (fragmentOffset_ == fragmentFrames_) {
            // fragment_ points into libpulse's memory, which is given back here, so the pointer is
            // cleared with it.
            pa_stream_drop(stream_);
            fragment_ = nullptr;
            fragmentFrames_ = fragmentOffset_ = 0;
        }
    }
    return done;
}

} // namespace kirvo
