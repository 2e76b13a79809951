/*
 * Serves one page of the running programme's per-second timeline in two stages. The parser checks
 * a request, fills a read slot and has it submitted with a command; when the worker has answered,
 * the completion function checks the result against that slot and builds the page. The key the
 * request named is kept in the slot, so refusals and pages both echo it. Running out of memory has
 * its own path at each stage, ending in a null reply if even the refusal cannot be built.
 */
#include "logic/replies/TimelinePage.h"

#include "logic/replies/ProgrammeFields.h"
#include "logic/replies/ProgrammeWords.h"
#include "logic/replies/ReadSlotOpen.h"
#include "logic/replies/ReplyValues.h"

#include <new>

namespace kirvo {
namespace {

namespace status = programme_status;

// Upper limit for one request, tied to the query's own page size so that the two cannot diverge.
constexpr std::uint64_t kMaxSeconds = ProgrammeQuery::kMaxPagePoints;

void echoKey(JsonValue::Object& reply, const plugin::ProgrammeLiveSnapshotKey& key) {
    reply.push_back({"sourceId", key.sourceId});
    reply.push_back({"archiveEpoch", decimal(key.archiveEpoch)});
    reply.push_back({"liveGeneration", decimal(key.liveGeneration)});
    reply.push_back({"snapshotId", decimal(key.snapshotId)});
    reply.push_back({"prefixRevision", decimal(key.prefixRevision)});
    reply.push_back({"prefixSelectionRevision", decimal(key.prefixSelectionRevision)});
}

JsonValue basisWire(const ProgrammeQuery::TimelineBasis& b) {
    return JsonValue(JsonValue::Object{
        {"hasHops", b.hasHops},
        {"totalSeconds", decimal(b.totalSeconds)},
        {"firstCapture", signedDecimal(b.firstCapture)},
        {"lastCapture", signedDecimal(b.lastCapture)},
        {"sampleRate", b.sampleRate},
        {"hopsRetained", decimal(b.hopsRetained)},
        {"hopsEvicted", decimal(b.hopsEvicted)},
        {"hopsDropped", decimal(b.hopsDropped)},
        {"mappingsRetained", decimal(b.mappingsRetained)},
        {"mappingsEvicted", decimal(b.mappingsEvicted)},
        {"mappingsDropped", decimal(b.mappingsDropped)},
        {"lossesRetained", decimal(b.lossesRetained)},
        {"lossesEvicted", decimal(b.lossesEvicted)},
        {"boundariesRetained", decimal(b.boundariesRetained)},
        {"boundariesEvicted", decimal(b.boundariesEvicted)},
        {"oldestValid", b.oldestValid},
        {"oldestOrdinal", decimal(b.oldestOrdinal)},
        {"retainedLowValid", b.retainedLowValid},
        {"retainedLowOrdinal", decimal(b.retainedLowOrdinal)},
        {"nextExpectedOrdinal", decimal(b.nextExpectedOrdinal)},
        {"lastHopOrdinalValid", b.lastHopOrdinalValid},
        {"lastHopOrdinal", decimal(b.lastHopOrdinal)},
    });
}

JsonValue rowWire(const ProgrammeQuery::TimelinePoint& p) {
    // Unlike the overview row, this one also sends the has flags, so a true hasM beside a null
    // mMax tells the reader that the value was not finite.
    return JsonValue(JsonValue::Object{
        {"second", decimal(p.second)},
        {"mMax", flaggedNumber(p.hasM, p.mMax)},
        {"sMax", flaggedNumber(p.hasS, p.sMax)},
        {"tpMaxDb", flaggedNumber(p.hasTp, p.tpMaxDb)},
        {"rmsDb", flaggedNumber(p.hasRms, p.rmsDb)},
        {"rawPowerSum", p.rawPowerSum},
        {"rawPowerDenominator", p.rawPowerDenominator},
        {"hasM", p.hasM},
        {"hasS", p.hasS},
        {"hasTp", p.hasTp},
        {"hasRms", p.hasRms},
        {"hasRun", p.hasRun},
        {"hasHold", p.hasHold},
        {"gap", p.gap},
        {"deleted", p.deleted},
        {"inputIncomplete", p.inputIncomplete},
    });
}

} // namespace

JsonValue timelinePageWire(std::string_view requestId, const plugin::ProgrammeLiveSnapshotKey& key,
                           std::uint64_t actualPageRevision, std::uint64_t actualSelectionRevision,
                           std::span<const ProgrammeQuery::TimelinePoint> points,
                           const ProgrammeQuery::TimelineBasis& basis) {
    JsonValue::Object reply{{"kind", "timeline-page"}, {"requestId", requestId}, {"status", status::kOk}};
    echoKey(reply, key);
    reply.push_back({"actualPageRevision", decimal(actualPageRevision)});
    reply.push_back({"actualSelectionRevision", decimal(actualSelectionRevision)});
    // These four values are repeated inside basis; both copies come from the same argument and so
    // agree.
    reply.push_back({"totalSeconds", decimal(basis.totalSeconds)});
    reply.push_back({"firstCapture", signedDecimal(basis.firstCapture)});
    reply.push_back({"lastCapture", signedDecimal(basis.lastCapture)});
    reply.push_back({"sampleRate", basis.sampleRate});
    reply.push_back({"basis", basisWire(basis)});
    JsonValue::Array rows;
    rows.reserve(points.size());
    for (const auto& point : points) rows.push_back(rowWire(point));
    reply.push_back({"rows", std::move(rows)});
    return JsonValue(std::move(reply));
}

JsonValue timelinePageErrorWire(std::string_view requestId, const plugin::ProgrammeLiveSnapshotKey& key,
                                std::string_view word) {
    JsonValue::Object reply{{"kind", "timeline-page"}, {"requestId", requestId}, {"status", word}};
    // The key is echoed whole or not at all. A refusal made before the key was parsed passes an
    // empty one and so carries just kind, requestId and status.
    if (key.snapshotId != 0 && !key.sourceId.empty()) echoKey(reply, key);
    return JsonValue(std::move(reply));
}

JsonValue timelineErrorReply(std::string_view requestId, const plugin::ProgrammeLiveSnapshotKey& key,
                             std::string_view word) noexcept {
    // Catching here lets this be called from inside another bad_alloc handler, as the parser and
    // the completion do, without a second exception escaping.
    try {
        return timelinePageErrorWire(requestId, key, word);
    } catch (const std::bad_alloc&) {
        return JsonValue();
    }
}

void timelineAllocationRefusal(JsonValue& reply, const JsonValue& request) noexcept {
    try {
        // The key is read from the request again because the parser's slot is out of scope in its
        // handler. This try covers the copies made here; timelineErrorReply has its own.
        plugin::ProgrammeLiveSnapshotKey key;
        timelineKeyFromRequest(request, key);
        reply = timelineErrorReply(textField(requestField(request, "requestId")), key, status::kAllocationFailed);
    } catch (const std::bad_alloc&) {
        reply = JsonValue();
    }
}

bool programmeTimelinePage(const JsonValue& request, std::uint64_t editorTicket, plugin::ProgrammeLifecycle& p,
                           JsonValue& reply) {
    try {
        reply = JsonValue();
        plugin::ProgrammeTimelineReadSlot slot;
        // Set before any check, so that each refusal can name its request.
        slot.requestId = textField(requestField(request, "requestId"));
        plugin::ProgrammeLiveSnapshotKey& key = slot.prefixKey;
        const std::string sourceId = textField(requestField(request, "sourceId"));
        // The lambda reads slot by reference, so it must not be used once slot has been moved into
        // openReadSlotLocked.
        const auto refuse = [&](std::string_view word, const plugin::ProgrammeLiveSnapshotKey& echoed) {
            reply = timelineErrorReply(slot.requestId, echoed, word);
            return true;
        };
        if (sourceId.empty()) return refuse(status::kBadArgument, {});
        // Read in order, stopping at the first invalid field.
        std::uint64_t v[8] = {};
        // The order fixes the meaning of the indices used below: 0 to 4 belong to the key, 5 is
        // the selection pin, 6 the offset and 7 the limit. Reordering the names means changing
        // each use of v.
        static constexpr std::string_view kNames[8] = {
            "archiveEpoch", "liveGeneration", "snapshotId",  "prefixRevision", "prefixSelectionRevision",
            "selectionPin", "offsetSeconds",  "limitSeconds"};
        for (std::size_t i = 0; i < 8; ++i)
            if (!timelineDecimalField(requestField(request, kNames[i]), v[i])) return refuse(status::kBadArgument, {});
        // Zero is refused for the key numbers and the pin, but not for the offset at index 6,
        // where it asks for the page from the first second.
        for (std::size_t i = 0; i < 6; ++i)
            if (v[i] == 0) return refuse(status::kBadArgument, {});
        if (v[7] < 1 || v[7] > kMaxSeconds) return refuse(status::kBadArgument, {});
        // The key's member order differs from the parse order. With archiveEpoch 4, liveGeneration
        // 2, snapshotId 9, prefixRevision 31 and prefixSelectionRevision 5, v starts 4, 2, 9, 31,
        // 5 and the key becomes 9, sourceId, 4, 2, 31, 5.
        key = {v[2], sourceId, v[0], v[1], v[3], v[4]};
        slot.kind = plugin::kReadTimelinePage;
        slot.ownerTicket = editorTicket;
        slot.selectionPin = v[5];
        slot.offset = v[6];
        slot.limit = v[7];

        owner::Command command;
        command.type = owner::kCommandPage;
        command.pageKind = owner::kPageTimeline;
        command.offset = slot.offset;
        command.count = v[7];
        command.revision = 0;
        command.selectionRevision = slot.selectionPin;
        // Taken before the key has been compared with the held snapshot. That does no harm, since
        // a key that does not match is refused as stale before the command is submitted.
        command.timelinePin = heldBasisPinLocked(p);
        // Copies for the refusal below, because the slot is moved away in the call.
        const plugin::ProgrammeLiveSnapshotKey echoed = key;
        const std::string requestId = slot.requestId;
        const std::string_view refusal = openReadSlotLocked(p, std::move(slot), command);
        // False leaves reply null: the page comes later, through the slot.
        if (refusal.empty()) return false;
        reply = timelineErrorReply(requestId, echoed, refusal);
        return true;
    } catch (const std::bad_alloc&) {
        timelineAllocationRefusal(reply, request);
        return true;
    }
}

JsonValue timelinePageCompletion(const plugin::ProgrammeTimelineReadSlot& slot, const owner::OwnedResult& r) {
    const auto refuse = [&](std::string_view word) { return timelineErrorReply(slot.requestId, slot.prefixKey, word); };
    // The order of the tests decides the word when several apply: a page that is stale and whose
    // basis also changed is reported as stale.
    if (r.kind != owner::kKindTimelinePage) return refuse(status::kBadArgument);
    if (r.pageStatus == ProgrammeQuery::kPageStale) return refuse(status::kStale);
    if (r.basisChanged) return refuse(status::kBasisChanged);
    if (r.pageStatus == ProgrammeQuery::kPageReadFailed) return refuse(status::kAllocationFailed);
    // A page without hops counts as success and goes out with whatever rows the result holds.
    if (r.pageStatus != ProgrammeQuery::kPageFilled && r.pageStatus != ProgrammeQuery::kPageNoHops)
        return refuse(status::kPageStatus);
    // The page may be newer than the snapshot but not older, while the selection must match
    // exactly. With prefixRevision 31, a page at 33 passes and shows 33 as actualPageRevision; one
    // at 30 is stale.
    if (r.pageRevision < slot.prefixKey.prefixRevision || r.selectionRevision != slot.selectionPin)
        return refuse(status::kStale);
    try {
        return timelinePageWire(slot.requestId, slot.prefixKey, r.pageRevision, r.selectionRevision, r.timelineRows,
                                r.timelineBasis);
    } catch (const std::bad_alloc&) {
        // The page's partly built objects are already freed here, so the much smaller refusal may
        // still fit; if not, the reply is null.
        return refuse(status::kAllocationFailed);
    }
}

} // namespace kirvo
