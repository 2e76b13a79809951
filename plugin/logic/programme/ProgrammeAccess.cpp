/*
 * Lets callers submit commands to the running programme, collect their results, and read the
 * transport of archived or snapshotted programmes. A request reaches the live owner only while its
 * source matches the current one, and pinned requests must also match archive epoch and live
 * generation. Results are drawn from the stopped programmes' outboxes first and then from the live
 * owner, and those meant for another request are parked in shared buffers until asked for. The
 * read slot is given up in two steps: retiring discards its result, and reaping frees it once
 * answered. Methods ending in Locked_ take no lock themselves.
 */
#include "logic/programme/ProgrammeLifecycle.h"

#include <algorithm>
#include <new>

namespace kirvo::plugin {

std::uint32_t ProgrammeLifecycle::programmeSubmit(const owner::Command& command) {
    // An owner left over from another source identity counts as no programme, so a command never
    // lands in the history of a source that is no longer current.
    if (!owner_ || owner_->sourceId() != sourceId_) return kProgrammeNotLive;
    return owner_->submit(command);
}

std::uint32_t ProgrammeLifecycle::programmeSubmitPinnedLocked_(const owner::Command& command,
                                                               const std::string& sourceId, std::uint64_t archiveEpoch,
                                                               std::uint64_t liveGeneration) {
    // A match requires a non-zero live generation, which exists only with a programme of this
    // source, so owner_ is used below without a null test of its own.
    if (!pinsMatch_(sourceId, archiveEpoch, liveGeneration)) return kProgrammeNotLive;
    return owner_->submit(command);
}

bool ProgrammeLifecycle::pinsMatch_(const std::string& sourceId, std::uint64_t archiveEpoch,
                                    std::uint64_t liveGeneration) const noexcept {
    // liveGeneration() is 0 without a programme of this source, so a pin of 0 never matches.
    return !sourceId.empty() && sourceId == sourceId_ && archiveEpoch != 0 && archiveEpoch == archiveEpoch_ &&
           liveGeneration != 0 && liveGeneration == this->liveGeneration();
}

// Moves out the next unread result of the current source. resultsRead is a cursor into the outbox
// of a stopped programme: entries before it have been moved from and must not be read again.
bool ProgrammeLifecycle::nextResult_(owner::OwnedResult& out) {
    for (auto& record : archive_) {
        if (record.sourceId != sourceId_ || !record.hasUnreadResults()) continue;
        out = std::move(record.stopReport->outbox[record.resultsRead++]);
        return true;
    }
    // pollResult only tries the owner's lock: a busy owner answers "not available".
    return owner_ && owner_->sourceId() == sourceId_ && owner_->pollResult(out);
}

// Finds the result of one request without losing those of others. If 5, 6 and 7 are waiting and 7
// is asked for, 5 and 6 move to results_ and 7 is returned; a later call for 5 finds it there
// without touching the sources. False means not available yet, or that memory ran out.
bool ProgrammeLifecycle::programmePollForLocked_(std::uint64_t requestId, owner::OwnedResult& out) {
    // Results parked before a restore belong to the old state, so both buffers are emptied once
    // per change of the serial, before any lookup.
    if (restoreSerial_ != seenRestoreSerial_) {
        results_.clear();
        cached_.reset();
        seenRestoreSerial_ = restoreSerial_;
    }
    const auto buffered = std::find_if(results_.begin(), results_.end(),
                                       [&](const owner::OwnedResult& r) { return r.requestId == requestId; });
    if (buffered != results_.end()) {
        out = std::move(*buffered);
        results_.erase(buffered);
        return true;
    }
    if (cached_) {
        if (cached_->requestId == requestId) {
            out = std::move(*cached_);
            cached_.reset();
            return true;
        }
        // The single cached_ slot has to be empty before more results are drawn, since a failed
        // allocation below needs it. If this push fails too, the result stays in cached_ and
        // nothing new is drawn.
        try {
            results_.push_back(std::move(*cached_));
        } catch (const std::bad_alloc&) {
            return false;
        }
        cached_.reset();
    }
    owner::OwnedResult next;
    while (nextResult_(next)) {
        if (next.requestId == requestId) {
            out = std::move(next);
            return true;
        }
        try {
            results_.push_back(std::move(next));
        } catch (const std::bad_alloc&) {
            // The result has already left its source, so dropping it here would lose it for good.
            // A failed allocation leaves it unmoved, and the slot needs no memory from the list.
            cached_ = std::move(next);
            return false;
        }
        next = owner::OwnedResult{};
    }
    return false;
}

std::uint32_t ProgrammeLifecycle::programmeRequestLiveSnapshotPinned(std::uint64_t requestId,
                                                                     const std::string& sourceId,
                                                                     std::uint64_t archiveEpoch,
                                                                     std::uint64_t liveGeneration) {
    if (!pinsMatch_(sourceId, archiveEpoch, liveGeneration)) return owner::kSubmitInvalid;
    return owner_->requestLiveSnapshot(requestId);
}

void ProgrammeLifecycle::programmeCancelLiveSnapshot(std::uint64_t requestId, const std::string& sourceId,
                                                     std::uint64_t generation) {
    if (sourceId.empty()) return;
    // The programme may have been stopped between request and cancel, so the archive and the live
    // owner are both searched. Source and generation come from the caller, which lets a request be
    // cancelled after the current identity has changed.
    for (auto& record : archive_)
        if (record.sourceId == sourceId && record.generation == generation && record.liveSnapshot &&
            record.liveSnapshot->requestId == requestId)
            record.liveSnapshot.reset();
    if (owner_ && owner_->sourceId() == sourceId && owner_->producerGeneration() == generation)
        owner_->cancelLiveSnapshot(requestId);
}

bool ProgrammeLifecycle::programmeTakeLiveSnapshotLocked_(std::uint64_t requestId, owner::LiveSnapshotResult& out) {
    for (auto& record : archive_) {
        if (record.sourceId != sourceId_ || !record.liveSnapshot || record.liveSnapshot->requestId != requestId)
            continue;
        out = std::move(*record.liveSnapshot);
        record.liveSnapshot.reset();
        return true;
    }
    return owner_ && owner_->sourceId() == sourceId_ && owner_->pollLiveSnapshotFor(requestId, out);
}

// Holds one snapshot at a time: installing another destroys the previous one, and the new
// snapshotId makes keys given out earlier stop matching. The revisions are read before the segment
// is moved away.
ProgrammeLiveSnapshotKey ProgrammeLifecycle::installLiveSnapshot(owner::StoppedProgrammeSegment segment) {
    ProgrammeLiveSnapshotKey key;
    key.snapshotId = ++liveSnapshotCounter_;
    key.sourceId = sourceId_;
    key.archiveEpoch = archiveEpoch_;
    key.liveGeneration = liveGeneration();
    if (segment.ingester) key.prefixRevision = segment.ingester->revision();
    if (segment.query) key.prefixSelectionRevision = segment.query->selection().revision();
    liveSnapshot_.emplace(ProgrammeLiveSnapshot{std::move(segment), key});
    return key;
}

void ProgrammeLifecycle::programmeReleaseLiveSnapshot(const ProgrammeLiveSnapshotKey& key) {
    // A late release with an old key leaves a newer snapshot alone.
    if (liveSnapshot_ && liveSnapshot_->key == key) liveSnapshot_.reset();
}

bool ProgrammeLifecycle::liveSnapshotKeyMatchesLocked_(const ProgrammeLiveSnapshotKey& key) const {
    if (!liveSnapshot_ || key.snapshotId == 0 || key.sourceId.empty() || key.sourceId != sourceId_) return false;
    const ProgrammeLiveSnapshotKey& held = liveSnapshot_->key;
    if (!(key == held) || held.archiveEpoch != archiveEpoch_) return false;
    // The generation is compared only while an owner of this source exists. A snapshot of
    // generation 4 thus stays readable after its programme ends, but not once generation 5 runs.
    return !(owner_ && owner_->sourceId() == sourceId_ && owner_->producerGeneration() != held.liveGeneration);
}

bool ProgrammeLifecycle::programmeLiveSnapshotTransport(const ProgrammeLiveSnapshotKey& key, std::size_t offset,
                                                        std::size_t limit,
                                                        std::vector<ProgrammeTransportSpan>& spans) const {
    if (!liveSnapshotKeyMatchesLocked_(key)) return false;
    return programmeSegmentTransport(&liveSnapshot_->segment, offset, limit, key.prefixRevision, spans);
}

ProgrammeArchiveIdentity ProgrammeLifecycle::programmeArchiveIdentity() const {
    return {sourceId_, archiveEpoch_, liveGeneration()};
}

const owner::StoppedProgrammeSegment* ProgrammeLifecycle::findArchivedGeneration(std::uint64_t generation,
                                                                                 const std::string& sourceId) const {
    // An empty sourceId stands for the current source; any other source finds nothing.
    if (generation == 0 || (!sourceId.empty() && sourceId != sourceId_)) return nullptr;
    for (const auto& record : archive_)
        if (record.holds(sourceId_, generation)) return &*record.segment;
    return nullptr;
}

bool ProgrammeLifecycle::programmeArchivedTransport(std::uint64_t generation, std::size_t offset, std::size_t limit,
                                                    std::uint64_t revision, std::vector<ProgrammeTransportSpan>& spans,
                                                    const std::string& sourceId) const {
    return programmeSegmentTransport(findArchivedGeneration(generation, sourceId), offset, limit, revision, spans);
}

bool ProgrammeLifecycle::programmeSegmentTransport(const owner::StoppedProgrammeSegment* segment, std::size_t offset,
                                                   std::size_t limit, std::uint64_t revision,
                                                   std::vector<ProgrammeTransportSpan>& spans) {
    // An offset equal to the journal size is a valid read of zero spans. With 10 spans, offset 8
    // and limit 5 give 2, offset 10 gives none and succeeds, and offset 11 fails. The revision
    // must match exactly, so pages of one read cannot mix two states.
    if (segment == nullptr || segment->empty() || revision == 0 || revision != segment->ingester->revision() ||
        limit < 1 || limit > kMaxTransportSpansPerRead || offset > segment->journal.size())
        return false;
    const std::size_t n = std::min(segment->journal.size() - offset, limit);
    try {
        // Built aside and swapped in at the end, so the caller's spans are unchanged when memory
        // runs out.
        std::vector<ProgrammeTransportSpan> out;
        out.reserve(n);
        for (std::size_t i = 0; i < n; ++i) out.push_back(segment->journal.at(offset + i));
        spans.swap(out);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void ProgrammeLifecycle::retireTimelineReadLocked_() {
    if (!readSlot_.active) return;
    const std::uint64_t id = readSlot_.commandId;
    std::erase_if(results_, [id](const owner::OwnedResult& r) { return r.requestId == id; });
    if (cached_ && cached_->requestId == id) cached_.reset();
    for (auto& record : archive_) {
        if (!record.stopReport) continue;
        auto& outbox = record.stopReport->outbox;
        // Starts at the cursor because earlier entries are already handed out; erasing only from
        // there on keeps resultsRead valid.
        for (std::size_t i = record.resultsRead; i < outbox.size();) {
            if (outbox[i].requestId == id)
                outbox.erase(outbox.begin() + static_cast<std::ptrdiff_t>(i));
            else
                ++i;
        }
    }
    // An unanswered read keeps its slot, marked as retired, until the answer arrives and reaping
    // frees it.
    if (readSlot_.answered)
        freeReadSlot();
    else
        readSlot_.retired = true;
}

void ProgrammeLifecycle::reapTimelineReadLocked_() {
    if (!readSlot_.active || !readSlot_.answered) return;
    if (readSlot_.retired) {
        freeReadSlot();
        return;
    }
    owner::OwnedResult dropped;
    // The answer is fetched only to be discarded. If it cannot be had now, the slot stays active
    // and a later call tries again.
    if (programmePollForLocked_(readSlot_.commandId, dropped)) freeReadSlot();
}

} // namespace kirvo::plugin
