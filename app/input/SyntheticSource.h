#pragma once

// The synthetic test source's signal: one sine tone per raw channel, generated a tick at a time
// into buffers allocated once. The tones complete whole cycles per tick, and the phase (seconds
// of signal so far) carries over from tick to tick, unwrapped, so the signal is continuous.

#include <cstdint>
#include <vector>

namespace kirvo {

struct SyntheticTones {
    static constexpr double kSampleRateHz = 48000.0;
    static constexpr std::int64_t kWideFrames = 32768;  ///< frames per tick from 17 raw channels on
    static constexpr std::int64_t kNarrowFrames = 2048; ///< frames per tick below that

    /// Frames per tick for this many raw channels.
    static std::int64_t framesFor(std::int64_t rawChannels) noexcept;
    /// Tone of channel c (0-based) of `rawChannels` at `frames` per tick: 562.5 Hz / 0.7 and
    /// 1125 Hz / 0.5 for a stereo source; otherwise a whole number of cycles per tick near
    /// (c × 80 + 30) Hz at amplitude c × 0.012 + 0.4 (in float).
    static double frequencyHz(std::int64_t c, std::int64_t rawChannels, std::int64_t frames) noexcept;
    static float amplitude(std::int64_t c, std::int64_t rawChannels) noexcept;

    /// Tone table and zeroed buffers for rawChannels (≥ 1); allocates.
    SyntheticTones(std::int64_t rawChannels, std::int64_t frames);

    /// Fills every buffer with the next `frames` samples and advances the phase. No allocation.
    void generate() noexcept;

    std::int64_t channels = 0;
    std::int64_t frames = 0;
    std::vector<double> frequencies;
    std::vector<float> amplitudes;
    std::vector<std::vector<float>> buffers;
    std::vector<const float*> pointers; ///< buffers[c].data(), for the meter core
    double phaseSeconds = 0;
};

} // namespace kirvo
