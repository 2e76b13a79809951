/*
 * Turns the play head's reading and the project's frame rate into the timing pushed with one
 * block. The play head goes first, and the project reading steps in only when it gave neither a
 * rate nor an edit origin.
 */
#include "logic/RerovevBlockTiming.h"

#include <cmath>

namespace kirvo::rerovev {

BlockTiming blockTiming(const plugin::HostPosition& position, const plugin::ProjectClockReading& project) noexcept {
    BlockTiming out;
    std::uint32_t base = 0;
    bool pulldown = false, drop = false, hasOrigin = false;
    double origin = 0.0;
    if (position.position) {
        if (position.hasSample) out.hostSample = position.sample;
        out.transport = position.playing || position.recording ? 2 : 1;
        if (position.hasSeconds)
            out.clock = AnalysisClockBlock{position.seconds, static_cast<std::uint8_t>(position.playing ? 1 : 0)};
        base = position.frameRateBase;
        pulldown = position.frameRatePulldown;
        drop = position.frameRateDrop;
        hasOrigin = position.hasEditOrigin;
        origin = position.editOriginSeconds;
    }
    // Both must be missing, so a play head rate without an origin keeps its own rate and is never
    // paired with the project's origin of 0.
    if (!hasOrigin && base == 0 && project.valid) {
        base = project.frameRateBase;
        pulldown = project.frameRatePulldown;
        drop = project.frameRateDrop;
        hasOrigin = true;
        origin = 0.0;
    }
    // A larger base would run into the flag bits. Base 30 with drop and a known origin gives 30 +
    // 512 + 1024 = 1566.
    if (base >= 1 && base <= 255) {
        const bool known = hasOrigin && std::isfinite(origin);
        out.timecode.frameRateWord =
            base | (pulldown ? kRatePulldownBit : 0u) | (drop ? kRateDropBit : 0u) | (known ? kRateOriginKnownBit : 0u);
        out.timecode.editOriginSeconds = known ? origin : 0.0;
    }
    return out;
}

} // namespace kirvo::rerovev
