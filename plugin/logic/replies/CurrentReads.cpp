/*
 * Handles reads of the running programme's clock history in two halves joined by a read slot. The
 * parser checks the request, fills the slot and opens it together with a command for the owner; a
 * publisher then takes the slot and the owner's result and writes the answer. The kCurrent table
 * ties the halves together, as it gives both the command to send and the result to expect. Success
 * and refusal share one base reply built from the slot, so the slot's kind must be set before
 * anything can be answered. The publishers differ only in their status table, their acceptance
 * test and their payload.
 */
#include "logic/replies/CurrentReads.h"

#include "logic/replies/EndpointsPage.h"
#include "logic/replies/ProgrammeFields.h"
#include "logic/replies/ProgrammeWords.h"
#include "logic/replies/ReadSlotOpen.h"
#include "logic/replies/ReplyValues.h"
#include "logic/replies/StatisticsWire.h"
#include "logic/replies/TimelinePage.h"

#include <new>

namespace kirvo {
namespace {

namespace status = programme_status;
namespace scope = programme_scope;
using plugin::ProgrammeTimelineReadSlot;

// One row per read: the name and scope written on the wire, the command the parser sends, and the
// result kind the publisher demands in return.
struct CurrentKind {
    std::string_view kind;
    std::string_view scope;
    std::uint32_t command;
    std::int32_t result;
};

// By read kind, 2 to 6.
constexpr CurrentKind kCurrent[] = {
    {"current-clock", scope::kTransportCandidates, owner::kCommandEditedRadar, owner::kKindEditedRadar},
    {"current-edited-clock", scope::kEditedClockStream, owner::kCommandEditedStreamRadar,
     owner::kKindEditedStreamRadar},
    {"current-source-clock", scope::kSourceCandidates, owner::kCommandSourceStreamRadar, owner::kKindSourceStreamRadar},
    {"current-history-statistics", scope::kCurrentComputedMsHistory, owner::kCommandHistoryStatistics,
     owner::kKindHistoryStatistics},
    {"current-plain-rms", scope::kCurrentPlainRms, owner::kCommandPlainRms, owner::kKindPlainRms},
};

// Precondition: readKind is 2 to 6, since it is turned straight into an index. Kind 4 gives 4 - 2
// = 2, the "current-source-clock" row. Rows must therefore stay in the order of the read kinds.
const CurrentKind& currentKind(std::uint32_t readKind) noexcept {
    return kCurrent[readKind - plugin::kReadCurrentClock];
}

// Works because the three radar kinds come first in the range. It is meaningful only for current
// reads, as a lower kind would pass too.
bool hasRadar(std::uint32_t readKind) noexcept {
    return readKind <= plugin::kReadCurrentSourceClock;
}

// Only windows of 1, 5, 15 and 60 minutes are accepted; 120 seconds, for instance, is refused and
// not rounded.
bool radarSeconds(std::uint64_t seconds) noexcept {
    return seconds == 60 || seconds == 300 || seconds == 900 || seconds == 3600;
}

/// Result status 1 to 4, in the words of the current reads.
std::string_view workerRefusal(std::int32_t resultStatus) noexcept {
    // Reached only when the result is not kResultOk. A status without a case of its own is
    // answered as stale.
    switch (resultStatus) {
    case owner::kResultCancelled:
        return status::kCancelled;
    case owner::kResultClosed:
        return status::kClosed;
    case owner::kResultFaulted:
        return status::kFaulted;
    default:
        return status::kStale;
    }
}

/// The statistics and plain-RMS sub-statuses, 1 to 9.
std::string_view clockSubStatusWord(std::uint32_t code) noexcept {
    namespace s = owner::statistics_status;
    // Here an unlisted code means an invalid history, whereas the three radar tables below fall
    // back to an unattested clock. Unattested has its own case in this set.
    switch (code) {
    case s::kOk:
        return status::kOk;
    case s::kNoClockHistory:
        return status::kClockUnavailable;
    case s::kEmpty:
        return status::kEmptyClock;
    case s::kStaleGeneration:
        return status::kStale;
    case s::kStaleClockEpoch:
        return status::kStaleClockEpoch;
    case s::kBusy:
        return status::kBusy;
    case s::kIncomplete:
        return status::kIncompleteClock;
    case s::kUnattested:
        return status::kUnattestedClock;
    case s::kAllocationFailed:
        return status::kAllocationFailed;
    default:
        return status::kInvalidClockHistory;
    }
}

std::string_view radarSubStatusWord(std::uint32_t code) noexcept {
    namespace s = owner::radar_status;
    // Each radar has its own numbering, so a code must go through its own table: the allocation
    // word is 6 here, 8 for the edited radar and 7 for the source radar.
    switch (code) {
    case s::kOk:
        return status::kOk;
    case s::kNoClockHistory:
        return status::kClockUnavailable;
    // The sister kinds' word for a clock with nothing recorded yet: the page knows no other.
    case s::kEmpty:
        return status::kEmptyClock;
    case s::kStaleGeneration:
        return status::kStale;
    case s::kStaleClockEpoch:
        return status::kStaleClockEpoch;
    case s::kFutureCut:
        return status::kFutureCut;
    case 6:
        return status::kAllocationFailed;
    default:
        return status::kUnattestedClock;
    }
}

std::string_view editedSubStatusWord(std::uint32_t code) noexcept {
    namespace s = owner::edited_status;
    // Having no clock history and having no edited clock are separate answers here, and a stale
    // cut is told apart from a stale epoch or generation.
    switch (code) {
    case s::kOk:
        return status::kOk;
    case s::kNoClockHistory:
        return status::kClockUnavailable;
    case s::kNoEditedClock:
        return status::kNoEditedClock;
    case s::kStaleGeneration:
        return status::kStale;
    case s::kStaleClockEpoch:
        return status::kStaleClockEpoch;
    case s::kBusy:
        return status::kBusy;
    case s::kStaleClockCut:
        return status::kStaleClockCut;
    case s::kFutureCut:
        return status::kFutureCut;
    case 8:
        return status::kAllocationFailed;
    case s::kCounterOverflow:
        return status::kCounterOverflow;
    default:
        return status::kUnattestedClock;
    }
}

std::string_view sourceSubStatusWord(std::uint32_t code) noexcept {
    namespace s = owner::source_status;
    switch (code) {
    case s::kOk:
        return status::kOk;
    case s::kNoClockHistory:
        return status::kClockUnavailable;
    case s::kStaleGeneration:
        return status::kStale;
    case s::kStaleClockEpoch:
        return status::kStaleClockEpoch;
    case s::kBusy:
        return status::kBusy;
    case s::kFutureCut:
        return status::kFutureCut;
    case 7:
        return status::kAllocationFailed;
    // Only the source table has this word, and the parser sets preferEdited only on the source
    // command.
    case s::kEditedAvailable:
        return status::kEditedClockAvailable;
    default:
        return status::kUnattestedClock;
    }
}

// The whole fixed array is written in storage order, so positions still agree with the
// "writeIndex" sent beside it. JSON can't express NaN or infinity, hence finiteOrNull for the
// value.
JsonValue radarCells(const std::array<owner::RadarCell, owner::kRadarCells>& cells) {
    JsonValue::Array out;
    out.reserve(cells.size());
    for (const auto& c : cells)
        out.emplace_back(JsonValue::Object{{"value", finiteOrNull(c.value)},
                                           {"observed", std::uint64_t{c.observed}},
                                           {"expected", std::uint64_t{c.expected}}});
    return JsonValue(std::move(out));
}

// Same layout as radarCells with one more count, so that interpolated hops stay distinguishable
// from observed ones.
JsonValue streamCells(const std::array<owner::StreamRadarCell, owner::kRadarCells>& cells) {
    JsonValue::Array out;
    out.reserve(cells.size());
    for (const auto& c : cells)
        out.emplace_back(JsonValue::Object{{"value", finiteOrNull(c.value)},
                                           {"observed", std::uint64_t{c.observed}},
                                           {"interpolated", std::uint64_t{c.interpolated}},
                                           {"expected", std::uint64_t{c.expected}}});
    return JsonValue(std::move(out));
}

/// A stream radar's keys from "total" on; the edited radar adds its base rows and edit counter.
void streamRadarWire(JsonValue::Object& o, const owner::StreamRadar& radar, std::uint64_t dropped,
                     std::uint64_t evicted, bool edited) {
    o.push_back({"total", decimal(radar.total)});
    // The source radar uses the same struct, but its answer leaves these two keys out.
    if (edited) {
        o.push_back({"baseHistoryRows", decimal(radar.baseHistoryRows)});
        o.push_back({"editDisplayCounter", decimal(radar.editDisplayCounter)});
    }
    o.push_back({"sourceSequence", decimal(radar.sourceSequence)});
    o.push_back({"sourceDisplayCounter", decimal(radar.sourceDisplayCounter)});
    o.push_back({"sourceCaptureEnd", signedDecimal(radar.sourceCaptureEnd)});
    o.push_back({"dropped", decimal(dropped)});
    o.push_back({"evicted", decimal(evicted)});
    o.push_back({"group", std::uint64_t{radar.group}});
    o.push_back({"writeIndex", std::uint64_t{radar.writeIndex}});
    o.push_back({"partial", std::uint64_t{radar.partial}});
    o.push_back({"cells", streamCells(radar.cells)});
}

/// The keys after the base reply that every accepted answer starts with.
void epochUsed(JsonValue::Object& o, const owner::OwnedResult& r) {
    // By now publishClockRead has checked this revision against the slot's pin, so the two are
    // equal.
    o.push_back({"actualSelectionRevision", decimal(r.selectionRevision)});
    // Despite its name, the result's clockEpochKnown holds the epoch number, which the acceptance
    // tests compare with the slot's epoch. The wire splits it into a constant flag and the number.
    o.push_back({"clockEpochKnown", true});
    o.push_back({"clockEpochUsed", decimal(r.clockEpochKnown)});
}

/// Steps 1 to 5 shared by the publishers; `accepted` runs on "ok", `fields` adds the payload.
template <typename Accepted, typename Fields>
JsonValue publishClockRead(const ProgrammeTimelineReadSlot& slot, const owner::OwnedResult& r, std::string_view subWord,
                           Accepted accepted, Fields fields) noexcept {
    // The word is chosen from the outside in: a failed run first, then a result belonging to
    // another command, kind or selection, and only then the sub-status. With pin 7 and a result
    // for revision 8 the answer is stale, even if subWord says ok.
    const CurrentKind& kind = currentKind(slot.kind);
    std::string_view word;
    if (r.status != owner::kResultOk)
        word = workerRefusal(r.status);
    else if (r.type != kind.command || r.kind != kind.result || r.selectionRevision != slot.selectionPin)
        word = status::kStale;
    else
        word = subWord;
    // Built before the payload, so a success extends the same object that a refusal would send. If
    // even this runs out of memory, the null goes straight back.
    JsonValue reply = currentClockErrorReply(slot, word);
    if (reply.isNull()) return reply;
    try {
        JsonValue::Object& o = *reply.object();
        if (word == status::kOk) {
            // The base already says "ok", so a rejected result needs a fresh refusal. The test
            // must run before fields: for payloads held by pointer it is also the null check that
            // lets fields dereference them.
            if (!accepted()) return currentClockErrorReply(slot, status::kUnattestedClock);
            fields(o);
        } else if (word == status::kStaleClockEpoch && r.status == owner::kResultOk) {
            // A stale epoch is the one refusal that carries extra keys: the client learns which
            // epoch the result used, next to the one it asked for.
            o.push_back({"clockEpochKnown", true});
            o.push_back({"clockEpochUsed", decimal(r.clockEpochKnown)});
        }
        return reply;
    } catch (const std::bad_alloc&) {
        // The half-filled reply is given up and a shorter refusal is tried, which is itself null
        // if memory is still short.
        return currentClockErrorReply(slot, status::kAllocationFailed);
    }
}

} // namespace

// Needs nothing but the slot, so it can be called at any stage of a read. After a failed parse it
// shows the fields stored so far and initial values for the others.
JsonValue currentClockErrorReply(const ProgrammeTimelineReadSlot& slot, std::string_view word) noexcept {
    try {
        const CurrentKind& kind = currentKind(slot.kind);
        const plugin::ProgrammeLiveSnapshotKey& key = slot.prefixKey;
        JsonValue::Object reply{
            {"kind", kind.kind},
            {"status", word},
            {"requestId", slot.requestId},
            {"scope", kind.scope},
            {"sourceId", key.sourceId},
            {"archiveEpoch", decimal(key.archiveEpoch)},
            {"liveGeneration", decimal(key.liveGeneration)},
            {"snapshotId", decimal(key.snapshotId)},
            {"prefixRevision", decimal(key.prefixRevision)},
            {"prefixSelectionRevision", decimal(key.prefixSelectionRevision)},
            {"selectionPin", decimal(slot.selectionPin)},
            {"clockEpoch", decimal(slot.clockEpoch)},
        };
        if (hasRadar(slot.kind)) {
            reply.push_back({"afterCounter", decimal(slot.afterCounter)});
            if (slot.kind == plugin::kReadCurrentEditedClock) reply.push_back({"cutActive", slot.cutActive});
            reply.push_back({"revolution", decimal(slot.revolution)});
            // Anything but "s" is echoed as "m", including a missing or unknown curve in a refused
            // request.
            reply.push_back({"curve", slot.shortCurve ? "s" : "m"});
        }
        return JsonValue(std::move(reply));
    } catch (const std::bad_alloc&) {
        return JsonValue();
    }
}

JsonValue sharedReadErrorReply(const ProgrammeTimelineReadSlot& slot, std::string_view word) noexcept {
    // The range test guards the table lookup inside currentClockErrorReply. Kinds that are neither
    // current reads nor the endpoints page get the timeline layout.
    if (slot.kind >= plugin::kReadCurrentClock && slot.kind <= plugin::kReadCurrentPlainRms)
        return currentClockErrorReply(slot, word);
    if (slot.kind == plugin::kReadEndpointsPage)
        return currentEndpointsErrorReply(slot.requestId, slot.prefixKey, word);
    return timelineErrorReply(slot.requestId, slot.prefixKey, word);
}

bool programmeCurrentClockPage_(const JsonValue& request, std::uint64_t editorTicket, plugin::ProgrammeLifecycle& p,
                                JsonValue& reply, std::uint32_t readKind) {
    // Cleared first, so the reply is null when the function returns false and the answer is left
    // to a publisher.
    reply = JsonValue();
    ProgrammeTimelineReadSlot slot;
    // Set before any parsing, because each refusal below looks up its name and scope by this kind.
    slot.kind = readKind;
    slot.revolution = 0;
    try {
        slot.requestId = textField(requestField(request, "requestId"));
        const JsonValue& curve = requestField(request, "curve");
        // Read in order; the first field that does not read makes the request invalid.
        std::uint64_t revolution = 0;
        // The chain stops at the first failure, and the fields after it keep their initial values
        // in the refusal.
        bool valid = timelineKeyFromRequest(request, slot.prefixKey) &&
                     timelineDecimalField(requestField(request, "selectionPin"), slot.selectionPin) &&
                     timelineDecimalField(requestField(request, "clockEpoch"), slot.clockEpoch);
        if (valid && hasRadar(readKind))
            valid = timelineDecimalField(requestField(request, "afterCounter"), slot.afterCounter) &&
                    timelineDecimalField(requestField(request, "revolution"), revolution);
        const plugin::ProgrammeLiveSnapshotKey& key = slot.prefixKey;
        // A zero editor ticket counts as a bad argument, like a zero in the key or the pin. The
        // clock epoch is left out of this test, so zero is a legal epoch.
        valid = valid && editorTicket != 0 && !key.sourceId.empty() && key.archiveEpoch != 0 &&
                key.liveGeneration != 0 && key.snapshotId != 0 && key.prefixRevision != 0 &&
                key.prefixSelectionRevision != 0 && slot.selectionPin != 0;
        const std::string* curveText = curve.string();
        const bool* cut = requestField(request, "cutActive").boolean();
        if (hasRadar(readKind)) {
            // The window is tested at its full 64 bits, before the narrowing below. 4294967356
            // would shrink to 60 and pass if the order were reversed; as it stands, it is refused.
            valid =
                valid && curveText != nullptr && (*curveText == "m" || *curveText == "s") && radarSeconds(revolution);
            // "cutActive" must be present as a boolean. Without a cut the counter has to be 0:
            // false with 500 is refused, while true goes with either 0 or 500.
            if (readKind == plugin::kReadCurrentEditedClock)
                valid = valid && cut != nullptr && (*cut || slot.afterCounter == 0);
        } else {
            // The two kinds without a radar must name themselves correctly in the request; the
            // radar kinds get no such check here.
            const std::string kindText = textField(requestField(request, "kind"));
            valid = valid && kindText == currentKind(readKind).kind;
            // For plain RMS the radar members must be absent altogether, so even a null "curve"
            // makes the request invalid. The statistics read ignores them.
            if (readKind == plugin::kReadCurrentPlainRms) {
                const JsonValue::Object* members = request.object();
                for (const char* absent : {"afterCounter", "revolution", "curve", "cutActive"})
                    valid = valid && members != nullptr &&
                            std::none_of(members->begin(), members->end(),
                                         [&](const JsonMember& m) { return m.key == absent; });
            }
        }
        // The window fields are stored before valid is tested, so a refusal can echo them too.
        slot.revolution = static_cast<std::uint32_t>(revolution);
        slot.shortCurve = curveText != nullptr && *curveText == "s";
        // Stays false for kinds other than the edited clock, even if the request carries
        // "cutActive".
        slot.cutActive = readKind == plugin::kReadCurrentEditedClock && cut != nullptr && *cut;
        if (!valid) {
            reply = currentClockErrorReply(slot, status::kBadArgument);
            return true;
        }
    } catch (const std::bad_alloc&) {
        reply = currentClockErrorReply(slot, status::kAllocationFailed);
        return true;
    }
    const CurrentKind& kind = currentKind(readKind);
    owner::Command command;
    command.type = kind.command;
    // The pin and the generation travel with the command, and the publishers compare the result
    // with the same slot values.
    command.selectionRevision = slot.selectionPin;
    command.expectedGeneration = slot.prefixKey.liveGeneration;
    command.clockEpoch = slot.clockEpoch;
    command.radarSeconds = slot.revolution;
    command.shortTerm = slot.shortCurve;
    command.afterCounter = slot.afterCounter;
    // Only an edited read with an active cut sets this; the other radar reads pass their counter
    // along without marking it as set.
    command.afterCounterSet = slot.cutActive;
    command.preferEdited = readKind == plugin::kReadCurrentSourceClock;
    slot.ownerTicket = editorTicket;
    try {
        // The slot is moved into the call, yet a refusal still needs its request id and key, so a
        // copy is taken first.
        const ProgrammeTimelineReadSlot copy = slot;
        const std::string_view refusal = openReadSlotLocked(p, std::move(slot), command);
        // An empty word means the slot is open; the caller then has nothing to send yet.
        if (refusal.empty()) return false;
        reply = currentClockErrorReply(copy, refusal);
    } catch (const std::bad_alloc&) {
        // The slot may already have been moved from, so no refusal can be built from it here.
        reply = JsonValue();
    }
    return true;
}

JsonValue programmeCurrentHistoryStatisticsPublishLocked_(const ProgrammeTimelineReadSlot& slot,
                                                          const owner::OwnedResult& r) {
    // The statistics must be present and come from the epoch and the live generation the slot
    // asked for; otherwise the answer is an unattested clock.
    return publishClockRead(
        slot, r, clockSubStatusWord(r.statisticsStatus),
        [&] {
            return r.statistics && r.clockEpochKnown == slot.clockEpoch &&
                   r.statistics->producerGeneration == slot.prefixKey.liveGeneration;
        },
        [&](JsonValue::Object& o) {
            epochUsed(o, r);
            historyStatisticsFieldsWire(o, r.statistics->statistics, r.statistics->droppedClockHops,
                                        r.statistics->evictedRows);
        });
}

JsonValue programmeCurrentPlainRmsPublishLocked_(const ProgrammeTimelineReadSlot& slot, const owner::OwnedResult& r) {
    // The RMS payload is held by value, so there is no pointer to test. Its own epoch must agree
    // as well: slot 4 and result 4 with a payload of epoch 3 is rejected.
    return publishClockRead(
        slot, r, clockSubStatusWord(r.plainRmsStatus),
        [&] {
            return r.clockEpochKnown == slot.clockEpoch && r.plainRms.epoch == r.clockEpochKnown &&
                   r.plainRmsGeneration == slot.prefixKey.liveGeneration;
        },
        [&](JsonValue::Object& o) {
            epochUsed(o, r);
            plainRmsFieldsWire(o, r.plainRms);
        });
}

JsonValue programmeCurrentClockPublishLocked_(const ProgrammeTimelineReadSlot& slot, const owner::OwnedResult& r) {
    // Besides a matching epoch, the newest row has to be attested; an ok sub-status alone isn't
    // enough.
    return publishClockRead(
        slot, r, radarSubStatusWord(r.radarStatus),
        [&] { return r.radar && r.radar->newestAttested && r.clockEpochKnown == slot.clockEpoch; },
        [&](JsonValue::Object& o) {
            const owner::ClockRadarResult& radar = *r.radar;
            epochUsed(o, r);
            // The totals and cells come from the inner radar, while the newest row and the loss
            // counts come from the result around it.
            o.push_back({"total", decimal(radar.radar.total)});
            o.push_back({"lastSequence", decimal(radar.newestSequence)});
            o.push_back({"displayCounter", decimal(radar.newestDisplayCounter)});
            o.push_back({"captureEnd", signedDecimal(radar.newestCaptureEnd)});
            o.push_back({"dropped", decimal(radar.droppedClockHops)});
            o.push_back({"evicted", decimal(radar.evictedRows)});
            o.push_back({"group", std::uint64_t{radar.radar.group}});
            o.push_back({"writeIndex", std::uint64_t{radar.radar.writeIndex}});
            o.push_back({"partial", std::uint64_t{radar.radar.partial}});
            o.push_back({"cells", radarCells(radar.radar.cells)});
        });
}

JsonValue programmeCurrentEditedClockPublishLocked_(const ProgrammeTimelineReadSlot& slot,
                                                    const owner::OwnedResult& r) {
    // The edit base must be a real revision no later than the one the result was made for. At
    // revision 7 a base of 5 or 7 passes, while 0 and 8 are rejected.
    return publishClockRead(
        slot, r, editedSubStatusWord(r.editedRadarStatus),
        [&] {
            return r.editedRadar && r.clockEpochKnown == slot.clockEpoch &&
                   r.editedRadar->producerGeneration == slot.prefixKey.liveGeneration && r.editedRadar->editBase != 0 &&
                   r.editedRadar->editBase <= r.selectionRevision;
        },
        [&](JsonValue::Object& o) {
            const owner::EditedClockRadarResult& radar = *r.editedRadar;
            // Written out by hand instead of through epochUsed, because the edit revision sits
            // between the selection revision and the epoch keys.
            o.push_back({"actualSelectionRevision", decimal(r.selectionRevision)});
            o.push_back({"editSelectionRevision", decimal(radar.editBase)});
            o.push_back({"clockEpochKnown", true});
            o.push_back({"clockEpochUsed", decimal(r.clockEpochKnown)});
            streamRadarWire(o, radar.radar, radar.droppedClockHops, radar.evictedRows, true);
        });
}

JsonValue programmeCurrentSourceClockPublishLocked_(const ProgrammeTimelineReadSlot& slot,
                                                    const owner::OwnedResult& r) {
    // Accepted on the same terms as the statistics: payload present, same epoch, same live
    // generation.
    return publishClockRead(
        slot, r, sourceSubStatusWord(r.sourceRadarStatus),
        [&] {
            return r.sourceRadar && r.clockEpochKnown == slot.clockEpoch &&
                   r.sourceRadar->producerGeneration == slot.prefixKey.liveGeneration;
        },
        [&](JsonValue::Object& o) {
            const owner::SourceClockRadarResult& radar = *r.sourceRadar;
            epochUsed(o, r);
            streamRadarWire(o, radar.radar, radar.droppedClockHops, radar.evictedRows, false);
        });
}

} // namespace kirvo
