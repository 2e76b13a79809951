/*
 * Holds the latest frames of a stream in a ring, with their clock and timecode runs, so that a
 * delayed stretch can be read back. write() either extends the held range from oldest_ to end_ or
 * starts it anew. read() builds a snapshot from the ring and the clipped runs, taking the
 * descriptive fields from a template.
 */
#include "room/RerovevSharedPCM.h"

#include "room/SharedPcmDetail.h"

#include <algorithm>

namespace kirvo {

using namespace sharedpcm;

// The ring has room for the longest delay plus the longest read, so such a read still finds its
// frames. ring_ is built from capacity_ and channels_, which must be declared before it.
RerovevSharedPCM::DelayWindow::DelayWindow(const AnalysisSnapshot& window)
    : capacity_(delayFramesFor(maxDelayMs, window.sampleRate) + maxReadFrames)
    , channels_(std::max(window.channels, 0))
    , ring_(channels_, capacity_, true) {
    write(window, false);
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
    // With room for 5000 frames, a range of 0 to 5400 is cut to start at 400.
    if (packet.sampleEnd - keepFrom > capacity_) keepFrom = packet.sampleEnd - capacity_;
    oldest_ = keepFrom;
    // Frames already held are not written again: a packet of 900 to 1400 after a held end of 1000
    // copies only 1000 to 1400.
    const std::int64_t writeFrom = std::max(keepFrom, continues ? end_ : packet.sampleStart);

    clockRuns_ = joinRuns(clockRuns_, packet.clockRuns, keepFrom, writeFrom, packet.sampleEnd);
    timecodeRuns_ = joinRuns(timecodeRuns_, packet.timecodeRuns, keepFrom, writeFrom, packet.sampleEnd);
    end_ = packet.sampleEnd;

    const auto count = static_cast<std::size_t>(packet.sampleEnd - writeFrom);
    const auto sourceOffset = static_cast<std::size_t>(writeFrom - packet.sampleStart);
    const auto frames = static_cast<std::size_t>(packet.actualFrames);
    // A transport list of another length cannot be matched to frames, so the ring stores unknown
    // instead.
    const std::uint8_t* transport =
        packet.transport.size() == frames ? packet.transport.data() + sourceOffset : nullptr;
    ring_.write(writeFrom, packet.samples.data() + sourceOffset, frames, count, transport);
}

// Checks no range itself: the caller keeps first and count within oldest_ to end_.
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
    r.samples.resize(static_cast<std::size_t>(channels_) * n);
    r.transport.resize(n);
    ring_.read(first, n, r.samples.data(), r.transport.data());
    return r;
}

} // namespace kirvo
