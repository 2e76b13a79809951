#pragma once

// The system output as a capture stream: a float32 record stream on an output's monitor at the
// PulseAudio (or PipeWire) sound server. The server link (the "tap") and the monitor lookup
// (the "aggregate") are made by open() and released by the teardown's tap and aggregate stages
// after the stream itself was freed. The capture thread owns the link's main loop while it
// runs: it waits for audio in the loop outside the gate and de-interleaves inside it.

#include "input/platform/CaptureStream.h"
#include "input/platform/CaptureThread.h"

#include <pulse/pulseaudio.h>

#include <string>

namespace kirvo {

class PulseTapStream final : public CaptureStream {
public:
    /// uid: the tap prefix and an output's name, or the system uid for the default output.
    explicit PulseTapStream(std::string uid) : uid_(std::move(uid)) {}
    ~PulseTapStream() override;

    /// Connects (without starting a server) and looks the output up; idempotent.
    int open() override;
    int select(std::int64_t channels, double rateHz) override;
    std::optional<StreamFormat> format() override;
    int setFloatNonInterleaved() override;
    std::optional<std::int64_t> period(std::int64_t asked) override;
    /// Connects the record stream and waits (bounded) until it is ready.
    int prepare() override;
    int startThread(CaptureGate& gate, std::uint64_t token, int maxFrames) override;
    /// The stream flows from prepare on; nothing to do.
    int start() override { return 0; }
    int stop() override;
    int uninitialize(int polls, int micros) override;
    int dispose() override;
    std::uint32_t aggregateID() const override { return monitorID_; }
    std::uint32_t tapID() const override { return context_ != nullptr ? 1u : 0u; }
    int destroyAggregate(std::uint32_t id) override;
    int destroyTap(std::uint32_t id) override;

    CaptureProgress progress() const override { return thread_.progress(); }

    int read(float* const* buffers, int channels, int frames, bool& gap) noexcept override;

private:
    int wait(int millis) noexcept;
    void releaseLink() noexcept;

    std::string uid_;
    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    // The monitor lookup: the output's monitor source and its format; monitorID_ is the
    // output's index + 1 (0 when none).
    std::string monitor_;
    std::uint32_t monitorID_ = 0;
    pa_sample_spec sinkSpec_{};
    pa_channel_map sinkMap_{};
    pa_sample_spec spec_{};
    std::int64_t maxFrames_ = 0;
    // The fragment being consumed (peeked, not yet dropped) and how much of it was read.
    const float* fragment_ = nullptr;
    std::size_t fragmentFrames_ = 0;
    std::size_t fragmentOffset_ = 0;
    CaptureThread thread_;
};

} // namespace kirvo
