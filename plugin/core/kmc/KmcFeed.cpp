// PCM out of the native meter core: the legacy float view and analysis packets.

#include "kmc/KmcCore.h"
#include "wire/AnalysisWire.h"

#include <algorithm>
#include <cstring>

using namespace kirvo;

namespace {

// kmc_feed requests at least this many frames however few the caller wants: for 512 it asks the
// endpoint for 2048 and passes 512 on to copyLegacyView.
constexpr int kLegacyMinWindow = 2048;
constexpr int kPacketMinFrames = 32;

// The measured channels of a capture snapshot, in measurement order.
AnalysisSnapshot measurementView(const ::kmc& core, const AnalysisSnapshot& captured) {
    AnalysisSnapshot out;
    out.generation = captured.generation;
    out.sampleRate = captured.sampleRate;
    out.requestedFrames = captured.requestedFrames;
    out.actualFrames = captured.actualFrames;
    out.sampleStart = captured.sampleStart;
    out.sampleEnd = captured.sampleEnd;
    out.totalDroppedFrames = captured.totalDroppedFrames;
    out.continuityEpoch = captured.continuityEpoch;
    out.discontinuity = captured.discontinuity;
    out.ready = captured.ready;
    out.channels = core.measuredChannels;
    out.labels = core.measurementLabels;
    const auto frames = static_cast<std::size_t>(captured.actualFrames);
    // Samples lie channel after channel, each a run of `frames` floats. With 480 frames and
    // measurement indices 3 and 1, captured floats 1440 to 1919 land at 0 to 479, and 480 to 959
    // stay at 480 to 959. The zero fill leaves a channel skipped below silent, with availability
    // 0.
    out.samples.assign(static_cast<std::size_t>(core.measuredChannels) * frames, 0.0f);
    out.availability.assign(static_cast<std::size_t>(core.measuredChannels), 0);
    for (std::size_t i = 0; i < core.measurementIndices.size(); ++i) {
        const int index = core.measurementIndices[i];
        if (index < 0 || index >= captured.channels) continue;
        std::copy_n(captured.samples.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(index) * frames),
                    frames, out.samples.begin() + static_cast<std::ptrdiff_t>(i * frames));
        out.availability[i] = captured.availability[static_cast<std::size_t>(index)];
    }
    return out;
}

} // namespace

extern "C" int kmc_feed(kmc* core, int frames, float* out) {
    const int n = std::clamp(frames, 0, AnalysisFeed::kWindowFrames);
    // The empty view has this same length, so a null core still returns n plus both side parts,
    // and on that path a null `out` merely yields the count.
    const int total = n + 2 * AnalysisEndpoint::kLegacySideFrames;
    if (core == nullptr) {
        if (out != nullptr) std::fill(out, out + total, 0.0f);
        return total;
    }
    try {
        AnalysisSnapshot window;
        if (core->endpoint.snapshot(std::max(n, kLegacyMinWindow), window) && window.actualFrames > 0 &&
            core->measuredChannels > 0) {
            // Only a capture core needs remapping; a plain core configures its endpoint with the
            // measured labels themselves.
            if (core->captureMode) window = measurementView(*core, window);
            return AnalysisEndpoint::copyLegacyView(window, n, out);
        }
    } catch (...) {
        // Out of memory: answer with the empty view.
    }
    if (out != nullptr) std::fill(out, out + total, 0.0f);
    return total;
}

// Sizing clamps frames as the take does, so a buffer sized here always holds the packet.
extern "C" int kmc_maxsize_analysisfeed(int channels, int frames) {
    const int c = std::clamp(channels, 1, AnalysisWire::kMaxChannels);
    const int f = std::clamp(frames, kPacketMinFrames, AnalysisWire::kMaxFrames);
    // For 2 channels and 10 frames, f is raised to 32, giving the header plus 2 * (128 + 34) = 324
    // bytes.
    return AnalysisWire::kHeaderBytes + c * (4 * f + 34);
}

extern "C" int kmc_take_analysisfeed(kmc* core, uint8_t* out, int capacity, int frames) {
    if (core == nullptr || out == nullptr || capacity < 0) return 0;
    try {
        // A request for 0 frames is encoded as one for 32; a throw while encoding ends as 0, like
        // a bad argument.
        return core->endpoint.encode(out, capacity, std::clamp(frames, kPacketMinFrames, AnalysisFeed::kWindowFrames));
    } catch (...) {
        return 0;
    }
}

// A plain core whose labels the endpoint refused still exists and meters, so a non-null handle
// alone does not mean packets can be had.
extern "C" int kmc_analysisfeed_configured(kmc* core) {
    return core != nullptr && core->endpoint.configured() ? 1 : 0;
}

// In capture mode the endpoint is configured with the capture labels, so this can exceed
// kmc_measurement_channels.
extern "C" int kmc_analysisfeed_channels(kmc* core) {
    return core == nullptr ? 0 : core->endpoint.channels();
}

extern "C" double kmc_analysisfeed_rate(kmc* core) {
    return core == nullptr ? 0.0 : core->endpoint.sampleRate();
}

// Separate from the core's configurationGeneration, which also advances when a capture core is
// relabelled although its endpoint is not configured again.
extern "C" uint32_t kmc_analysisfeed_generation(kmc* core) {
    return core == nullptr ? 0u : core->endpoint.generation();
}
