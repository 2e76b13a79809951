/*
 * Captures audio from an ALSA device as one float buffer per channel. Setup goes from open()
 * through select(), setFloatNonInterleaved() and period(), which narrow params_, to prepare(),
 * which installs them; then startThread() and start() set the capture going. On the capture side
 * wait() and read() share recover(), which restarts the stream after lost audio and leaves a note
 * in gapPending_. Teardown is stop(), uninitialize() to join the thread, then dispose(). Calls
 * that return int report failure as a negative code.
 */
#include "input/platform/AlsaCaptureStream.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cmath>

namespace kirvo {

AlsaCaptureStream::~AlsaCaptureStream() {
    // A thread still running belongs to a teardown that never finished: leave everything to it.
    if (thread_.running()) return;
    (void)dispose();
    if (params_ != nullptr) snd_pcm_hw_params_free(params_);
}

int AlsaCaptureStream::open() {
    if (pcm_ != nullptr) return 0;
    // The plug layer converts to the float non-interleaved layout whatever the device's own is.
    const std::string name = uid_.find('\'') == std::string::npos ? "plug:'" + uid_ + "'" : uid_;
    // An id such as hw:0 is opened as plug:'hw:0', while one that contains a quote is used as it
    // stands. Non-blocking mode makes a read without data return -EAGAIN, so the waiting is left
    // to wait().
    int result = snd_pcm_open(&pcm_, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    if (result < 0) {
        pcm_ = nullptr;
        return result;
    }
    result = snd_pcm_hw_params_malloc(&params_);
    if (result < 0) return result;
    return snd_pcm_hw_params_any(pcm_, params_);
}

int AlsaCaptureStream::select(std::int64_t channels, double rateHz) {
    if (pcm_ == nullptr || params_ == nullptr) return -EBADFD;
    // A count or rate of 0 or less falls back to 2 channels and 48000 Hz. Both are requests for
    // the nearest match, so the granted values must be read back with format().
    unsigned int wanted = channels > 0 ? static_cast<unsigned int>(channels) : 2u;
    int result = snd_pcm_hw_params_set_channels_near(pcm_, params_, &wanted);
    if (result < 0) return result;
    unsigned int rate = rateHz > 0 ? static_cast<unsigned int>(std::lround(rateHz)) : 48000u;
    int dir = 0;
    return snd_pcm_hw_params_set_rate_near(pcm_, params_, &rate, &dir);
}

std::optional<StreamFormat> AlsaCaptureStream::format() {
    if (params_ == nullptr) return std::nullopt;
    unsigned int channels = 0;
    unsigned int rate = 0;
    int dir = 0;
    // ALSA answers only when the parameters have narrowed to a single value, so this gives nothing
    // before a successful select().
    if (snd_pcm_hw_params_get_channels(params_, &channels) < 0) return std::nullopt;
    if (snd_pcm_hw_params_get_rate(params_, &rate, &dir) < 0) return std::nullopt;
    return StreamFormat{channels, static_cast<double>(rate)};
}

int AlsaCaptureStream::setFloatNonInterleaved() {
    if (pcm_ == nullptr) return -EBADFD;
    const int result = snd_pcm_hw_params_set_access(pcm_, params_, SND_PCM_ACCESS_RW_NONINTERLEAVED);
    if (result < 0) return result;
    return snd_pcm_hw_params_set_format(pcm_, params_, SND_PCM_FORMAT_FLOAT_LE);
}

std::optional<std::int64_t> AlsaCaptureStream::period(std::int64_t asked) {
    if (pcm_ == nullptr) return std::nullopt;
    snd_pcm_uframes_t frames = static_cast<snd_pcm_uframes_t>(asked);
    int dir = 0;
    if (snd_pcm_hw_params_set_period_size_near(pcm_, params_, &frames, &dir) < 0) return std::nullopt;
    // Asks for room for four periods: a granted period of 512 frames asks for 2048. A refusal is
    // ignored and ALSA picks the size.
    snd_pcm_uframes_t buffer = frames * 4;
    (void)snd_pcm_hw_params_set_buffer_size_near(pcm_, params_, &buffer);
    // Reads ask for at most the asked count, whatever period the device chose.
    return asked;
}

int AlsaCaptureStream::prepare() {
    if (pcm_ == nullptr) return -EBADFD;
    // The hardware parameters go first, because the software parameters read below belong to the
    // installed configuration.
    int result = snd_pcm_hw_params(pcm_, params_);
    if (result < 0) return result;
    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    result = snd_pcm_sw_params_current(pcm_, sw);
    if (result < 0) return result;
    // Only start() starts the flow: a read racing it must not start it first.
    snd_pcm_uframes_t boundary = 0;
    (void)snd_pcm_sw_params_get_boundary(sw, &boundary);
    (void)snd_pcm_sw_params_set_start_threshold(pcm_, sw, boundary);
    result = snd_pcm_sw_params(pcm_, sw);
    if (result < 0) return result;
    return snd_pcm_prepare(pcm_);
}

int AlsaCaptureStream::startThread(CaptureGate& gate, std::uint64_t token, int maxFrames) {
    // The thread is given this object and a callback bound to it, so the stream must stay alive
    // until uninitialize() has joined the thread.
    return thread_.start(gate, token, maxFrames, *this, [this](int millis) { return wait(millis); });
}

int AlsaCaptureStream::start() {
    return pcm_ == nullptr ? -EBADFD : snd_pcm_start(pcm_);
}

int AlsaCaptureStream::stop() {
    // Requested before the drop, so that a wait() beginning afterwards returns at once instead of
    // touching the stopped stream.
    thread_.requestStop();
    return pcm_ == nullptr ? 0 : snd_pcm_drop(pcm_);
}

int AlsaCaptureStream::uninitialize(int polls, int micros) {
    return thread_.join(polls, micros);
}

int AlsaCaptureStream::dispose() {
    if (pcm_ == nullptr) return 0;
    const int result = snd_pcm_close(pcm_);
    // Cleared even when closing fails, so a second call returns 0 and does not close the handle
    // twice.
    pcm_ = nullptr;
    return result;
}

// snd_pcm_recover only makes the stream ready again, and with the start threshold set in prepare()
// a read would not start it, hence the explicit start. -EBADFD means the stream was not in the
// prepared state, for example already running, and is not counted as failure.
bool AlsaCaptureStream::recover(int error) noexcept {
    if (snd_pcm_recover(pcm_, error, 1) < 0) return false;
    gapPending_ = true;
    const int result = snd_pcm_start(pcm_);
    return result == 0 || result == -EBADFD;
}

int AlsaCaptureStream::wait(int millis) noexcept {
    if (thread_.stopRequested()) return 0;
    // Ready and timed out both return 0; after a timeout the next read simply finds no data.
    const int result = snd_pcm_wait(pcm_, millis);
    if (result >= 0) return 0;
    if ((result == -EPIPE || result == -ESTRPIPE) && recover(result)) return 0;
    return result;
}

int AlsaCaptureStream::read(float* const* buffers, int channels, int frames, bool& gap) noexcept {
    const snd_pcm_sframes_t got = snd_pcm_readn(pcm_, reinterpret_cast<void**>(const_cast<float**>(buffers)),
                                                static_cast<snd_pcm_uframes_t>(frames));
    // The pending gap is handed over once, even with a read that brings no frames. This is how a
    // recovery made inside wait() reaches the caller.
    if (got >= 0 || got == -EAGAIN) {
        gap = gapPending_;
        gapPending_ = false;
        return got > 0 ? static_cast<int>(got) : 0;
    }
    const int error = static_cast<int>(got);
    if ((error == -EPIPE || error == -ESTRPIPE) && recover(error)) {
        // The lost audio marks the core now, so the next metered block counts as after a gap.
        gap = true;
        // recover() has just set the flag; clearing it keeps the same gap from being reported
        // again by the next read.
        gapPending_ = false;
        return 0;
    }
    // Other errors, and a recovery that failed, reach the caller as the negative code.
    return error;
}

} // namespace kirvo
