#pragma once

#include "common/PluginLimits.h"
#include "logic/transport/TransportStep.h"

#include <array>
#include <cstdint>
#include <limits>

namespace kirvo {

/// One channel of a live frame: linear levels of the interval and the programme maxima in dB.
struct ExternalOverlayChannel {
    double peak = -std::numeric_limits<double>::infinity();
    double tp = -std::numeric_limits<double>::infinity();
    double rms = -std::numeric_limits<double>::infinity();
    double peakMax = -std::numeric_limits<double>::infinity();
    double tpMax = -std::numeric_limits<double>::infinity();
};

/// The overlay feed's record of one published snapshot: fixed size, so filling a slot on the
/// audio thread never allocates.
struct ExternalOverlayFrame {
    /// The plug-in's channel cap, which is also the frame line's.
    static constexpr std::size_t kMaxChannels = plugin::kMaxMeterChannels;
    static constexpr double kNone = -std::numeric_limits<double>::infinity();

    std::uint64_t epoch = 0;
    std::uint64_t sequence = 0;
    std::int32_t layoutVersion = 0;
    std::int64_t samples = 0;
    std::int64_t since = 0;
    std::int64_t captureEnd = -1; ///< -1: not known
    double seconds = 0.0;
    bool running = false;
    double m = kNone, s = kNone, i = kNone, mMax = kNone, sMax = kNone, lra = kNone, tpMaxDb = kNone, corr = kNone;
    /// The block's step; all zero when it carries neither a session timecode nor a host sample.
    plugin::MeterTransportStep transport{};
    std::uint64_t channelCount = 0;
    std::array<ExternalOverlayChannel, kMaxChannels> channels{};

    /// True when the step carries a session timecode or a host sample (the line's "transport").
    bool hasTransport() const noexcept { return transport.step.timecodeValid || transport.step.hasHostSample; }
};

} // namespace kirvo
