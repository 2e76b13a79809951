/*
 * Finishes work that was queued earlier and sends the replies. Each service method looks after one
 * slot: under the programme lock it polls for the result, then returns if there is nothing to
 * report yet, and otherwise settles the request. An answer, a change of the live identity or
 * snapshot key, or a wait beyond the limit ends a request. One call looks only once, so the
 * methods have to be called repeatedly, and replies are sent after the lock is released.
 */
#include "logic/replies/LiveSnapshotWire.h"
#include "logic/replies/MutationWire.h"
#include "logic/replies/ProgrammeWords.h"
#include "logic/requests/LivePins.h"
#include "logic/requests/LiveSnapshotRecord.h"
#include "logic/requests/ProgrammeRequests.h"
#include "logic/requests/RequestReaders.h"

namespace kirvo::plugin {
namespace {

namespace status = programme_status;

// Works for any record with these three fields, which lets it test the pending requests and the
// held snapshot key alike.
template <typename Record>
bool identityMoved(const ProgrammeArchiveIdentity& id, const Record& r) noexcept {
    return id.sourceId != r.sourceId || id.archiveEpoch != r.archiveEpoch || id.liveGeneration != r.liveGeneration;
}

// A matching archive identity does not show that an owner is running, so this asks the owner
// itself; it may be null. Callers hold the programme lock.
bool ownerRunsGeneration(ProgrammeLifecycle& p, std::uint64_t generation) {
    const owner::ProgrammeOwner* running = p.runningOwner();
    return running != nullptr && running->sourceId() == p.sourceId() && running->producerGeneration() == generation;
}

JsonValue::Object livePinsEnvelope(std::string_view kind, std::string_view scope, const PendingLivePins& r) {
    JsonValue::Object reply{{"kind", kind}, {"requestId", r.requestId}, {"scope", scope}};
    echoLivePins(r, reply);
    return reply;
}

// Translates the worker's result for a heal or a clear. The diagnostic fields go out either way,
// while payload and the fields that depend on it appear only when the change was committed.
void mutationOutcome(const PendingHealMutation& record, const owner::OwnedResult& result, JsonValue::Object& reply) {
    reply.push_back({"exec", workerExecWord(result.status)});
    reply.push_back({"ingesterRevision", decimal(result.revision)});
    reply.push_back({"selectionRevision", decimal(result.selectionRevision)});
    reply.push_back({"faulted", result.faulted});
    reply.push_back({"faultOrdinal", decimal(result.faultOrdinal)});
    reply.push_back({"faultStatus", std::uint64_t{result.faultStatus}});
    const bool executed = result.status == owner::kResultOk;
    bool committed = false;
    if (!record.heal) {
        reply.push_back({"selResult", selectionEditWord(result.editStatus)});
        reply.push_back({"cleared", result.cleared});
        reply.push_back({"restriction", healRestrictionWire(result.restriction)});
        committed = executed && result.kind == owner::kKindSelectionEdit && result.editStatus == 0;
        if (committed) reply.push_back({"payload", "selection"});
    } else {
        reply.push_back({"planStatus", healPlanWord(result.planStatus)});
        reply.push_back({"restoreResult", healRestoreWord(result.restoreResult)});
        reply.push_back({"healAttempted", result.healAttempted});
        reply.push_back({"healCommitted", result.healCommitted});
        reply.push_back({"restriction", healRestrictionWire(result.restriction)});
        // Every stage must have succeeded. Plan status 0, an ok run, query status 0, restore
        // result 0 and an attempted heal with healCommitted false still give committed false,
        // status refused, and no counts or summary.
        committed = result.planStatus == 0 && executed && result.kind == owner::kKindSummary &&
                    result.queryStatus == 0 && result.restoreResult == 0 && result.healAttempted &&
                    result.healCommitted;
        if (committed) {
            reply.push_back({"payload", "summary"});
            reply.push_back({"existingKeptHops", decimal(result.existingKeptHops)});
            reply.push_back({"newKeptHops", decimal(result.newKeptHops)});
            reply.push_back({"newDroppedHops", decimal(result.newDroppedHops)});
            if (result.clockWindowPresent)
                reply.push_back({"clockWindow", JsonValue::Object{
                                                    {"firstSeconds", result.clockWindow.from},
                                                    {"lastSeconds", result.clockWindow.to},
                                                    {"firstClamped", result.clockWindow.clippedStart},
                                                    {"lastClamped", result.clockWindow.clippedEnd},
                                                }});
            reply.push_back({"summary", programmeSummaryWire(result.summary)});
        }
    }
    reply.push_back({"committed", committed});
    setStatus(reply, committed ? status::kOk : status::kRefused);
}

} // namespace

// Answers the pending live summary in two steps: the poll brings the owner's evidence, and
// programmeSessionSummaryLocked then builds the summary from it under a second lock.
void ProgrammeRequests::serviceLiveSummary(const ProgrammeArchiveIdentity& identity) {
    if (!liveSummary_) return;
    const bool changed = identityMoved(identity, *liveSummary_);
    owner::OwnedResult result;
    bool answered = false;
    std::int64_t elapsed = 0;
    {
        auto p = processor_.lockProgramme();
        // A moved identity skips the poll, so an answer belonging to the old generation is not
        // picked up.
        if (!changed) answered = p->programmePollForLocked_(liveSummary_->ticket, result);
        elapsed = p->nowNs() - liveSummary_->submittedAtNs;
    }
    // The limit is inclusive: a wait of exactly kPendingProgrammeLimitNs goes on, and one
    // nanosecond more ends it. An answer found on this call is used even when it is late.
    if (!changed && !answered && elapsed <= kPendingProgrammeLimitNs) return;
    // Taken out before replying, so the slot is free for a new request while the reply is built
    // from the local copy.
    const PendingLiveSummary record = std::move(*liveSummary_);
    liveSummary_.reset();

    JsonValue::Object reply{
        {"kind", "session-summary-live"},
        {"requestId", record.requestId},
        {"sourceId", record.sourceId},
        {"archiveEpoch", decimal(record.archiveEpoch)},
        {"liveGeneration", decimal(record.liveGeneration)},
    };
    ProgrammeQuery::Summary summary;
    bool summarised = false;
    if (answered) {
        auto p = processor_.lockProgramme();
        // The lock was released after the poll, so the owner's generation is checked here under
        // the new one; it may have ended in between. The evidence is tested before its pointer is
        // handed on.
        summarised = ownerRunsGeneration(p.programme, record.liveGeneration) &&
                     result.type == owner::kCommandEvidence && result.kind == owner::kKindEvidence &&
                     result.status == owner::kResultOk && result.queryStatus == 0 && result.evidence &&
                     p->programmeSessionSummaryLocked(record.archiveEpoch, record.liveGeneration, result.evidence.get(),
                                                      summary, record.sourceId);
    }
    if (summarised) {
        setStatus(reply, status::kOk);
        reply.push_back({"ingesterRevision", decimal(result.revision)});
        reply.push_back({"selectionRevision", decimal(result.selectionRevision)});
        reply.push_back({"summary", programmeSummaryWire(summary)});
    } else {
        // With an unchanged identity, an answer that could not be used is reported as a query
        // status within the limit and as a timeout beyond it.
        setStatus(reply, changed                               ? status::kStale
                         : elapsed <= kPendingProgrammeLimitNs ? status::kQueryStatus
                                                               : status::kTimeout);
    }
    send(JsonValue(std::move(reply)));
}

void ProgrammeRequests::servicePendingMutation() {
    if (!mutation_) return;
    owner::OwnedResult result;
    bool answered = false;
    bool changed = false;
    std::int64_t elapsed = 0;
    {
        auto p = processor_.lockProgramme();
        // Read under the same lock as the poll, so the identity and the answer belong to the same
        // moment.
        changed = identityMoved(p->programmeArchiveIdentity(), *mutation_);
        if (!changed) answered = p->programmePollForLocked_(mutation_->ticket, result);
        elapsed = p->nowNs() - mutation_->submittedAtNs;
    }
    if (!changed && !answered && elapsed <= kPendingProgrammeLimitNs) return;
    const PendingHealMutation record = std::move(*mutation_);
    mutation_.reset();

    JsonValue::Object reply =
        livePinsEnvelope(record.heal ? "heal-live" : "clear-heal-live", programme_scope::kLiveGeneration, record);
    if (!answered) {
        // The command may still run: the outcome is unknown, not refused.
        setStatus(reply, status::kUnknown);
        reply.push_back({"committed", JsonValue()});
        // With no answer and no change of identity, only the limit can have brought the code here.
        reply.push_back({"reason", changed ? "source-changed" : "timeout"});
    } else {
        mutationOutcome(record, result, reply);
    }
    send(JsonValue(std::move(reply)));
}

void ProgrammeRequests::servicePendingLiveSnapshot() {
    owner::LiveSnapshotResult capture;
    bool finished = false;
    bool changed = false;
    std::int64_t elapsed = 0;
    {
        auto p = processor_.lockProgramme();
        const ProgrammeArchiveIdentity id = p->programmeArchiveIdentity();
        // Comes before the test for a pending request, so a held snapshot of an old identity is
        // released even when nothing is waiting. Clearing heldKey_ makes later snapshotPage calls
        // stale.
        if (heldKey_ && identityMoved(id, *heldKey_)) {
            p->programmeReleaseLiveSnapshot(*heldKey_);
            heldKey_.reset();
        }
        if (!liveSnapshot_) return;
        changed = identityMoved(id, *liveSnapshot_);
        if (!changed) finished = p->programmeTakeLiveSnapshotLocked_(liveSnapshot_->ticket, capture);
        elapsed = p->nowNs() - liveSnapshot_->submittedAtNs;
    }
    if (!changed && !finished && elapsed <= kPendingProgrammeLimitNs) return;
    const PendingLiveSnapshot record = std::move(*liveSnapshot_);
    liveSnapshot_.reset();

    JsonValue::Object reply = livePinsEnvelope("live-snapshot", programme_scope::kLivePrefix, record);
    if (finished && capture.status == 0) {
        JsonValue opened;
        // An empty refusal means the copy is installed and `opened` holds the full reply;
        // otherwise the text goes out as the reason under a stale status.
        const std::string_view refusal = installCapture(record, capture, opened);
        if (refusal.empty()) {
            send(opened);
            return;
        }
        setStatus(reply, status::kStale);
        reply.push_back({"reason", refusal});
        send(JsonValue(std::move(reply)));
        return;
    }
    // Reached when the identity moved, the wait ran out, or the capture finished with a nonzero
    // status; the ticket is cancelled in each case.
    processor_.lockProgramme()->programmeCancelLiveSnapshot(record.ticket, record.sourceId, record.liveGeneration);
    // A finished capture has a nonzero status here: 2 is reported as closed, and any other as an
    // allocation failure.
    setStatus(reply, finished  ? (capture.status == 2 ? status::kClosed : status::kAllocationFailed)
                     : changed ? status::kStale
                               : status::kTimeout);
    send(JsonValue(std::move(reply)));
}

// Checks a finished capture against the pins and the current programme, then hands its segment to
// the programme. Returns the reason for a refusal, or an empty view on success. One lock covers
// the checks and the install, so the source and epoch that were checked are those it is installed
// under. On a refusal the segment stays in `capture` and heldKey_ keeps its value.
std::string_view ProgrammeRequests::installCapture(const PendingLiveSnapshot& record,
                                                   owner::LiveSnapshotResult& capture, JsonValue& reply) {
    ProgrammeLiveSnapshotRecord snapshot;
    {
        auto p = processor_.lockProgramme();
        if (!capture.segment) return "not-ok";
        const owner::StoppedProgrammeSegment& segment = *capture.segment;
        // Has to precede the reads through segment.ingester and segment.query below.
        if (segment.empty()) return "invalid-segment";
        if (record.sourceId != p->sourceId()) return "source-changed";
        if (record.archiveEpoch == 0 || record.archiveEpoch != p->archiveEpoch()) return "epoch-changed";
        if (record.liveGeneration == 0) return status::kBadArgument;
        if (!ownerRunsGeneration(p.programme, record.liveGeneration)) return "generation-changed";
        const SourceEnvelope& envelope = segment.ingester->envelope();
        if (envelope.sourceId != record.sourceId || envelope.producerGeneration != record.liveGeneration)
            return "identity-mismatch";
        // The floor means at least and the selection means exactly: with both pins at 10, ingester
        // revision 12 passes but selection revision 12 is refused. Zero turns either test off.
        if (record.ingesterFloor != 0 && segment.ingester->revision() < record.ingesterFloor) return "stale-revision";
        if (record.selectionExact != 0 && segment.query->selection().revision() != record.selectionExact)
            return "stale-selection";
        ProgrammeArchiveInfo info;
        std::string error;
        // The constant is returned and not `error`, because a view of that local string would
        // dangle once the block ends.
        if (!ProgrammeLifecycle::programmeSegmentInfo(segment, info, error))
            return error == status::kAllocationFailed ? status::kAllocationFailed : "invalid-segment";
        const ProgrammeLiveSnapshotKey key = p->installLiveSnapshot(std::move(*capture.segment));
        // `segment` refers to the object just moved from, so the record is built from the
        // installed copy; `info` had to be gathered before the move.
        snapshot = liveSnapshotRecord(key, p->heldLiveSnapshot()->segment, info);
        heldKey_ = key;
    }
    reply = liveSnapshotOpenWire(record.requestId, record.sourceId, record.archiveEpoch, record.liveGeneration,
                                 record.ingesterFloor, record.selectionExact, snapshot);
    return {};
}

// Advances the timeline read slot, which lives in the programme and not in this object, so
// ownerTicket decides whether this object may act on it. The handlers run under the lock and only
// build the reply, which is sent after the block.
void ProgrammeRequests::serviceReadSlot() {
    JsonValue reply;
    {
        auto p = processor_.lockProgramme();
        ProgrammeTimelineReadSlot& slot = p->readSlot();
        if (!slot.active || slot.ownerTicket != ticket_) return;
        const ProgrammeReadHandler* kind = readKind(slot.kind);
        if (slot.retired) {
            const ProgrammeTimelineReadSlot taken = std::exchange(slot, ProgrammeTimelineReadSlot{});
            if (kind != nullptr) reply = kind->refuse(taken, status::kClosed);
        } else if (slot.answered) {
            p->reapTimelineReadLocked_();
            return;
        } else if (owner::OwnedResult result; p->programmePollForLocked_(slot.commandId, result)) {
            // The slot is emptied before the handler runs, and the handler works from the copy.
            const ProgrammeTimelineReadSlot taken = std::exchange(slot, ProgrammeTimelineReadSlot{});
            // The result is published only if the snapshot key it was submitted with still
            // matches, since the snapshot can be replaced while the command runs.
            if (kind != nullptr)
                reply = p->liveSnapshotKeyMatchesLocked_(taken.prefixKey) ? kind->publish(taken, result, p.programme)
                                                                          : kind->refuse(taken, status::kStale);
        } else {
            // Waiting goes on only while the key holds and the limit has not passed. After an
            // early refusal the slot stays active because its command is still outstanding; later
            // calls then reach the `answered` branch and reap it.
            const bool keyHolds = p->liveSnapshotKeyMatchesLocked_(slot.prefixKey);
            if (keyHolds && p->nowNs() - slot.submittedAtNs <= kPendingProgrammeLimitNs) return;
            slot.answered = true; // the late answer is reaped, never sent
            if (kind != nullptr) reply = kind->refuse(slot, keyHolds ? status::kTimeout : status::kStale);
        }
    }
    send(reply);
}

} // namespace kirvo::plugin
