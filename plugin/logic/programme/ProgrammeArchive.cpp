/*
 * Judges whether a stopped programme lost data, reads the identity from its segment, and trims the
 * archive to a time limit. Trimming first frees segments from the back of the archive to the
 * front, then compacts the records that are left.
 */
#include "logic/programme/ProgrammeArchive.h"

#include <new>

namespace kirvo::plugin {

ProgrammeLoss programmeLoss(const owner::StoppedProgrammeSegment& segment, const owner::StopReport* report) noexcept {
    ProgrammeLoss loss;
    const bool evicted = segment.journal.spansEvicted();
    loss.incomplete = evicted || segment.journal.gapRecorded() || segment.pendingLoss || segment.fault.faulted;
    if (report != nullptr)
        loss.incomplete = loss.incomplete || report->pendingLoss || report->fault.faulted ||
                          report->droppedAfterFault > 0 || report->state.droppedHops > 0 ||
                          report->state.droppedMappings > 0;
    loss.dropped = evicted;
    return loss;
}

std::uint64_t segmentGeneration(const owner::StoppedProgrammeSegment& segment) noexcept {
    return segment.ingester ? segment.ingester->envelope().producerGeneration : 0;
}

// The pointer refers into the segment's ingester, so it must not outlive it.
const std::string* segmentSourceId(const owner::StoppedProgrammeSegment& segment) noexcept {
    return segment.ingester ? &segment.ingester->envelope().sourceId : nullptr;
}

bool pruneProgrammeArchive(ProgrammeArchive& archive, const std::string& sourceId, double limitSeconds, int* reserved) {
    if (!(limitSeconds >= 0.0)) return false; // NaN or negative: nothing changes
    // The small margin keeps rounding in the sum from cutting a programme that exactly fills the
    // limit.
    const double limit = limitSeconds + 1e-6;
    double total = 0.0;
    bool cut = false;
    for (auto it = archive.rbegin(); it != archive.rend(); ++it) {
        ProgrammeArchiveRecord& record = *it;
        if (record.sourceId != sourceId) {
            record.segment.reset();
            record.stopReport.reset();
            record.liveSnapshot.reset();
            continue;
        }
        if (!record.held()) continue;
        const double seconds = record.segment->ingester->state().retainedProgrammeSeconds;
        // After the first cut all earlier segments of this source go too, so no gap arises in the
        // retained history. With a limit of 100 and 60, 50, 10 from the back, only 60 stays,
        // although 10 would still fit.
        if (cut || total + seconds > limit) {
            record.segment.reset();
            if (record.liveSnapshot) {
                // The answer itself remains, without its segment, so the requester still gets a
                // reply.
                record.liveSnapshot->status = 2;
                record.liveSnapshot->segment.reset();
            }
            cut = true;
        } else {
            total += seconds;
        }
    }
    const int keep = reserved != nullptr ? *reserved : -1;
    const auto keeps = [&](std::size_t i) { return static_cast<int>(i) == keep || archive[i].kept(); };
    ProgrammeArchive kept;
    try {
        std::size_t n = 0;
        for (std::size_t i = 0; i < archive.size(); ++i) n += keeps(i) ? 1 : 0;
        if (n == archive.size()) return cut;
        // Reserving before any record moves means a failed allocation leaves the archive
        // uncompacted but whole.
        kept.reserve(n);
    } catch (const std::bad_alloc&) {
        return cut;
    }
    for (std::size_t i = 0; i < archive.size(); ++i) {
        if (!keeps(i)) continue;
        // The caller's index follows its record: reserved 3 becomes 1 when two records before it
        // are dropped.
        if (static_cast<int>(i) == keep) *reserved = static_cast<int>(kept.size());
        kept.push_back(std::move(archive[i]));
    }
    archive.swap(kept);
    return cut;
}

} // namespace kirvo::plugin
