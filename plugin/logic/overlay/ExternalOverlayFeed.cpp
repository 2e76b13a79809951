/*
 * Copies a snapshot and its block's transport step into a fixed-size frame and hands it to the
 * reader through a triple buffer. The epoch read at the start decides whether a frame is made and
 * is stamped into it, so the reader can drop frames of an earlier run. The slot is filled before
 * the closing publish hands it over.
 */
#include "logic/overlay/ExternalOverlayFeed.h"

#include <algorithm>
#include <limits>

namespace kirvo {

void ExternalOverlayFeed::publish(const Snapshot& snapshot, int layoutVersion,
                                  const plugin::MeterTransportStep& step) noexcept {
    const std::uint64_t epoch = epoch_.load(std::memory_order_acquire);
    if ((epoch & 1) == 0) return;

    ExternalOverlayFrame& f = frames_.writeSlot();
    // Clears what an earlier frame may have left, so captureEnd, transport and unused channels
    // fall back to their defaults.
    f = ExternalOverlayFrame{};
    f.epoch = epoch;
    // fetch_add returns the old value, so the first frame gets 1 and 0 stays the mark of a frame
    // never filled.
    f.sequence = sequence_.fetch_add(1, std::memory_order_relaxed) + 1;
    f.layoutVersion = layoutVersion;
    f.samples = snapshot.samples;
    f.since = snapshot.since;
    f.seconds = snapshot.seconds;
    f.running = snapshot.running;
    f.m = snapshot.m;
    f.s = snapshot.s;
    f.i = snapshot.i;
    f.mMax = snapshot.mMax;
    f.sMax = snapshot.sMax;
    f.lra = snapshot.lra;
    f.tpMaxDb = snapshot.tpMaxDb;
    f.corr = snapshot.corr;

    const auto& t = step.step;
    // Compares against the maximum minus frames because the sum itself could overflow; 48000 and
    // 512 give 48512.
    if (t.frames > 0 && t.captureBegin >= 0 && t.captureBegin <= std::numeric_limits<std::int64_t>::max() - t.frames)
        f.captureEnd = t.captureBegin + t.frames;
    if (t.timecodeValid || t.hasHostSample) f.transport = step;

    const std::size_t count = std::min({ExternalOverlayFrame::kMaxChannels, snapshot.peak.size(), snapshot.tp.size(),
                                        snapshot.rms.size(), snapshot.peakMax.size(), snapshot.tpMax.size()});
    f.channelCount = count;
    for (std::size_t c = 0; c < count; ++c)
        f.channels[c] = {snapshot.peak[c], snapshot.tp[c], snapshot.rms[c], snapshot.peakMax[c], snapshot.tpMax[c]};
    frames_.publish();
}

} // namespace kirvo
