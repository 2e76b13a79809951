/*
 * Decides how each transport block follows the one before it and hands the block on as a step
 * carrying that verdict. accept copies the block into a step, then either rejects it through
 * blockValid or compares it with previous_ and keeps it for the next comparison. The verdict
 * depends on call order, so blocks must arrive in the order they were processed. Timecode validity
 * is judged from the block alone and does not influence continuity.
 */
#include "programme/ProgrammeTransportClock.h"

#include <cmath>
#include <limits>

namespace kirvo {
namespace {

constexpr std::int64_t kMaxI64 = std::numeric_limits<std::int64_t>::max();
constexpr double kEditOriginToleranceSeconds = 1e-9;

bool blockValid(const ProgrammeTransportBlock& b) noexcept {
    // Testing frames first keeps kMaxI64 - b.frames below from overflowing. A negative host sample
    // is accepted.
    if (b.captureBegin < 0 || b.frames <= 0) return false;
    if (b.captureBegin > kMaxI64 - b.frames) return false;
    if (b.hasEditOrigin && !std::isfinite(b.editOriginSeconds)) return false;
    if (b.hasHostSample && b.hostSampleBegin > kMaxI64 - b.frames) return false;
    return true;
}

ProgrammeTransportStep stepFrom(const ProgrammeTransportBlock& b) noexcept {
    ProgrammeTransportStep s;
    s.captureBegin = b.captureBegin;
    s.frames = b.frames;
    s.hostSampleBegin = b.hostSampleBegin;
    s.hasHostSample = b.hasHostSample;
    s.playing = b.playing;
    s.frameRateBase = b.frameRateBase;
    s.frameRatePulldown = b.frameRatePulldown;
    s.frameRateDrop = b.frameRateDrop;
    s.editOriginSeconds = b.editOriginSeconds;
    s.hasEditOrigin = b.hasEditOrigin;
    return s;
}

std::uint8_t continuityAgainst(const ProgrammeTransportBlock& p, const ProgrammeTransportBlock& b) noexcept {
    // Both blocks passed blockValid, so the sums below cannot overflow.
    if (b.captureBegin != p.captureBegin + p.frames) return kTransportCaptureJump;
    if (p.hasHostSample && !b.hasHostSample) return kTransportHostSampleLost;
    if (b.hasHostSample && !p.hasHostSample) return kTransportHostSampleGained;
    if (b.playing != p.playing) return kTransportPlayingChanged;
    if (b.frameRateBase != p.frameRateBase || b.frameRatePulldown != p.frameRatePulldown ||
        b.frameRateDrop != p.frameRateDrop)
        return kTransportFrameRateChanged;
    if (b.hasEditOrigin != p.hasEditOrigin) return kTransportEditOriginChanged;
    if (b.hasEditOrigin && std::fabs(b.editOriginSeconds - p.editOriginSeconds) > kEditOriginToleranceSeconds)
        return kTransportEditOriginChanged;
    // The earlier tests ensure that p also has a host sample and the same playing state. After 512
    // frames from host sample 48000, a playing transport must be at 48512 and a stopped one still
    // at 48000.
    if (b.hasHostSample && b.hostSampleBegin != p.hostSampleBegin + (b.playing ? p.frames : 0))
        return kTransportHostJump;
    return kTransportContinuous;
}

} // namespace

bool ProgrammeTransportClock::timecodeValid(const ProgrammeTransportBlock& b) noexcept {
    if (!b.hasHostSample || !b.hasEditOrigin) return false;
    const std::uint32_t base = b.frameRateBase;
    if (base != 24 && base != 25 && base != 30 && base != 50 && base != 60) return false;
    // Base 30 with pulldown is about 29.97 frames per second; base 25 with pulldown is refused.
    if (b.frameRatePulldown && base != 24 && base != 30 && base != 60) return false;
    if (b.frameRateDrop && base != 30 && base != 60) return false;
    return true;
}

ProgrammeTransportStep ProgrammeTransportClock::accept(const ProgrammeTransportBlock& block) noexcept {
    ProgrammeTransportStep step = stepFrom(block);
    if (!blockValid(block)) {
        step.continuity = kTransportInvalid;
        step.timecodeValid = false;
        hasPrevious_ = false;
        return step;
    }
    step.timecodeValid = timecodeValid(block);
    step.continuity = hasPrevious_ ? continuityAgainst(previous_, block) : std::uint8_t{kTransportFirst};
    previous_ = block;
    hasPrevious_ = true;
    return step;
}

} // namespace kirvo
