#pragma once

// Guards one AnalysisFeed inside the native meter interface: a mutex serialises
// readers, configuration and closing; the audio side never takes the mutex and
// only tries the push flag once, so it never waits. Configuration and closing
// wait out a push in progress by spinning on the flag with a scheduler yield.
// An endpoint moves from open to closed once; a closed endpoint refuses
// configuration, pushes and reads.

#include "feed/AnalysisFeed.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace kirvo {

class AnalysisEndpoint {
public:
    // Floats of the legacy view for a window of `frames` (clamped to 0..32,768): n + 4,096.
    static constexpr int kLegacySideFrames = 2048;

    AnalysisEndpoint() = default;
    AnalysisEndpoint(const AnalysisEndpoint&) = delete;
    AnalysisEndpoint& operator=(const AnalysisEndpoint&) = delete;

    // Reconfigures the feed (see AnalysisFeed::configure). False when closed or
    // refused; the endpoint then reports itself unconfigured.
    bool configure(const std::vector<std::string>& labels, double sampleRate);

    // Audio side: pushes the block (no host position, transport unknown, no clock,
    // no timecode) only when the endpoint is open, configured, not being configured
    // and its push flag is free at the first try. True when the block was stored.
    bool offer(const float* const* channels, int count, int frames) noexcept;

    // Marks the endpoint closed and unconfigured, then waits out a push in progress.
    void close();

    // Reader: a feed snapshot of frames (clamped to 0..32,768) under the mutex.
    // False (out untouched) when closed or unconfigured.
    bool snapshot(int frames, AnalysisSnapshot& out);

    // Reader: one version-1 analysis packet of the newest frames (clamped to
    // 0..32,768). 0 when closed, unconfigured, out is null, capacity negative or the
    // window empty; minus the needed size when capacity is too small.
    int encode(std::uint8_t* out, int capacity, int frames);

    // Writes the legacy float view of snapshot for a window of frames into out:
    // n + 4,096 floats (n = frames clamped to 0..32,768), zero first; [0, n) the
    // mono mix of the newest frames (available channels whose label does not begin
    // with "LFE"), [n, n + 2,048) the left and [n + 2,048, n + 4,096) the right
    // channel, each right-aligned. Left is the first channel labelled exactly "L"
    // (else 0), right the first labelled "R" (else 1 when there are two or more,
    // else 0). Returns n + 4,096; a null out only gives the size.
    static int copyLegacyView(const AnalysisSnapshot& snapshot, int frames, float* out) noexcept;

    // The feed's figures while configured (under the mutex), else 0.
    bool configured();
    int channels();
    double sampleRate();
    std::uint32_t generation();

private:
    void takePushFlag_() noexcept;

    AnalysisFeed feed_;
    std::mutex mutex_;
    std::atomic_flag pushFlag_;
    std::atomic<bool> configuring_{false};
    std::atomic<bool> closed_{false};
    std::atomic<bool> configured_{false};
};

} // namespace kirvo
