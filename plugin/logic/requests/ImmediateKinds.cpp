/*
 * Answers the programme requests that can be settled within the call: a paged list of archived
 * segments, a session summary, pages of the held live snapshot, and reads of one archived segment
 * by kind. Each method returns true, meaning the answer is complete and nothing is left pending.
 * Bad fields are rejected before the programme is locked. Outside index, the identity in the
 * request goes down with the read, and the reply is built from local results once the lock is
 * gone; index builds its rows under the lock and compares identities instead.
 */
#include "logic/replies/ArchiveWire.h"
#include "logic/replies/MutationWire.h"
#include "logic/replies/ProgrammeWords.h"
#include "logic/replies/ReplyValues.h"
#include "logic/replies/SnapshotPagesWire.h"
#include "logic/requests/ProgrammeRequests.h"
#include "logic/requests/RequestReaders.h"

namespace kirvo::plugin {
namespace {

namespace status = programme_status;

// Passed to pageLimit by index, where each row returned costs a programmeSegmentInfo call made
// under the lock.
constexpr std::uint64_t kIndexPage = 64;
// Passed to pageLimit by snapshotPage and by the archive kinds that page: transport, hops and
// overview.
constexpr std::uint64_t kRowPage = 256;

// All three parts must match: the same source with a new epoch or live generation counts as a
// different state.
bool sameIdentity(const ProgrammeArchiveIdentity& a, const ProgrammeArchiveIdentity& b) noexcept {
    return a.sourceId == b.sourceId && a.archiveEpoch == b.archiveEpoch && a.liveGeneration == b.liveGeneration;
}

JsonValue indexEntry(const ProgrammeArchiveInfo& info) {
    const double rate = info.envelope.sampleRate;
    // The distance between the capture positions is divided by the sample rate: first 48000 and
    // last 144000 at 48000 give 2.0. Without hops the result is 0.0 and the division is not
    // evaluated.
    const double captureSeconds = info.hasHops ? static_cast<double>(info.captureLast - info.captureFirst) / rate : 0.0;
    return JsonValue(JsonValue::Object{
        {"sourceId", info.envelope.sourceId},
        {"generation", decimal(info.envelope.producerGeneration)},
        {"revision", decimal(info.state.revision)},
        {"selectionRevision", decimal(info.selectionRevision)},
        {"sampleRate", rate},
        {"channels", std::uint64_t{info.envelope.channels}},
        {"retainedHops", info.state.hops.retained},
        {"programmeSeconds", info.state.retainedProgrammeSeconds},
        {"captureSeconds", captureSeconds},
        {"captureWholeSeconds", decimal(static_cast<std::uint64_t>(info.captureWholeSeconds))},
        {"captureFirst", signedDecimal(info.captureFirst)},
        {"captureLast", signedDecimal(info.captureLast)},
        {"livePrefix", info.livePrefix},
        {"transportSpans", decimal(info.transportSpans)},
        {"transportIncomplete", info.transportIncomplete},
    });
}

} // namespace

// Lists the held segments of the current source, one page at a time. The identity is read before
// and after the walk, and rows are published only if both readings agree. On failure nothing but
// the status is added to the reply.
bool ProgrammeRequests::index(const JsonValue& request, JsonValue::Object& reply) {
    std::uint64_t offset = 0;
    std::uint64_t limit = 0;
    if (!pagingField(request, "offset", 0, offset) || !pageLimit(request, "limit", kIndexPage, limit)) {
        setStatus(reply, status::kBadArgument);
        return true;
    }
    const ProgrammeArchiveIdentity before = processor_.programmeIdentity();
    JsonValue::Array segments;
    std::uint64_t total = 0;
    bool complete = false;
    bool truncated = false;
    {
        auto p = processor_.lockProgramme();
        const ProgrammeArchive& archive = p->archive();
        // held() is tested first because the segment is dereferenced right after it; a record that
        // is not held is passed over without touching its segment.
        const auto ofThisSource = [&](const ProgrammeArchiveRecord& r) {
            return r.held() && *segmentSourceId(*r.segment) == p->sourceId();
        };
        // The total covers every matching record and not just this page, so it needs its own pass:
        // the loop below stops once the page is full.
        for (const auto& record : archive) total += ofThisSource(record) ? 1 : 0;
        // The source can change between the first identity reading and taking the lock, and
        // ofThisSource would then select another source's segments. An empty earlier source id
        // skips this test and leaves the decision to the comparison after the walk.
        if (!before.sourceId.empty() && p->sourceId() != before.sourceId) {
            setStatus(reply, status::kStale);
            return true;
        }
        std::uint64_t position = 0;
        for (const auto& record : archive) {
            if (!ofThisSource(record)) continue;
            // position counts matching records only. With offset 2, limit 2 and five matches,
            // positions 0 and 1 are skipped, 2 and 3 become rows, and the fifth match ends the
            // loop while total still says 5.
            if (position++ < offset) continue;
            if (segments.size() >= limit) break;
            ProgrammeArchiveInfo info;
            std::string error;
            // One segment that cannot be described gives up the whole page; leaving it out would
            // put the rows out of step with total and with the offsets of later pages.
            if (!ProgrammeLifecycle::programmeSegmentInfo(*record.segment, info, error)) {
                setStatus(reply, status::kStale);
                return true;
            }
            segments.push_back(indexEntry(info));
        }
        // Read under the same lock as the rows, so both flags describe the archive that was
        // walked.
        complete = p->programmeHistoryComplete();
        truncated = p->historyDropped();
    }
    const ProgrammeArchiveIdentity after = processor_.programmeIdentity();
    // Catches a change of epoch or live generation as well, which the check under the lock does
    // not look at.
    if (!sameIdentity(before, after)) {
        setStatus(reply, status::kStale);
        return true;
    }
    setStatus(reply, status::kOk);
    reply.push_back({"sourceId", after.sourceId});
    reply.push_back({"archiveEpoch", decimal(after.archiveEpoch)});
    reply.push_back({"liveGeneration", decimal(after.liveGeneration)});
    reply.push_back({"total", total});
    reply.push_back({"complete", complete});
    reply.push_back({"truncated", truncated});
    reply.push_back({"segments", std::move(segments)});
    return true;
}

// Summarises a session without live data: it passes 0 and a null pointer where serviceLiveSummary
// passes a live generation and the owner's evidence. The identity is echoed before the query, so a
// stale reply still says which session it concerns.
bool ProgrammeRequests::sessionSummary(const JsonValue& request, JsonValue::Object& reply) {
    const std::string sourceId = textField(requestField(request, "sourceId"));
    std::uint64_t archiveEpoch = 0;
    if (sourceId.empty() || !nonZeroUnsigned(request, "archiveEpoch", archiveEpoch)) {
        setStatus(reply, status::kBadArgument);
        return true;
    }
    reply.push_back({"sourceId", sourceId});
    reply.push_back({"archiveEpoch", decimal(archiveEpoch)});
    ProgrammeQuery::Summary summary;
    // The lock is a temporary that lasts to the end of this statement, so the wire conversion
    // below works on the local summary without holding it.
    const bool found =
        processor_.lockProgramme()->programmeSessionSummaryLocked(archiveEpoch, 0, nullptr, summary, sourceId);
    setStatus(reply, found ? status::kOk : status::kStale);
    if (found) reply.push_back({"summary", programmeSummaryWire(summary)});
    return true;
}

// Serves one page of the installed live snapshot, overview points or transport spans depending on
// the flag. A good page goes into `whole`, which carries its own request id, and `reply` is left
// as it was; a refusal goes into `reply` and leaves `whole` alone.
bool ProgrammeRequests::snapshotPage(const JsonValue& request, bool overview, JsonValue::Object& reply,
                                     JsonValue& whole) {
    ProgrammeLiveSnapshotKey key;
    key.sourceId = textField(requestField(request, "sourceId"));
    std::uint64_t offset = 0;
    std::uint64_t limit = 0;
    if (key.sourceId.empty() || !nonZeroDecimal(request, "snapshotId", key.snapshotId) ||
        !nonZeroDecimal(request, "archiveEpoch", key.archiveEpoch) ||
        !nonZeroDecimal(request, "liveGeneration", key.liveGeneration) ||
        !nonZeroDecimal(request, "revision", key.prefixRevision) || !pagingField(request, "offset", 0, offset) ||
        !pageLimit(request, "limit", kRowPage, limit) ||
        !nonZeroDecimal(request, "selectionRevision", key.prefixSelectionRevision)) {
        setStatus(reply, status::kBadArgument);
        return true;
    }
    // Refusals name the snapshot they refer to, so the page can tell them from a mismatch.
    const auto refuse = [&](std::string_view word) {
        setStatus(reply, word);
        reply.push_back({"snapshotId", decimal(key.snapshotId)});
        reply.push_back({"sourceId", key.sourceId});
        reply.push_back({"archiveEpoch", decimal(key.archiveEpoch)});
        reply.push_back({"liveGeneration", decimal(key.liveGeneration)});
        reply.push_back({"revision", decimal(key.prefixRevision)});
        reply.push_back({"selectionRevision", decimal(key.prefixSelectionRevision)});
        return true;
    };
    // heldKey_ is set by installCapture and cleared by servicePendingLiveSnapshot when the live
    // identity moves, so a request for a replaced or released snapshot ends here, before the
    // programme is locked.
    if (!heldKey_ || !(*heldKey_ == key)) return refuse(status::kStale);
    const std::string requestId = textField(requestField(request, "requestId"));
    if (!overview) {
        std::vector<ProgrammeTransportSpan> spans;
        if (!processor_.lockProgramme()->programmeLiveSnapshotTransport(key, offset, limit, spans))
            return refuse(status::kNotFound);
        whole = liveSnapshotTransportWire(requestId, key, spans);
        return true;
    }
    ProgrammeQuery::TimelinePage page;
    if (!processor_.lockProgramme()->programmeLiveSnapshotTimeline(key, offset, limit, page))
        return refuse(status::kNotFound);
    // Statuses 0 and 1 both publish the page. For a higher one the return value of refuse is
    // ignored, so that the number can be added after the echoed key.
    if (page.status > 1) {
        refuse(status::kPageStatus);
        reply.push_back({"pageStatus", std::uint64_t{page.status}});
        return true;
    }
    whole = liveSnapshotOverviewWire(requestId, key, page);
    return true;
}

// Reads one archived segment, named by source, generation and revision, in the way `kind` asks.
// Those three are echoed before the kind is looked at, so later refusals, including the one for an
// unknown kind, still identify the segment. The lambdas fill shared locals and return false on a
// bad field, which lets each branch demand just the fields it uses.
bool ProgrammeRequests::archiveKind(const JsonValue& request, std::string_view kind, JsonValue::Object& reply) {
    const std::string sourceId = textField(requestField(request, "sourceId"));
    std::uint64_t generation = 0;
    std::uint64_t revision = 0;
    if (sourceId.empty() || !nonZeroUnsigned(request, "generation", generation) ||
        !nonZeroUnsigned(request, "revision", revision)) {
        setStatus(reply, status::kBadArgument);
        return true;
    }
    reply.push_back({"sourceId", sourceId});
    reply.push_back({"generation", decimal(generation)});
    reply.push_back({"revision", decimal(revision)});
    const auto answer = [&](std::string_view word) {
        setStatus(reply, word);
        return true;
    };
    std::uint64_t offset = 0;
    std::uint64_t limit = 0;
    const auto page = [&] {
        return pagingField(request, "offset", 0, offset) && pageLimit(request, "limit", kRowPage, limit);
    };
    std::uint64_t selectionRevision = 0;
    // Echoes the revision as soon as it parses, so an overview request with a good selection but a
    // bad page is refused with selectionRevision already in the reply.
    const auto selection = [&] {
        if (!nonZeroUnsigned(request, "selectionRevision", selectionRevision)) return false;
        reply.push_back({"selectionRevision", decimal(selectionRevision)});
        return true;
    };

    if (kind == "selection") {
        Selection::Checkpoint checkpoint;
        // This kind takes no selectionRevision from the request; it reports the one found in the
        // checkpoint.
        if (!processor_.lockProgramme()->programmeArchivedSelection(generation, checkpoint, sourceId, revision))
            return answer(status::kNotFound);
        answer(status::kOk);
        reply.push_back({"selectionRevision", decimal(checkpoint.revision)});
        reply.push_back({"retainIsAll", checkpoint.retainIsAll});
        reply.push_back({"retained", rangesWire(checkpoint.retained)});
        reply.push_back({"deleted", rangesWire(checkpoint.deleted)});
        return true;
    }
    if (kind == "transport") {
        if (!page()) return answer(status::kBadArgument);
        std::vector<ProgrammeTransportSpan> spans;
        if (!processor_.lockProgramme()->programmeArchivedTransport(generation, offset, limit, revision, spans,
                                                                    sourceId))
            return answer(status::kNotFound);
        JsonValue::Array rows;
        rows.reserve(spans.size());
        for (const auto& span : spans) rows.push_back(transportRowWire(span));
        answer(status::kOk);
        reply.push_back({"rows", std::move(rows)});
        return true;
    }
    if (kind == "hops") {
        if (!page()) return answer(status::kBadArgument);
        Page<HopRow> hops;
        Page<SupportEligibility> support;
        bool supportRead = false;
        {
            // Hops and their support are read under one lock so that both pages come from the same
            // archive state. Support is not asked for when the hop page has a status above 1.
            auto p = processor_.lockProgramme();
            if (!p->programmeArchivedHops(generation, offset, limit, revision, hops, sourceId))
                return answer(status::kNotFound);
            supportRead =
                hops.status <= 1 && p->programmeArchivedSupport(generation, offset, limit, revision, support, sourceId);
        }
        // Added on success too, so the caller can tell a page with status 1 from one with status
        // 0.
        reply.push_back({"pageStatus", std::uint64_t{hops.status}});
        if (hops.status > 1) return answer(status::kPageStatus);
        // Row i of one list is joined to row i of the other, so the lengths must agree: 256 hop
        // rows with 255 support rows give stale instead of an index past the end.
        if (!supportRead || support.status > 1 || support.rows.size() != hops.rows.size())
            return answer(status::kStale);
        JsonValue::Array rows;
        rows.reserve(hops.rows.size());
        for (std::size_t i = 0; i < hops.rows.size(); ++i)
            rows.push_back(archivedHopRowWire(hops.rows[i], support.rows[i]));
        answer(status::kOk);
        reply.push_back({"rows", std::move(rows)});
        return true;
    }
    if (kind == "overview") {
        if (!selection() || !page()) return answer(status::kBadArgument);
        ProgrammeQuery::TimelinePage timeline;
        if (!processor_.lockProgramme()->programmeArchivedTimeline(generation, offset, limit, revision,
                                                                   selectionRevision, timeline, sourceId))
            return answer(status::kNotFound);
        reply.push_back({"pageStatus", std::uint64_t{timeline.status}});
        if (timeline.status > 1) return answer(status::kPageStatus);
        answer(status::kOk);
        reply.push_back({"totalSeconds", decimal(timeline.totalSeconds)});
        reply.push_back({"firstCapture", signedDecimal(timeline.firstCapture)});
        reply.push_back({"lastCapture", signedDecimal(timeline.lastCapture)});
        JsonValue::Array rows;
        rows.reserve(timeline.points.size());
        for (const auto& point : timeline.points) rows.push_back(overviewRowWire(point));
        reply.push_back({"rows", std::move(rows)});
        return true;
    }
    if (kind == "summary") {
        if (!selection()) return answer(status::kBadArgument);
        std::uint32_t queryStatus = 0;
        ProgrammeQuery::Summary summary;
        if (!processor_.lockProgramme()->programmeArchivedSummary(generation, revision, selectionRevision, queryStatus,
                                                                  summary, sourceId))
            return answer(status::kNotFound);
        reply.push_back({"queryStatus", std::uint64_t{queryStatus}});
        // Only 0 gives a summary here, unlike the page statuses, where 1 is accepted as well.
        if (queryStatus != 0) return answer(status::kQueryStatus);
        answer(status::kOk);
        reply.push_back({"summary", programmeSummaryWire(summary)});
        return true;
    }
    return answer(status::kBadArgument);
}

} // namespace kirvo::plugin
