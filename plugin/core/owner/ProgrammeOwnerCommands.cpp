/*
 * Carries commands from any thread to the worker and their answers back. submit queues into the
 * command ring, executeCommands_ takes commands out in order and runs them through executeOne_
 * without the lock, and pollResult empties the result ring. When that ring is full, the newest
 * answer is held back and no further command is taken until it has moved in, so no answer is lost
 * or overtaken. executeOne_ settles selection edits and heals first, then applies the cancel
 * watermark, then hands clock commands to executeClock_ and serves the remaining queries itself.
 */
#include "owner/ProgrammeOwner.h"
#include "programme/ProgrammeHeal.h"

namespace kirvo::owner {
namespace {

// A command whose execution threw: unavailable, no payload, and the failure in the command's own
// status field. The radars and the ingester state have no such field; status 3 alone says it (the
// statistics command answers its own allocation failure, sub-status 9, where it happens).
void answerFailed(OwnedResult& out) noexcept {
    out.status = kResultFaulted;
    out.kind = kKindNone;
    // Relies on type and pageKind, which executeOne_ copies into the answer before its try block.
    switch (out.type) {
    case kCommandRetainRange:
    case kCommandDropRange:
    case kCommandResetSelection:
    case kCommandClearHealExact:
    case kCommandClearHeal:
        out.editStatus = kSelectionAllocationFailure;
        break;
    case kCommandPage:
        // Timeline and endpoint pages come from the query, the other kinds from the ingester, and
        // each side has its own status codes.
        if (out.pageKind == kPageTimeline || out.pageKind == kPageEndpoints)
            out.pageStatus = ProgrammeQuery::kPageReadFailed;
        else
            out.pageStatus = kPageAllocationFailure;
        break;
    case kCommandSummary:
    case kCommandEvidence:
        out.queryStatus = ProgrammeQuery::kEvidenceReadFailed;
        break;
    case kCommandHealExact:
    case kCommandHeal:
        out.planStatus = kHealAllocationFailed;
        break;
    default:
        break;
    }
}

} // namespace

std::uint32_t ProgrammeOwner::submit(const Command& command) {
    // An early way out without the lock; the same test under the lock below is the one that
    // decides.
    if (quiescing_.load() || stopped_.load()) return kSubmitClosed;
    const std::uint32_t s = state();
    if (s == kOwnerSuspended) return kSubmitClosed;
    // A faulted owner still takes commands, and its answers carry the fault block.
    if (s != kOwnerRunning && s != kOwnerFaulted) return kSubmitNotRunning;
    if (validateCommand(command) != kSubmitQueued) return kSubmitInvalid;
    // Only tried, so a caller never waits for the worker; kSubmitBusy leaves the command unqueued
    // and the caller may submit it again.
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return kSubmitBusy;
    // Suspend and stop raise quiescing_ under this lock before they collect the rings: a command
    // queued after that would never be answered.
    if (quiescing_.load() || stopped_.load()) return kSubmitClosed;
    if (commandRing_.full()) return kSubmitRingFull;
    commandRing_.slots[commandRing_.write] = command;
    // Indices wrap at the ring's size, so with 4 slots the write index goes from 3 to 0. count
    // tells a full ring from an empty one, since write equals read in both.
    commandRing_.write = (commandRing_.write + 1) % commandRing_.slots.size();
    ++commandRing_.count;
    wakeLocked_();
    return kSubmitQueued;
}

bool ProgrammeOwner::pollResult(OwnedResult& out) {
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    // False covers both a busy lock and an empty ring, so it does not prove that nothing is
    // waiting.
    if (!lock.owns_lock() || resultRing_.count == 0) return false;
    out = std::move(resultRing_.slots[resultRing_.read]);
    // Resets the slot so that nothing of the delivered answer stays in the ring until the slot is
    // used again.
    resultRing_.slots[resultRing_.read] = OwnedResult{};
    resultRing_.read = (resultRing_.read + 1) % resultRing_.slots.size();
    --resultRing_.count;
    // A held-back answer may now move in: let the worker know.
    if (overflowPending_) wakeLocked_();
    return true;
}

std::uint32_t ProgrammeOwner::cancel(std::uint32_t watermark) noexcept {
    std::uint32_t found = cancelWatermark_.load(std::memory_order_relaxed);
    // The watermark only rises. A failed exchange reloads found, and the loop ends once another
    // thread has stored an equal or higher value. At 5, cancel(7) stores 7 and returns 5; a later
    // cancel(6) changes nothing and returns 7.
    while (watermark > found &&
           !cancelWatermark_.compare_exchange_weak(found, watermark, std::memory_order_acq_rel,
                                                   std::memory_order_relaxed)) {
    }
    return found;
}

bool ProgrammeOwner::pushResultLocked_(OwnedResult&& answer) noexcept {
    // Must come before the move: on a full ring the caller still owns an intact answer and can
    // hold it back.
    if (resultRing_.full()) return false;
    resultRing_.slots[resultRing_.write] = std::move(answer);
    resultRing_.write = (resultRing_.write + 1) % resultRing_.slots.size();
    ++resultRing_.count;
    return true;
}

bool ProgrammeOwner::releaseHeldResultLocked_() noexcept {
    if (!overflowPending_) return true;
    // On failure overflowResult_ is untouched and stays pending for the next attempt. True means
    // that nothing is held back any more, not that something was moved.
    if (!pushResultLocked_(std::move(overflowResult_))) return false;
    overflowResult_ = OwnedResult{};
    overflowPending_ = false;
    return true;
}

// Runs at most quota commands and returns how many ran, including one whose answer had to be held
// back. With two free result slots and three queued commands, a quota of 8 returns 3 with the
// third answer held; further calls return 0 until a poll frees a slot.
std::uint64_t ProgrammeOwner::executeCommands_(std::uint64_t quota) noexcept {
    std::uint64_t executed = 0;
    while (executed < quota) {
        Command command;
        {
            // Locked only while taking the command, so other threads can submit and poll while it
            // executes.
            std::lock_guard<std::mutex> lock(mutex_);
            // Commands wait in their ring while a held-back answer has no room.
            if (!releaseHeldResultLocked_() || commandRing_.count == 0) return executed;
            command = commandRing_.slots[commandRing_.read];
            commandRing_.read = (commandRing_.read + 1) % commandRing_.slots.size();
            --commandRing_.count;
        }
        OwnedResult answer;
        executeOne_(command, answer);
        ++executed;
        std::lock_guard<std::mutex> lock(mutex_);
        if (!pushResultLocked_(std::move(answer))) {
            // Still valid after the failed push, which moves nothing when the ring is full. The
            // single holder suffices because no command is taken while it is occupied.
            overflowResult_ = std::move(answer);
            overflowPending_ = true;
            return executed;
        }
    }
    return executed;
}

// Copies the selection's current heal window and restriction into the answer; after an edit it has
// to run again, or the answer would show the state before it.
void ProgrammeOwner::fillRestriction_(OwnedResult& out) const noexcept {
    const Selection& sel = query_->selection();
    const ProgrammeHealWindow& w = sel.healWindow();
    out.restriction.active = sel.healRestrictionActive();
    out.restriction.firstFrame = w.firstFrame;
    out.restriction.endFrame = w.endFrame;
    out.restriction.base = w.base;
    out.restriction.pulldown = w.pulldown;
    out.restriction.drop = w.drop;
    out.restriction.nativeClock = w.nativeClock;
    out.restriction.erasedRanges = sel.healRestriction().size();
}

void ProgrammeOwner::executeOne_(const Command& c, OwnedResult& out) noexcept {
    // Identity, fault and revisions are filled in before anything can fail, so stale, cancelled
    // and failed answers carry them too.
    out.requestId = c.requestId;
    out.cancelSequence = c.cancelSequence;
    out.type = c.type;
    out.pageKind = c.pageKind;
    out.faulted = fault_.faulted;
    out.faultOrdinal = fault_.rejectedSequence;
    out.faultStatus = fault_.rejectedStatus;
    out.state = ingester_->state();
    Selection& selection = query_->selection();
    const std::uint64_t revision = ingester_->revision();
    out.revision = revision;
    out.selectionRevision = selection.revision();
    fillRestriction_(out);

    try {
        switch (c.type) {
        case kCommandHeal:
        case kCommandClearHeal:
            // These two accept an older ingester revision but not a future one, while the
            // selection must match exactly. At ingester revision 12, a command made at 10 or 12
            // goes on and one naming 13 is stale.
            if (c.selectionRevision != selection.revision() || c.revision > revision) {
                out.status = kResultStale;
                return;
            }
            if (c.type == kCommandClearHeal)
                executeClear_(c, out);
            else
                executeHeal_(c, out);
            return;
        case kCommandRetainRange:
        case kCommandDropRange:
        case kCommandResetSelection:
        case kCommandHealExact:
        case kCommandClearHealExact:
            // The exact forms and the plain selection edits need both revisions to be current: at
            // ingester revision 12, a command made at 10 is stale.
            if (c.selectionRevision != selection.revision() || c.revision != revision) {
                out.status = kResultStale;
                return;
            }
            if (c.type == kCommandHealExact) {
                executeHeal_(c, out);
                return;
            }
            if (c.type == kCommandClearHealExact) {
                executeClear_(c, out);
                return;
            }
            out.kind = kKindSelectionEdit;
            out.editStatus = c.type == kCommandRetainRange ? selection.retain(c.range)
                             : c.type == kCommandDropRange ? selection.drop(c.range)
                                                           : selection.reset();
            // Read again after the edit, so the caller gets the revision to name in its next
            // command.
            out.selectionRevision = selection.revision();
            fillRestriction_(out);
            // Says only that the edit was carried out as a command; whether the selection accepted
            // it is in editStatus.
            out.status = kResultOk;
            return;
        default:
            break;
        }

        // Reached only by reads: edits and heals have returned above, so a cancel does not stop
        // them. The comparison is strict: a watermark of 5 cancels sequence 4 but not 5.
        if (c.cancelSequence < cancelWatermark_.load(std::memory_order_acquire)) {
            out.status = kResultCancelled;
            return;
        }
        // A range test, so the clock command values must stay contiguous from kCommandTrackedRadar
        // to kCommandPlainRms.
        if (c.type >= kCommandTrackedRadar && c.type <= kCommandPlainRms) {
            executeClock_(c, out);
            return;
        }

        // For queries a revision of 0 means the current one. Any other value is passed on as
        // asked, and the query decides whether it still holds.
        out.revision = c.revision != 0 ? c.revision : revision;
        out.selectionRevision = c.selectionRevision != 0 ? c.selectionRevision : selection.revision();
        out.status = kResultOk;
        switch (c.type) {
        case kCommandPage:
            executePage_(c, out);
            break;
        case kCommandSummary: {
            out.kind = kKindSummary;
            out.queryStatus = query_->summarySelected(out.revision, out.selectionRevision, out.summary);
            // On a mismatch the requested revision is replaced by the current one, so the caller
            // can ask again with it: a request for 10 refused at 12 comes back with 12.
            if (out.queryStatus == ProgrammeQuery::kEvidenceIngesterRevision) out.revision = ingester_->revision();
            if (out.queryStatus == ProgrammeQuery::kEvidenceSelectionRevision)
                out.selectionRevision = selection.revision();
            break;
        }
        case kCommandIngesterState:
            out.kind = kKindIngesterState;
            break;
        case kCommandEvidence: {
            out.kind = kKindEvidence;
            auto evidence = std::make_unique<ProgrammeQuery::Evidence>();
            out.queryStatus = query_->evidenceSelected(out.revision, out.selectionRevision, *evidence);
            // Attached only on success; otherwise the allocation is released at the end of this
            // block and the answer's pointer stays null.
            if (out.queryStatus == ProgrammeQuery::kEvidenceOk) out.evidence = std::move(evidence);
            if (out.queryStatus == ProgrammeQuery::kEvidenceIngesterRevision) out.revision = ingester_->revision();
            if (out.queryStatus == ProgrammeQuery::kEvidenceSelectionRevision)
                out.selectionRevision = selection.revision();
            break;
        }
        default:
            break;
        }
    } catch (...) {
        // Queries report their own allocation failures; this only catches the answer's own holders.
        answerFailed(out);
    }
}

void ProgrammeOwner::executePage_(const Command& c, OwnedResult& out) {
    // A null pin tells the query that the caller fixed no timeline basis.
    const ProgrammeQuery::TimelineBasisPin* pin = c.timelinePin.valid ? &c.timelinePin : nullptr;
    switch (c.pageKind) {
    case kPageHops:
    case kPageMappings:
    case kPageLosses:
    case kPageBoundaries:
    case kPageSupport: {
        // Generic because each of these page kinds has its own row type. Status and kind are set
        // even when the page was refused, so the reader must check pageStatus before using the
        // rows.
        auto take = [&](auto page, auto& rows, std::int32_t kind) {
            out.pageStatus = page.status;
            out.pageRevision = page.revision;
            rows = std::move(page.rows);
            out.kind = kind;
        };
        if (c.pageKind == kPageHops) take(ingester_->pageHops(c.offset, c.count, out.revision), out.hops, kKindHopRows);
        if (c.pageKind == kPageMappings)
            take(ingester_->pageMappings(c.offset, c.count, out.revision), out.mappings, kKindMappingRows);
        if (c.pageKind == kPageLosses)
            take(ingester_->pageLosses(c.offset, c.count, out.revision), out.losses, kKindLossRows);
        if (c.pageKind == kPageBoundaries)
            take(ingester_->pageBoundaries(c.offset, c.count, out.revision), out.boundaries, kKindBoundaryRows);
        if (c.pageKind == kPageSupport)
            take(ingester_->pageSupport(c.offset, c.count, out.revision), out.support, kKindSupportRows);
        if (out.pageStatus == kPageRevisionMismatch) out.revision = ingester_->revision();
        return;
    }
    case kPageTimeline: {
        ProgrammeQuery::TimelinePage page;
        query_->timelineSelected(c.offset, c.count, out.revision, out.selectionRevision, pin, page, out.timelineBasis);
        out.pageStatus = page.status;
        // Takes the selection revision the page reports, which replaces the requested one set by
        // executeOne_.
        out.selectionRevision = page.selectionRevision;
        out.pageRevision = page.revision;
        out.basisChanged = page.basisChanged;
        out.timelineRows = std::move(page.points);
        out.kind = kKindTimelinePage;
        if (out.pageStatus == ProgrammeQuery::kPageStale) out.revision = ingester_->revision();
        return;
    }
    case kPageEndpoints: {
        if (!query_->endpointsSelected(c.offset, c.count, out.revision, out.selectionRevision, pin, out.endpointPage,
                                       out.endpointBasis)) {
            // Overrides the kResultOk that executeOne_ set before the call; a failed read yields
            // no page and no kind.
            out.status = kResultFaulted;
            out.pageStatus = ProgrammeQuery::kPageReadFailed;
            out.kind = kKindNone;
            return;
        }
        out.pageStatus = out.endpointPage.status;
        out.selectionRevision = out.endpointPage.selectionRevision;
        out.pageRevision = out.endpointPage.revision;
        out.basisChanged = out.endpointPage.basisChanged;
        out.kind = kKindEndpointPage;
        if (out.pageStatus == ProgrammeQuery::kPageStale) out.revision = ingester_->revision();
        return;
    }
    default:
        return;  // unknown page kinds: ok, no rows
    }
}

} // namespace kirvo::owner
