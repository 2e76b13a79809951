/*
 * Copies the host's optional transport values into a plain struct, where a flag beside a value
 * tells whether the host supplied it. Values the host leaves out keep the struct's defaults.
 */
#include "common/juce/PlayHeadPosition.h"

namespace kirvo::plugin {

HostPosition playHeadPosition(juce::AudioPlayHead* playHead) {
    HostPosition out;
    if (playHead == nullptr) return out;
    const auto position = playHead->getPosition();
    // A play head may exist and still have no position to report, so out.position is set only
    // after this test.
    if (!position.hasValue()) return out;
    out.position = true;
    if (const auto seconds = position->getTimeInSeconds()) {
        out.hasSeconds = true;
        out.seconds = *seconds;
    }
    if (const auto samples = position->getTimeInSamples()) {
        out.hasSample = true;
        out.sample = *samples;
    }
    out.playing = position->getIsPlaying();
    out.recording = position->getIsRecording();
    // The base rate must be positive before it is cast to unsigned; otherwise all three frame rate
    // members keep their defaults.
    if (const auto rate = position->getFrameRate(); rate.hasValue() && rate->getBaseRate() > 0) {
        out.frameRateBase = static_cast<std::uint32_t>(rate->getBaseRate());
        out.frameRatePulldown = rate->isPullDown();
        out.frameRateDrop = rate->isDrop();
    }
    if (const auto origin = position->getEditOriginTime()) {
        out.hasEditOrigin = true;
        out.editOriginSeconds = *origin;
    }
    return out;
}

} // namespace kirvo::plugin
