/*
 * Keeps up to windowFrames of the newest frames as one rolling snapshot. The samples live in the
 * ring, while fields_ holds the rest with its own sample and transport lists emptied. assign()
 * starts a window, append() extends it or falls back to assign(), and the slice methods and copy()
 * put fields and frames together again. fields_.sampleStart and actualFrames say which ring frames
 * are valid, so they must change together with the ring.
 */
#include "room/RerovevSharedPCM.h"

#include "room/SharedPcmDetail.h"

#include <algorithm>
#include <cassert>

namespace kirvo {

using namespace sharedpcm;

namespace {
template <typename T>
void release(std::vector<T>& v) {
    // clear() would keep the allocation; swapping with an empty vector gives it up.
    std::vector<T>().swap(v);
}
} // namespace

void RerovevSharedPCM::RollingWindow::assign(AnalysisSnapshot packet) {
    const std::int32_t channels = std::max(packet.channels, 0);
    const auto frames = static_cast<std::size_t>(std::max(packet.actualFrames, 0));
    assert(frames <= static_cast<std::size_t>(windowFrames));
    assert(packet.samples.size() == static_cast<std::size_t>(channels) * frames);
    // A new run on the same layout reuses the ring: only this packet's frames are written.
    if (ring_.channels() != channels || ring_.capacity() != windowFrames)
        ring_ = FrameRing(channels, windowFrames, false);
    // Only a list with one byte per frame goes into the ring. One of another length is kept aside
    // whole for copy() to return, and slices then carry no transport.
    transportFull_ = packet.transport.size() == frames;
    ring_.write(packet.sampleStart, packet.samples.data(), frames, frames,
                transportFull_ ? packet.transport.data() : nullptr);
    looseTransport_ = transportFull_ ? std::vector<std::uint8_t>{} : std::move(packet.transport);
    release(packet.samples);
    release(packet.transport);
    fields_ = std::move(packet);
}

void RerovevSharedPCM::RollingWindow::append(AnalysisSnapshot packet) {
    // For a window ending at 1000, a packet of 900 to 1400 adds 400 frames. A result below 1
    // brings nothing new, and one above the packet's length means a gap; both start a new window,
    // as does a changed channel count.
    const std::int64_t added = packet.sampleEnd - fields_.sampleEnd;
    if (added < 1 || added > packet.actualFrames || packet.channels != fields_.channels)
        return assign(std::move(packet));
    // Holding 900 frames with room for 1000, a packet that adds 400 and ends at 1400 gives a
    // length of 1000, 600 frames kept and a new start of 400.
    const auto length = static_cast<std::int32_t>(std::min<std::int64_t>(fields_.actualFrames + added, windowFrames));
    const auto addedFrames = static_cast<std::int32_t>(added);
    const std::int32_t kept = length - addedFrames;
    const std::int64_t oldEnd = fields_.sampleEnd;
    const std::int64_t newStart = packet.sampleEnd - length;

    // The kept frames are in the ring already; write the new ones after them.
    const auto frames = static_cast<std::size_t>(packet.actualFrames);
    const std::size_t skip = frames - static_cast<std::size_t>(addedFrames);
    const std::uint8_t* transport = packet.transport.size() == frames ? packet.transport.data() + skip : nullptr;
    ring_.write(oldEnd, packet.samples.data() + skip, frames, static_cast<std::size_t>(addedFrames), transport);
    if (!transportFull_) {
        // The window held no per-frame transport: its kept frames become unknown.
        ring_.clearTransport(newStart, static_cast<std::size_t>(kept));
        release(looseTransport_);
        transportFull_ = true;
    }

    // Joined before fields_ is overwritten, since the window's old runs are still needed here.
    std::vector<AnalysisClockRun> clockRuns =
        joinRuns(fields_.clockRuns, packet.clockRuns, newStart, oldEnd, packet.sampleEnd);
    std::vector<AnalysisTimecodeRun> timecodeRuns =
        joinRuns(fields_.timecodeRuns, packet.timecodeRuns, newStart, oldEnd, packet.sampleEnd);
    release(packet.samples);
    release(packet.transport);
    fields_ = std::move(packet);
    fields_.clockRuns = std::move(clockRuns);
    fields_.timecodeRuns = std::move(timecodeRuns);
    fields_.requestedFrames = fields_.actualFrames = length;
    fields_.sampleStart = newStart;
    // The packet's host end stays and the start is counted back over the whole window: an end of
    // 50000 and 1000 frames give 49000. If that leaves the 64-bit range, the window becomes
    // unmapped.
    if (fields_.hostMapped &&
        __builtin_sub_overflow(fields_.hostEnd, static_cast<std::int64_t>(length), &fields_.hostStart)) {
        fields_.hostMapped = false;
        fields_.hostStart = fields_.hostEnd = 0;
    }
}

// A mapped span has to equal the window's frame count, because slices count their host range from
// hostStart.
void RerovevSharedPCM::RollingWindow::setHost(bool mapped, std::int64_t hostStart, std::int64_t hostEnd) {
    fields_.hostMapped = mapped;
    fields_.hostStart = hostStart;
    fields_.hostEnd = hostEnd;
}

bool RerovevSharedPCM::RollingWindow::sliceFields_(std::int32_t offset, std::int32_t count,
                                                   AnalysisSnapshot& out) const {
    // The sum is taken in 64 bits so a large offset cannot wrap past the check. On false, out is
    // untouched.
    if (offset < 0 || count < 1 || static_cast<std::int64_t>(offset) + count > fields_.actualFrames) return false;
    // Filled in place: a caller that reads again into the same snapshot reuses its storage.
    assignWithoutFrames(out, fields_);
    out.requestedFrames = out.actualFrames = count;
    out.sampleStart = fields_.sampleStart + offset;
    out.sampleEnd = out.sampleStart + count;
    clipRunsInto(out.clockRuns, fields_.clockRuns, out.sampleStart, out.sampleEnd);
    clipRunsInto(out.timecodeRuns, fields_.timecodeRuns, out.sampleStart, out.sampleEnd);
    if (fields_.hostMapped) {
        out.hostStart = fields_.hostStart + offset;
        out.hostEnd = out.hostStart + count;
    }
    // A transport list of another length than the window's gives a slice without one.
    out.transport.resize(transportFull_ ? static_cast<std::size_t>(count) : 0);
    if (transportFull_) ring_.readTransport(out.sampleStart, out.transport.size(), out.transport.data());
    return true;
}

bool RerovevSharedPCM::RollingWindow::slice(std::int32_t offset, std::int32_t count, AnalysisSnapshot& out) const {
    if (!sliceFields_(offset, count, out)) return false;
    const auto n = static_cast<std::size_t>(count);
    out.samples.resize(static_cast<std::size_t>(ring_.channels()) * n);
    ring_.read(out.sampleStart, n, out.samples.data(), nullptr);
    return true;
}

// Adds the frames to sum instead of returning them: sum needs channels x count values, set
// beforehand, and out gets fields and transport with an empty sample list.
bool RerovevSharedPCM::RollingWindow::sliceAdding(std::int32_t offset, std::int32_t count, AnalysisSnapshot& out,
                                                  float* sum) const {
    if (!sliceFields_(offset, count, out)) return false;
    out.samples.clear();
    ring_.addTo(out.sampleStart, static_cast<std::size_t>(count), sum);
    return true;
}

// Rebuilds a complete snapshot by reading the samples back from the ring; a transport list of odd
// length comes back as it arrived.
AnalysisSnapshot RerovevSharedPCM::RollingWindow::copy() const {
    AnalysisSnapshot w = fields_;
    const auto n = static_cast<std::size_t>(std::max(fields_.actualFrames, 0));
    w.samples.resize(static_cast<std::size_t>(ring_.channels()) * n);
    if (transportFull_)
        w.transport.resize(n);
    else
        w.transport = looseTransport_;
    ring_.read(fields_.sampleStart, n, w.samples.data(), transportFull_ ? w.transport.data() : nullptr);
    return w;
}

} // namespace kirvo
