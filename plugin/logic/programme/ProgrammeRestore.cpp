/*
 * Puts a saved history, or just a saved source identity, into a running lifecycle without letting
 * new generation numbers repeat used ones. Both methods raise the next generation above owners of
 * the restored source, stop and archive a suspended owner, then switch the source id, drop the
 * held live snapshot and raise the epoch last. The full restore also swaps in a new archive; the
 * identity restore keeps the current one.
 */
#include "logic/programme/ProgrammeLifecycle.h"

#include <algorithm>

namespace kirvo::plugin {

namespace {

/// Raises `next` above the generation of an owner that belongs to `sourceId`.
void raiseAbove(std::uint64_t& next, const owner::ProgrammeOwner* owner, const std::string& sourceId) {
    if (owner != nullptr && owner->sourceId() == sourceId) next = std::max(next, owner->producerGeneration() + 1);
}

} // namespace

void ProgrammeLifecycle::restoreHistory(RestoredHistory restored) {
    // The new archive is built whole before anything changes.
    ProgrammeArchive archive;
    archive.reserve(restored.segments.size() + archive_.size() + 1);
    for (owner::StoppedProgrammeSegment& segment : restored.segments) {
        ProgrammeArchiveRecord record;
        record.sourceId = restored.sourceId;
        // Read before the next line moves the segment away.
        record.generation = segmentGeneration(segment);
        record.segment = std::move(segment);
        archive.push_back(std::move(record));
    }

    std::uint64_t next = restored.nextGeneration;
    if (suspendedOwner_) {
        raiseAbove(next, suspendedOwner_.get(), restored.sourceId);
        stopAndArchive();
    }
    // Old records survive only for their unread results, stripped of segment and live snapshot;
    // the rest go when the local archive is destroyed.
    for (ProgrammeArchiveRecord& record : archive_) {
        if (record.sourceId != restored.sourceId || !record.hasUnreadResults()) continue;
        record.segment.reset();
        record.liveSnapshot.reset();
        archive.push_back(std::move(record));
    }
    // -1 means no live record. With three restored and one kept, the live record gets index 4.
    int liveIndex = -1;
    if (ProgrammeArchiveRecord* reserved = owner_ ? reservedRecord() : nullptr) {
        raiseAbove(next, owner_.get(), restored.sourceId);
        liveIndex = static_cast<int>(archive.size());
        archive.push_back(std::move(*reserved));
    }

    retireTimelineReadLocked_();
    archive_.swap(archive);
    liveArchiveIndex_ = liveIndex;
    // Compared before sourceId_ is overwritten.
    if (restored.sourceId != sourceId_) noteRestore();
    sourceId_ = std::move(restored.sourceId);
    dropHeldLiveSnapshot();
    nextGeneration_ = next;
    historyIncomplete_ = restored.incomplete;
    historyDropped_ = restored.dropped;
    raiseEpoch();
}

void ProgrammeLifecycle::restoreIdentity(const std::string& sourceId, std::uint64_t nextGeneration) {
    std::uint64_t next = nextGeneration;
    raiseAbove(next, owner_.get(), sourceId);
    raiseAbove(next, suspendedOwner_.get(), sourceId);
    // A held generation 7 lifts a saved next generation of 5 to 8.
    for (const ProgrammeArchiveRecord& record : archive_)
        if (record.held() && *segmentSourceId(*record.segment) == sourceId)
            next = std::max(next, segmentGeneration(*record.segment) + 1);
    if (suspendedOwner_) stopAndArchive();
    if (sourceId != sourceId_) noteRestore();
    sourceId_ = sourceId;
    dropHeldLiveSnapshot();
    nextGeneration_ = next;
    raiseEpoch();
}

} // namespace kirvo::plugin
