#include "room/RerovevSharedPCM.h"

#include "room/SharedPcmDetail.h"

#include <algorithm>

namespace kirvo {

using namespace sharedpcm;

RerovevSharedPCM::DelayWindow::DelayWindow(const AnalysisSnapshot& window)
    : capacity_(delayFramesFor(maxDelayMs, window.sampleRate) + maxReadFrames),
      channels_(std::max(window.channels, 0)),
      samples_(static_cast<std::size_t>(channels_) * static_cast<std::size_t>(capacity_), 0.0f),
      transport_(static_cast<std::size_t>(capacity_), kTransportUnknown) {
    write(window, false);
}

std::size_t RerovevSharedPCM::DelayWindow::position_(std::int64_t frame) const {
    const std::int64_t remainder = frame % capacity_;
    return static_cast<std::size_t>(remainder < 0 ? remainder + capacity_ : remainder);
}

void RerovevSharedPCM::DelayWindow::write(const AnalysisSnapshot& packet, bool continues) {
    const bool wellFormed =
        packet.channels == channels_ && packet.actualFrames >= 0 &&
        packet.samples.size() == static_cast<std::size_t>(channels_) * static_cast<std::size_t>(packet.actualFrames);
    if (!wellFormed) {
        // Nothing of this packet can be held; the next reads find an empty range and fail.
        oldest_ = end_ = packet.sampleEnd;
        clockRuns_.clear();
        timecodeRuns_.clear();
        return;
    }
    // Continuing means the packet reaches back to the held end; anything else would leave stale
    // ring contents inside the valid range.
    if (continues && (end_ < packet.sampleStart || end_ > packet.sampleEnd)) continues = false;

    std::int64_t keepFrom = continues ? oldest_ : packet.sampleStart;
    if (packet.sampleEnd - keepFrom > capacity_) keepFrom = packet.sampleEnd - capacity_;
    oldest_ = keepFrom;
    const std::int64_t writeFrom = std::max(keepFrom, continues ? end_ : packet.sampleStart);

    clockRuns_ = joinRuns(clockRuns_, packet.clockRuns, keepFrom, writeFrom, packet.sampleEnd);
    timecodeRuns_ = joinRuns(timecodeRuns_, packet.timecodeRuns, keepFrom, writeFrom, packet.sampleEnd);
    end_ = packet.sampleEnd;

    const auto count = static_cast<std::size_t>(packet.sampleEnd - writeFrom);
    const auto sourceOffset = static_cast<std::size_t>(writeFrom - packet.sampleStart);
    const std::size_t first = position_(writeFrom);
    const std::size_t beforeSeam = std::min(count, static_cast<std::size_t>(capacity_) - first);
    const auto frames = static_cast<std::size_t>(packet.actualFrames);
    for (std::size_t c = 0; c < static_cast<std::size_t>(channels_); ++c) {
        const float* from = packet.samples.data() + c * frames + sourceOffset;
        float* ring = samples_.data() + c * static_cast<std::size_t>(capacity_);
        std::copy_n(from, beforeSeam, ring + first);
        std::copy_n(from + beforeSeam, count - beforeSeam, ring);
    }
    if (packet.transport.size() == frames) {
        const std::uint8_t* from = packet.transport.data() + sourceOffset;
        std::copy_n(from, beforeSeam, transport_.data() + first);
        std::copy_n(from + beforeSeam, count - beforeSeam, transport_.data());
    } else {
        std::fill_n(transport_.data() + first, beforeSeam, kTransportUnknown);
        std::fill_n(transport_.data(), count - beforeSeam, kTransportUnknown);
    }
}

AnalysisSnapshot RerovevSharedPCM::DelayWindow::read(const AnalysisSnapshot& templ, std::int64_t first,
                                                    std::int32_t count) const {
    AnalysisSnapshot r;
    r.channels = channels_;
    r.labels = templ.labels;
    r.availability = templ.availability;
    r.sampleRate = templ.sampleRate;
    r.generation = templ.generation;
    r.totalDroppedFrames = templ.totalDroppedFrames;
    r.sampleStart = first;
    r.sampleEnd = first + count;
    r.requestedFrames = r.actualFrames = count;
    r.ready = true;
    r.clockRuns = clipRuns(clockRuns_, r.sampleStart, r.sampleEnd);
    r.timecodeRuns = clipRuns(timecodeRuns_, r.sampleStart, r.sampleEnd);

    const auto n = static_cast<std::size_t>(std::max(count, 0));
    const std::size_t start = position_(first);
    const std::size_t beforeSeam = std::min(n, static_cast<std::size_t>(capacity_) - start);
    r.samples.resize(static_cast<std::size_t>(channels_) * n);
    for (std::size_t c = 0; c < static_cast<std::size_t>(channels_); ++c) {
        const float* ring = samples_.data() + c * static_cast<std::size_t>(capacity_);
        float* out = r.samples.data() + c * n;
        std::copy_n(ring + start, beforeSeam, out);
        std::copy_n(ring, n - beforeSeam, out + beforeSeam);
    }
    r.transport.resize(n);
    std::copy_n(transport_.data() + start, beforeSeam, r.transport.data());
    std::copy_n(transport_.data(), n - beforeSeam, r.transport.data() + beforeSeam);
    return r;
}

}  // namespace kirvo
