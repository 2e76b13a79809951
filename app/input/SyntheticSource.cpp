/*
 * Builds a bank of sine tones, one per raw channel, and renders it block by block. The constructor
 * fixes each channel's frequency, amplitude and buffer; generate() then refills those buffers and
 * moves phaseSeconds on, so its calls must not overlap.
 */
#include "input/SyntheticSource.h"

#include <cmath>
#include <numbers>

namespace kirvo {

std::int64_t SyntheticTones::framesFor(std::int64_t rawChannels) noexcept {
    return rawChannels >= 17 ? kWideFrames : kNarrowFrames;
}

double SyntheticTones::frequencyHz(std::int64_t c, std::int64_t rawChannels, std::int64_t frames) noexcept {
    // At 2048 frames per tick these are exactly 24 and 48 cycles.
    if (rawChannels == 2) return c == 0 ? 562.5 : 1125.0;
    // Snaps to whole cycles per tick: channel 1 at 2048 frames starts from 110 Hz, which is 4.69
    // cycles, rounds to 5 and gives 117.1875 Hz.
    const double f = static_cast<double>(frames);
    // std::round rounds halves away from zero.
    return std::round((static_cast<double>(c) * 80.0 + 30.0) * f / kSampleRateHz) * kSampleRateHz / f;
}

float SyntheticTones::amplitude(std::int64_t c, std::int64_t rawChannels) noexcept {
    if (rawChannels == 2) return c == 0 ? 0.7f : 0.5f;
    return static_cast<float>(c) * 0.012f + 0.4f;
}

SyntheticTones::SyntheticTones(std::int64_t rawChannels, std::int64_t framesPerTick)
    : channels(rawChannels), frames(framesPerTick) {
    const auto n = static_cast<std::size_t>(rawChannels);
    frequencies.reserve(n);
    amplitudes.reserve(n);
    buffers.assign(n, std::vector<float>(static_cast<std::size_t>(framesPerTick), 0.0f));
    for (std::int64_t c = 0; c < rawChannels; ++c) {
        frequencies.push_back(frequencyHz(c, rawChannels, framesPerTick));
        amplitudes.push_back(amplitude(c, rawChannels));
        // buffers already has its full size, so these pointers hold; resizing it or a channel
        // later could leave them dangling.
        pointers.push_back(buffers[static_cast<std::size_t>(c)].data());
    }
}

void SyntheticTones::generate() noexcept {
    const double dt = 1.0 / kSampleRateHz;
    const double t0 = phaseSeconds;
    for (std::size_t c = 0; c < buffers.size(); ++c) {
        const double w = frequencies[c] * 2.0 * std::numbers::pi;
        const double a = amplitudes[c];
        float* out = buffers[c].data();
        for (std::int64_t i = 0; i < frames; ++i)
            out[i] = static_cast<float>(std::sin((static_cast<double>(i) * dt + t0) * w) * a);
    }
    phaseSeconds = t0 + static_cast<double>(frames) * dt;
}

} // namespace kirvo
