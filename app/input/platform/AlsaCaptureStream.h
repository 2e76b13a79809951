#pragma once

// An ALSA capture PCM opened through the plug layer in non-blocking mode, read as FLOAT_LE
// non-interleaved periods by a capture thread that waits for audio outside the gate. An overrun
// or suspend is recovered in the thread and reported as a gap; any other read error ends the
// reads.

#include "input/platform/CaptureStream.h"
#include "input/platform/CaptureThread.h"

#include <atomic>
#include <string>

typedef struct _snd_pcm snd_pcm_t;
typedef struct _snd_pcm_hw_params snd_pcm_hw_params_t;

namespace kirvo {

class AlsaCaptureStream final : public CaptureStream {
public:
    explicit AlsaCaptureStream(std::string uid) : uid_(std::move(uid)) {}
    ~AlsaCaptureStream() override;

    int open() override;
    int select(std::int64_t channels, double rateHz) override;
    std::optional<StreamFormat> format() override;
    int setFloatNonInterleaved() override;
    std::optional<std::int64_t> period(std::int64_t asked) override;
    int prepare() override;
    int startThread(CaptureGate& gate, std::uint64_t token, int maxFrames) override;
    int start() override;
    int stop() override;
    int uninitialize(int polls, int micros) override;
    int dispose() override;

    CaptureProgress progress() const override { return thread_.progress(); }

    int read(float* const* buffers, int channels, int frames, bool& gap) noexcept override;

private:
    int wait(int millis) noexcept;
    // Restarts after an overrun or suspend; true when the PCM runs again.
    bool recover(int error) noexcept;

    std::string uid_;
    snd_pcm_t* pcm_ = nullptr;
    snd_pcm_hw_params_t* params_ = nullptr;
    CaptureThread thread_;
    // Set by the thread after a recovery, taken by the next read.
    bool gapPending_ = false;
};

} // namespace kirvo
