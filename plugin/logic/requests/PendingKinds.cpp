#include "logic/replies/ProgrammeWords.h"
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

/// The five pins of a live request. `pinsNonZero`: the floor and the exact selection may not be 0.
struct LivePins {
    std::string sourceId;
    std::uint64_t archiveEpoch = 0;
    std::uint64_t liveGeneration = 0;
    std::uint64_t ingesterFloor = 0;
    std::uint64_t selectionExact = 0;

    bool read(const JsonValue& request, bool pinsNonZero) {
        sourceId = textField(requestField(request, "sourceId"));
        if (sourceId.empty() || !nonZeroDecimal(request, "archiveEpoch", archiveEpoch) ||
            !nonZeroDecimal(request, "liveGeneration", liveGeneration) ||
            !strictDecimal(request, "ingesterFloor", ingesterFloor) ||
            !strictDecimal(request, "selectionExact", selectionExact))
            return false;
        return !pinsNonZero || (ingesterFloor != 0 && selectionExact != 0);
    }

    void echo(JsonValue::Object& reply) const {
        reply.push_back({"sourceId", sourceId});
        reply.push_back({"archiveEpoch", decimal(archiveEpoch)});
        reply.push_back({"liveGeneration", decimal(liveGeneration)});
        reply.push_back({"ingesterFloor", decimal(ingesterFloor)});
        reply.push_back({"selectionExact", decimal(selectionExact)});
    }
};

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
    if (const std::uint64_t* u = base.uint64())
        baseValue = *u;
    else if (const std::int64_t* i = base.int64(); i != nullptr && *i >= 0)
        baseValue = static_cast<std::uint64_t>(*i);
    else
        return false;
    if (baseValue > std::numeric_limits<std::uint32_t>::max()) return false;
    window.base = static_cast<std::uint32_t>(baseValue);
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
    const auto refuse = [&](std::string_view word) {
        setStatus(reply, word);
        reply.push_back({"committed", false});
        return true;
    };
    LivePins pins;
    ProgrammeHealWindow window;
    if (!pins.read(request, true) || (heal && !healWindowFromRequest(request, window)))
        return refuse(status::kBadArgument);
    pins.echo(reply);
    if (mutation_) return refuse(status::kBusy);
    auto p = processor_.lockProgramme();
    if (!sameLive(p->programmeArchiveIdentity(), pins.sourceId, pins.archiveEpoch, pins.liveGeneration))
        return refuse(status::kStale);
    owner::Command command;
    command.type = heal ? owner::kCommandHeal : owner::kCommandClearHeal;
    command.requestId = nextHealTicket();
    command.revision = pins.ingesterFloor;
    command.selectionRevision = pins.selectionExact;
    if (heal) command.healWindow = window;
    const std::uint32_t result =
        p->programmeSubmitPinnedLocked_(command, pins.sourceId, pins.archiveEpoch, pins.liveGeneration);
    if (result != owner::kSubmitQueued)
        return refuse(result == owner::kSubmitInvalid ? status::kBadArgument : submitRefusal(result));
    mutation_ = PendingHealMutation{heal,
                                    textField(requestField(request, "requestId")),
                                    std::move(pins.sourceId),
                                    pins.archiveEpoch,
                                    pins.liveGeneration,
                                    pins.ingesterFloor,
                                    pins.selectionExact,
                                    command.requestId,
                                    p->nowNs()};
    return false;
}

bool ProgrammeRequests::liveSnapshot(const JsonValue& request, JsonValue::Object& reply) {
    LivePins pins;
    if (!pins.read(request, false)) {
        setStatus(reply, status::kBadArgument);
        return true;
    }
    pins.echo(reply);
    auto p = processor_.lockProgramme();
    if (!sameLive(p->programmeArchiveIdentity(), pins.sourceId, pins.archiveEpoch, pins.liveGeneration)) {
        setStatus(reply, status::kStale);
        return true;
    }
    if (liveSnapshot_) {
        setStatus(reply, status::kBusy);
        return true;
    }
    const std::uint64_t ticket = nextLiveSnapshotTicket();
    const std::uint32_t result =
        p->programmeRequestLiveSnapshotPinned(ticket, pins.sourceId, pins.archiveEpoch, pins.liveGeneration);
    if (result != owner::kSubmitQueued) {
        setStatus(reply, result == 1 || result == 2 ? status::kBusy
                         : result == 3              ? status::kClosed
                                                    : status::kNotRunning);
        return true;
    }
    liveSnapshot_ = PendingLiveSnapshot{textField(requestField(request, "requestId")),
                                        std::move(pins.sourceId),
                                        pins.archiveEpoch,
                                        pins.liveGeneration,
                                        pins.ingesterFloor,
                                        pins.selectionExact,
                                        ticket,
                                        p->nowNs()};
    return false;
}

} // namespace kirvo::plugin
