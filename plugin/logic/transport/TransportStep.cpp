/*
 * Turns one block's capture position and play head into a transport block for the clock, and
 * separately keeps the pause and reset flags of the sync setting. Host values that are not marked
 * as present enter the block as zero or false. The two parts share no state.
 */
#include "logic/transport/TransportStep.h"

#include <cmath>

namespace kirvo::plugin {

MeterTransportStep TransportStepper::step(std::int64_t captureSample, std::int32_t frames, std::uint64_t coreSequence,
                                          const HostPosition& host, const ProjectClockReading& clock) noexcept {
    ProgrammeTransportBlock block;
    block.captureBegin = captureSample;
    block.frames = frames;
    if (host.position) {
        block.hasHostSample = host.hasSample;
        block.hostSampleBegin = host.hasSample ? host.sample : 0;
        block.playing = host.playing;
        block.frameRateBase = host.frameRateBase;
        block.frameRatePulldown = host.frameRateBase != 0 && host.frameRatePulldown;
        block.frameRateDrop = host.frameRateBase != 0 && host.frameRateDrop;
        block.hasEditOrigin = host.hasEditOrigin;
        block.editOriginSeconds = host.hasEditOrigin ? host.editOriginSeconds : 0.0;
    }
    // The clock replaces the rate and both its flags together, and only when the host gave neither
    // rate nor origin, so the two sources never mix.
    if (block.frameRateBase == 0 && !block.hasEditOrigin && clock.valid) {
        block.frameRateBase = clock.frameRateBase;
        block.frameRatePulldown = clock.frameRatePulldown;
        block.frameRateDrop = clock.frameRateDrop;
        block.hasEditOrigin = true;
        block.editOriginSeconds = 0.0;
    }
    MeterTransportStep out;
    out.step = clock_.accept(block);
    out.present = true;
    out.hasHostSeconds = host.position && host.hasSeconds;
    out.hostSeconds = out.hasHostSeconds ? host.seconds : 0.0;
    out.coreSequence = coreSequence;
    return out;
}

bool TransportSync::apply(const HostPosition& host) noexcept {
    constexpr auto relaxed = std::memory_order_relaxed;
    const auto m = mode.load(relaxed);
    if (host.position) {
        const bool stopped = !host.playing;
        // The change from stopped to playing requests the reset, so the old `wasStopped` must be
        // read before it is overwritten below.
        if (m == RerovevTransportSync::Mode::PauseReset && wasStopped.load(relaxed) && host.playing)
            resetPending.store(true, relaxed);
        wasStopped.store(stopped, relaxed);
    }
    // `paused` persists while the host says nothing.
    const bool stoppedNow = host.position && !host.playing;
    // A pending reset holds the pause in every mode, even while playing; this method sets that
    // flag but never clears it.
    const bool nowPaused =
        host.position ? ((m != RerovevTransportSync::Mode::Continuous && stoppedNow) || resetPending.load(relaxed))
                      : (paused.load(relaxed) || resetPending.load(relaxed));
    paused.store(nowPaused, relaxed);
    return nowPaused;
}

} // namespace kirvo::plugin
