#pragma once

#include <cstdint>

namespace kirvo::plugin {

/// What the host's play head said about one block (`position` false: it said nothing).
struct HostPosition {
    bool position = false;
    bool hasSeconds = false;
    double seconds = 0.0;
    bool hasSample = false;
    std::int64_t sample = 0;
    bool playing = false;
    bool recording = false;
    std::uint32_t frameRateBase = 0; ///< 0: no frame rate
    bool frameRatePulldown = false;
    bool frameRateDrop = false;
    bool hasEditOrigin = false;
    double editOriginSeconds = 0.0;
};

} // namespace kirvo::plugin
