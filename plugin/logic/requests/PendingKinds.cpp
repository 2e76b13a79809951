/*
 * Starts the requests whose answers come later: a live summary, a heal or its clearing, and a live
 * snapshot. Each method validates the fields, checks under the programme lock that the named
 * identity is still the live one, submits work under a new ticket and keeps a record in its own
 * member slot. Returning true means the reply is final; false means the work was queued and the
 * matching service method will answer from the record. A slot holds one record, so a second
 * request for it is busy until the first is settled.
 */
#include "logic/replies/ProgrammeWords.h"
#include "logic/requests/LivePins.h"
#include "logic/requests/ProgrammeRequests.h"
#include "logic/requests/RequestReaders.h"
#include "programme/ProgrammeHealWindow.h"

#include <limits>

namespace kirvo::plugin {
namespace {

namespace status = programme_status;

bool sameLive(const ProgrammeArchiveIdentity& id, const std::string& sourceId, std::uint64_t archiveEpoch,
              std::uint64_t liveGeneration) noexcept {
    return id.sourceId == sourceId && id.archiveEpoch == archiveEpoch && id.liveGeneration == liveGeneration;
}

// Only a null value may count as absent, and then it reads as false; a value of another type is
// refused even where absence is allowed.
bool flagField(const JsonValue& request, std::string_view name, bool absentAllowed, bool& out) noexcept {
    const JsonValue& value = requestField(request, name);
    if (value.isNull() && absentAllowed) {
        out = false;
        return true;
    }
    const bool* flag = value.boolean();
    if (flag == nullptr) return false;
    out = *flag;
    return true;
}

/// The heal window: an integer base, boolean flags (nativeClock may be absent), frames as decimal
/// strings, valid for the programme engine.
bool healWindowFromRequest(const JsonValue& request, ProgrammeHealWindow& window) noexcept {
    const JsonValue& base = requestField(request, "base");
    std::uint64_t baseValue = 0;
    // The value may hold its integer as unsigned or as signed, so both are tried; -1 is refused.
    if (const std::uint64_t* u = base.uint64())
        baseValue = *u;
    else if (const std::int64_t* i = base.int64(); i != nullptr && *i >= 0)
        baseValue = static_cast<std::uint64_t>(*i);
    else
        return false;
    // Checked before the narrowing, which would turn 4294967296 into base 0.
    if (baseValue > std::numeric_limits<std::uint32_t>::max()) return false;
    window.base = static_cast<std::uint32_t>(baseValue);
    // The chain stops at the first bad field, so validProgrammeHealWindow judges only a window
    // that was read in full.
    return flagField(request, "pulldown", false, window.pulldown) && flagField(request, "drop", false, window.drop) &&
           flagField(request, "nativeClock", true, window.nativeClock) &&
           strictDecimal(request, "firstFrame", window.firstFrame) &&
           strictDecimal(request, "endFrame", window.endFrame) && validProgrammeHealWindow(window);
}

/// A refused submission: a full or busy queue is "busy", anything else that never ran the command.
std::string_view submitRefusal(std::uint32_t result) noexcept {
    if (result == owner::kSubmitBusy || result == owner::kSubmitRingFull) return status::kBusy;
    return status::kNotRunning;
}

} // namespace

bool ProgrammeRequests::sessionSummaryLive(const JsonValue& request, JsonValue::Object& reply) {
    PendingLiveSummary record;
    record.sourceId = textField(requestField(request, "sourceId"));
    if (record.sourceId.empty() || !nonZeroUnsigned(request, "archiveEpoch", record.archiveEpoch) ||
        !nonZeroUnsigned(request, "liveGeneration", record.liveGeneration)) {
        setStatus(reply, status::kBadArgument);
        return true;
    }
    reply.push_back({"sourceId", record.sourceId});
    reply.push_back({"archiveEpoch", decimal(record.archiveEpoch)});
    reply.push_back({"liveGeneration", decimal(record.liveGeneration)});
    // Held to the end of the method, so the identity checked next is still the live one when the
    // command is submitted.
    auto p = processor_.lockProgramme();
    if (!sameLive(p->programmeArchiveIdentity(), record.sourceId, record.archiveEpoch, record.liveGeneration)) {
        setStatus(reply, status::kStale);
        return true;
    }
    if (liveSummary_) {
        setStatus(reply, status::kBusy);
        return true;
    }
    record.requestId = textField(requestField(request, "requestId"));
    record.ticket = nextLiveSummaryTicket();
    record.submittedAtNs = p->nowNs();
    // `record` is moved from here, so the code below reads liveSummary_. A refused submission must
    // empty the slot again, or later requests would find it busy with nothing queued.
    liveSummary_ = std::move(record);
    owner::Command command;
    command.type = owner::kCommandEvidence;
    command.requestId = liveSummary_->ticket;
    if (const std::uint32_t result = p->programmeSubmit(command); result != owner::kSubmitQueued) {
        liveSummary_.reset();
        setStatus(reply, submitRefusal(result));
        return true;
    }
    return false;
}

bool ProgrammeRequests::healMutation(const JsonValue& request, bool heal, JsonValue::Object& reply) {
    reply.push_back({"scope", programme_scope::kLiveGeneration});
    // A refusal says committed false because the command was not queued; servicePendingMutation
    // sends null when the outcome is unknown.
    const auto refuse = [&](std::string_view word) {
        setStatus(reply, word);
        reply.push_back({"committed", false});
        return true;
    };
    PendingHealMutation pending;
    ProgrammeHealWindow window;
    if (!readLivePins(request, true, pending) || (heal && !healWindowFromRequest(request, window)))
        return refuse(status::kBadArgument);
    echoLivePins(pending, reply);
    // Tested before the identity, so while a mutation is pending even a stale request is told
    // busy; the other two methods test staleness first.
    if (mutation_) return refuse(status::kBusy);
    auto p = processor_.lockProgramme();
    if (!sameLive(p->programmeArchiveIdentity(), pending.sourceId, pending.archiveEpoch, pending.liveGeneration))
        return refuse(status::kStale);
    owner::Command command;
    command.type = heal ? owner::kCommandHeal : owner::kCommandClearHeal;
    command.requestId = nextHealTicket();
    // Neither pin is compared in this method; both travel inside the command.
    command.revision = pending.ingesterFloor;
    command.selectionRevision = pending.selectionExact;
    if (heal) command.healWindow = window;
    const std::uint32_t result =
        p->programmeSubmitPinnedLocked_(command, pending.sourceId, pending.archiveEpoch, pending.liveGeneration);
    // Invalid is split off first because submitRefusal would report it as not running.
    if (result != owner::kSubmitQueued)
        return refuse(result == owner::kSubmitInvalid ? status::kBadArgument : submitRefusal(result));
    pending.heal = heal;
    pending.ticket = command.requestId;
    pending.submittedAtNs = p->nowNs();
    // Stored only after the queue has taken the command, so the refusals above leave the slot
    // empty.
    mutation_ = std::move(pending);
    return false;
}

bool ProgrammeRequests::liveSnapshot(const JsonValue& request, JsonValue::Object& reply) {
    PendingLiveSnapshot pending;
    // Zero is allowed for the floor and the exact selection. Neither is passed to the snapshot
    // request below; installCapture compares them with the finished copy.
    if (!readLivePins(request, false, pending)) {
        setStatus(reply, status::kBadArgument);
        return true;
    }
    echoLivePins(pending, reply);
    auto p = processor_.lockProgramme();
    if (!sameLive(p->programmeArchiveIdentity(), pending.sourceId, pending.archiveEpoch, pending.liveGeneration)) {
        setStatus(reply, status::kStale);
        return true;
    }
    if (liveSnapshot_) {
        setStatus(reply, status::kBusy);
        return true;
    }
    pending.ticket = nextLiveSnapshotTicket();
    const std::uint32_t result = p->programmeRequestLiveSnapshotPinned(pending.ticket, pending.sourceId,
                                                                       pending.archiveEpoch, pending.liveGeneration);
    if (result != owner::kSubmitQueued) {
        setStatus(reply, result == 1 || result == 2 ? status::kBusy
                         : result == 3              ? status::kClosed
                                                    : status::kNotRunning);
        return true;
    }
    pending.submittedAtNs = p->nowNs();
    liveSnapshot_ = std::move(pending);
    return false;
}

} // namespace kirvo::plugin
