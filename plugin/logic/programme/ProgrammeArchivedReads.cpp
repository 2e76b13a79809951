/*
 * Serves page reads and loudness summaries from frozen programme data: the held live snapshot and
 * the archived segments. The archived reads look a segment up by generation and source, return
 * false when there is none, and otherwise let its ingester or its query fill the caller's output.
 * Describing a segment needs only the segment itself, so that step is static. The session summary
 * merges the evidence of the held segments of the current source and keeps the total in the
 * summary fields, keyed by archive epoch and excluded generation. Code that changes which segments
 * are held must raise the epoch, or an old total is served.
 */
#include "logic/programme/ProgrammeLifecycle.h"

#include <cmath>
#include <new>

namespace kirvo::plugin {

bool ProgrammeLifecycle::programmeLiveSnapshotTimeline(const ProgrammeLiveSnapshotKey& key, std::uint64_t offsetSeconds,
                                                       std::uint64_t limit, ProgrammeQuery::TimelinePage& page) const {
    if (!liveSnapshotKeyMatchesLocked_(key) || liveSnapshot_->segment.empty()) return false;
    ProgrammeQuery::TimelineBasis basis;
    // Both revisions come from the matched key, so the page is asked for at the state the snapshot
    // was pinned to. The basis is required by the call and dropped here.
    liveSnapshot_->segment.query->timelineSelected(offsetSeconds, limit, key.prefixRevision,
                                                   key.prefixSelectionRevision, nullptr, page, basis);
    return true;
}

bool ProgrammeLifecycle::programmeArchivedHops(std::uint64_t generation, std::uint64_t offset, std::uint64_t limit,
                                               std::uint64_t revision, Page<HopRow>& page,
                                               const std::string& sourceId) const {
    const owner::StoppedProgrammeSegment* segment = findArchivedGeneration(generation, sourceId);
    if (segment == nullptr) return false;
    // True only says that a segment was found. The page has a status of its own, which the caller
    // still has to look at.
    page = segment->ingester->pageHops(offset, limit, revision);
    return true;
}

bool ProgrammeLifecycle::programmeArchivedSupport(std::uint64_t generation, std::uint64_t offset, std::uint64_t limit,
                                                  std::uint64_t revision, Page<SupportEligibility>& page,
                                                  const std::string& sourceId) const {
    const owner::StoppedProgrammeSegment* segment = findArchivedGeneration(generation, sourceId);
    if (segment == nullptr) return false;
    page = segment->ingester->pageSupport(offset, limit, revision);
    return true;
}

bool ProgrammeLifecycle::programmeArchivedSelection(std::uint64_t generation, Selection::Checkpoint& checkpoint,
                                                    const std::string& sourceId, std::uint64_t revision) const {
    const owner::StoppedProgrammeSegment* segment = findArchivedGeneration(generation, sourceId);
    // Revision 0 skips the check. For a segment at revision 7, 0 and 7 pass while 6 gives false,
    // the same answer as a missing segment.
    if (segment == nullptr || (revision != 0 && revision != segment->ingester->revision())) return false;
    try {
        checkpoint = segment->query->selection().checkpoint();
    } catch (const std::bad_alloc&) {
        // Running out of memory also reads as false, so callers cannot tell it from an unknown
        // generation.
        return false;
    }
    return true;
}

bool ProgrammeLifecycle::programmeArchivedSummary(std::uint64_t generation, std::uint64_t revision,
                                                  std::uint64_t selectionRevision, std::uint32_t& status,
                                                  ProgrammeQuery::Summary& summary, const std::string& sourceId) const {
    const owner::StoppedProgrammeSegment* segment = findArchivedGeneration(generation, sourceId);
    if (segment == nullptr) return false;
    // The query's verdict goes out through status while the return value stays true, so a caller
    // must test both before using the summary.
    status = segment->query->summarySelected(revision, selectionRevision, summary);
    return true;
}

bool ProgrammeLifecycle::programmeArchivedTimeline(std::uint64_t generation, std::uint64_t offsetSeconds,
                                                   std::uint64_t limit, std::uint64_t revision,
                                                   std::uint64_t selectionRevision, ProgrammeQuery::TimelinePage& page,
                                                   const std::string& sourceId) const {
    const owner::StoppedProgrammeSegment* segment = findArchivedGeneration(generation, sourceId);
    if (segment == nullptr) return false;
    ProgrammeQuery::TimelineBasis basis;
    segment->query->timelineSelected(offsetSeconds, limit, revision, selectionRevision, nullptr, page, basis);
    return true;
}

bool ProgrammeLifecycle::programmeSegmentInfo(const owner::StoppedProgrammeSegment& segment, ProgrammeArchiveInfo& info,
                                              std::string& error) {
    // Has to come first, because the ingester and the query are dereferenced below without another
    // check.
    if (segment.empty()) {
        error = "invalid-segment";
        return false;
    }
    const ProgrammeIngester& ingester = *segment.ingester;
    // Clears what an earlier call left behind. A later failure leaves info partly filled, so it
    // counts only when the result is true.
    info = ProgrammeArchiveInfo{};
    try {
        info.envelope = ingester.envelope();
    } catch (const std::bad_alloc&) {
        error = "allocation-failed";
        return false;
    }
    info.state = ingester.state();
    info.selectionRevision = segment.query->selection().revision();
    info.compacted = segment.compacted;
    info.transportSpans = segment.journal.size();
    info.transportIncomplete = !segment.journal.complete();
    info.livePrefix = segment.livePrefix;
    const std::uint64_t retained = info.state.hops.retained;
    info.hasHops = retained > 0;
    // A segment without hops is still valid: the capture fields keep the zeros from the reset
    // above.
    if (!info.hasHops) return true;
    // Two one-row pages are enough for the span: with 3600 hops retained they read offsets 0 and
    // 3599. With a single hop both return the same row.
    const Page<HopRow> first = ingester.pageHops(0, 1, info.state.revision);
    const Page<HopRow> last = ingester.pageHops(retained - 1, 1, info.state.revision);
    if (first.rows.size() != 1 || last.rows.size() != 1) {
        // An allocation failure in either page wins over "invalid-segment", so a memory shortage
        // is not reported as a bad segment.
        error = first.status == kPageAllocationFailure || last.status == kPageAllocationFailure ? "allocation-failed"
                                                                                                : "invalid-segment";
        return false;
    }
    info.captureFirst = first.rows[0].event.captureBegin;
    info.captureLast = last.rows[0].event.captureEnd;
    // Rounds up so a started second counts: at 48000 Hz, 96000 samples give 2 and 96001 give 3.
    info.captureWholeSeconds = static_cast<std::int64_t>(
        std::ceil(static_cast<double>(info.captureLast - info.captureFirst) / info.envelope.sampleRate));
    return true;
}

bool ProgrammeLifecycle::programmeSessionSummaryLocked(std::uint64_t archiveEpoch, std::uint64_t liveGeneration,
                                                       const ProgrammeQuery::Evidence* liveEvidence,
                                                       ProgrammeQuery::Summary& summary, const std::string& sourceId) {
    // The epoch starts at 1, so 0 never names a real archive state, and summaryEpoch_ starting at
    // 0 marks the cache as unfilled.
    if (archiveEpoch == 0 || archiveEpoch != archiveEpoch_ || sourceId.empty() || sourceId != sourceId_) return false;
    // The parked copy of the live programme is already inside the live evidence.
    const std::uint64_t excluded =
        liveEvidence != nullptr && findArchivedGeneration(liveGeneration) != nullptr ? liveGeneration : 0;
    // With segments 3 and 4 held and live evidence for generation 4, only 3 goes into the total.
    // Without live evidence nothing is excluded and both count, which needs a different total
    // under the same epoch.
    if (!summaryTotal_ || summaryEpoch_ != archiveEpoch || summaryExcluded_ != excluded) {
        try {
            auto total = std::make_unique<ProgrammeQuery::Evidence>();
            auto part = std::make_unique<ProgrammeQuery::Evidence>();
            bool contributed = false;
            for (const auto& record : archive_) {
                // held() must be tested first, since an empty segment has no source id to
                // dereference.
                if (!record.held() || *segmentSourceId(*record.segment) != sourceId_) continue;
                const owner::StoppedProgrammeSegment& segment = *record.segment;
                if (excluded != 0 && segmentGeneration(segment) == excluded) continue;
                *part = ProgrammeQuery::Evidence{};
                // One segment that cannot deliver its evidence fails the whole summary, rather
                // than yielding a total that silently lacks it.
                if (segment.query->evidenceSelected(segment.ingester->revision(), segment.query->selection().revision(),
                                                    *part) != 0)
                    return false;
                total->merge(*part);
                contributed = true;
            }
            // Stored only once the loop has finished, so a failure halfway leaves the previous
            // total together with the keys that describe it.
            summaryTotal_ = std::move(total);
            summaryContributed_ = contributed;
            summaryEpoch_ = archiveEpoch;
            summaryExcluded_ = excluded;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    // Tells "nothing to measure" apart from a summary of empty evidence. Live evidence alone is
    // enough to go on.
    if (liveEvidence == nullptr && !summaryContributed_) return false;
    if (liveEvidence == nullptr) {
        summary = summaryTotal_->summary();
        return true;
    }
    try {
        // Merges into a copy. Merging into summaryTotal_ itself would add the live evidence again
        // on each call.
        auto merged = std::make_unique<ProgrammeQuery::Evidence>(*summaryTotal_);
        merged->merge(*liveEvidence);
        summary = merged->summary();
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

} // namespace kirvo::plugin
