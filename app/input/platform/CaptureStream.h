#pragma once

// One opened capture stream of the sound stack (an ALSA PCM, or the sound server's record
// stream on an output's monitor), driven through the steps of a capture start and the stages of
// its teardown. Every call returns 0 or a negative errno unless said otherwise; the calls run on
// the main thread, except read() and waitForData(), which only the stream's capture thread makes.

#include <cstdint>
#include <optional>

namespace kirvo {

class CaptureGate;

/// What a stream delivers: channels and sample rate.
struct StreamFormat {
    std::int64_t channels = 0;
    double rateHz = 0;
};

/// What a running capture thread has done so far (read by the main thread).
struct CaptureProgress {
    std::uint64_t frames = 0; ///< frames metered
    /// 0 while the reads go on or after a stop request; the negative errno that ended them by
    /// themselves (the device or the sound server went away).
    int failure = 0;
};

/// The real-time side of a stream: fills the bound buffers.
class BlockSource {
public:
    virtual ~BlockSource() = default;
    /// Reads up to `frames` frames into channels non-interleaved float buffers without blocking.
    /// Returns the frames read (0 when none are waiting) or a negative errno that ends the
    /// reads. gap is set when the stream lost audio (an overrun or suspend it recovered from)
    /// before the frames it returns.
    virtual int read(float* const* buffers, int channels, int frames, bool& gap) noexcept = 0;
};

class CaptureStream : public BlockSource {
public:
    /// Connects to the device (capture start step "create").
    virtual int open() = 0;
    /// Asks for this channel count and rate.
    virtual int select(std::int64_t channels, double rateHz) = 0;
    /// The channels and rate the stream will deliver; nothing when unreadable.
    virtual std::optional<StreamFormat> format() = 0;
    /// 32-bit float samples, one buffer per channel.
    virtual int setFloatNonInterleaved() = 0;
    /// Asks for periods of `asked` frames; the most frames one read may then deliver, or
    /// nothing when the stream cannot say (the caller keeps `asked`). A later read never asks
    /// for more than the returned count.
    virtual std::optional<std::int64_t> period(std::int64_t asked) = 0;
    /// Installs the configuration; the stream is ready to start.
    virtual int prepare() = 0;
    /// Starts the capture thread, which enters `gate` with `token` for every block of at most
    /// maxFrames frames.
    virtual int startThread(CaptureGate& gate, std::uint64_t token, int maxFrames) = 0;
    /// Starts the flow of audio.
    virtual int start() = 0;

    // Teardown stages, each called until it returns 0, never again after that.
    /// Stops the audio and tells the capture thread to end.
    virtual int stop() = 0;
    /// The capture thread has ended and is joined: checks up to max(polls, 1) times,
    /// `micros` apart, then once more; -EBUSY when it is still running. 0 without a thread.
    virtual int uninitialize(int polls, int micros) = 0;
    /// Closes the device; only after uninitialize succeeded.
    virtual int dispose() = 0;
    /// Ids of the helper objects a system-output capture holds (0 when none), released by the
    /// teardown's aggregate and tap stages after dispose.
    virtual std::uint32_t aggregateID() const { return 0; }
    virtual std::uint32_t tapID() const { return 0; }
    virtual int destroyAggregate(std::uint32_t id) { return 0; }
    virtual int destroyTap(std::uint32_t id) { return 0; }
    /// The capture thread's progress; a stream without a thread of its own reports none.
    virtual CaptureProgress progress() const { return {}; }
};

} // namespace kirvo
