/*
 * Answers a request for a page of endpoint rows in two steps around an asynchronous read. The
 * parser checks the request, fills a read slot and opens it with a matching worker command; the
 * publisher later compares the worker's result with that slot and builds the page or a refusal.
 * The slot carries the request id, key, offset, limit and selection pin from the first step to the
 * second. Success and refusal start from the same envelope, and running out of memory is turned
 * into a refusal or, failing that, a null value.
 */
#include "logic/replies/EndpointsPage.h"

#include "logic/replies/EndpointWire.h"
#include "logic/replies/ProgrammeFields.h"
#include "logic/replies/ProgrammeWords.h"
#include "logic/replies/ReadSlotOpen.h"
#include "logic/replies/ReplyValues.h"

#include <new>

namespace kirvo {
namespace {

namespace status = programme_status;

// Largest accepted limitHops, tied to the query's own page size so that the parser never asks for
// more points than a page may hold.
constexpr std::uint64_t kMaxHops = ProgrammeQuery::kMaxPagePoints;

// The nine leading keys shared by success and refusal replies. It allocates and does not catch, so
// callers must handle std::bad_alloc.
JsonValue::Object keyedEnvelope(std::string_view requestId, const plugin::ProgrammeLiveSnapshotKey& key,
                                std::string_view word) {
    return JsonValue::Object{
        {"kind", "endpoints-page"},
        {"requestId", requestId},
        {"status", word},
        {"sourceId", key.sourceId},
        {"archiveEpoch", decimal(key.archiveEpoch)},
        {"liveGeneration", decimal(key.liveGeneration)},
        {"snapshotId", decimal(key.snapshotId)},
        {"prefixRevision", decimal(key.prefixRevision)},
        {"prefixSelectionRevision", decimal(key.prefixSelectionRevision)},
    };
}

// The inner page object, rows in the order the query gave them. The page's own status goes out as
// a number in "pageStatus", apart from the word in the outer "status".
JsonValue pageWire(const ProgrammeQuery::EndpointPage& page) {
    JsonValue::Array rows;
    rows.reserve(page.rows.size());
    for (const auto& row : page.rows) rows.push_back(programmeWireEndpointRow(row));
    return JsonValue(JsonValue::Object{
        {"pageStatus", std::uint64_t{page.status}},
        {"basisChanged", page.basisChanged},
        {"revision", decimal(page.revision)},
        {"selectionRevision", decimal(page.selectionRevision)},
        {"totalHops", decimal(page.totalHops)},
        {"firstCapture", signedDecimal(page.firstCapture)},
        {"lastCapture", signedDecimal(page.lastCapture)},
        {"sampleRate", page.sampleRate},
        {"actualStep", std::uint64_t{page.actualStep}},
        {"tpMaxDb", finiteOrNull(page.tpMaxDb)},
        {"rmsDb", finiteOrNull(page.rmsDb)},
        {"rows", std::move(rows)},
    });
}

} // namespace

// Lets std::bad_alloc escape; programmeCurrentEndpointsPublishLocked_ turns it into a refusal. The
// offset and limit echo the request, so limitHops is not the number of rows; the two actual
// revisions come from the worker's result.
JsonValue currentEndpointsPageWire(std::string_view requestId, const plugin::ProgrammeLiveSnapshotKey& key,
                                   std::uint64_t offsetHops, std::uint64_t limitHops, std::uint64_t actualPageRevision,
                                   std::uint64_t actualSelectionRevision, const ProgrammeQuery::EndpointPage& page,
                                   const ProgrammeQuery::EndpointBasis& basis) {
    JsonValue::Object reply = keyedEnvelope(requestId, key, status::kOk);
    reply.push_back({"offsetHops", decimal(offsetHops)});
    reply.push_back({"limitHops", decimal(limitHops)});
    reply.push_back({"actualPageRevision", decimal(actualPageRevision)});
    reply.push_back({"actualSelectionRevision", decimal(actualSelectionRevision)});
    reply.push_back({"actualEndpointPage", pageWire(page)});
    reply.push_back({"actualBasis", programmeWireEndpointBasis(basis)});
    return JsonValue(std::move(reply));
}

// Being noexcept, it has to catch the allocation failure of its own reply; a null value is the
// last resort, and callers pass it on.
JsonValue currentEndpointsErrorReply(std::string_view requestId, const plugin::ProgrammeLiveSnapshotKey& key,
                                     std::string_view word) noexcept {
    try {
        JsonValue::Object reply = keyedEnvelope(requestId, key, word);
        reply.push_back({"reason", ""});
        return JsonValue(std::move(reply));
    } catch (const std::bad_alloc&) {
        return JsonValue();
    }
}

// Reads the key afresh from the request. The result of timelineKeyFromRequest is ignored on
// purpose: with a bad number the sourceId is still echoed and the numbers keep their initial
// values. The try is needed here too, because textField can allocate before the error reply is
// entered.
JsonValue currentEndpointsAllocationRefusal(const JsonValue& request) noexcept {
    try {
        plugin::ProgrammeLiveSnapshotKey key;
        timelineKeyFromRequest(request, key);
        return currentEndpointsErrorReply(textField(requestField(request, "requestId")), key,
                                          status::kAllocationFailed);
    } catch (const std::bad_alloc&) {
        return JsonValue();
    }
}

bool programmeCurrentEndpointsPage(const JsonValue& request, std::uint64_t editorTicket, plugin::ProgrammeLifecycle& p,
                                   JsonValue& reply) {
    plugin::ProgrammeTimelineReadSlot slot;
    try {
        reply = JsonValue();
        slot.requestId = textField(requestField(request, "requestId"));
        slot.prefixKey.sourceId = textField(requestField(request, "sourceId"));
    } catch (const std::bad_alloc&) {
        reply = currentEndpointsAllocationRefusal(request);
        return true;
    }
    // An alias into the slot, so what the parser reads below is already in place when the slot is
    // opened, and every early refusal echoes it.
    plugin::ProgrammeLiveSnapshotKey& key = slot.prefixKey;
    const auto refuse = [&](std::string_view word) {
        reply = currentEndpointsErrorReply(slot.requestId, key, word);
        return true;
    };
    if (key.sourceId.empty()) return refuse(status::kBadArgument);
    // Read in order into the key itself: a bad field leaves it "0" and echoes what came before.
    std::uint64_t selectionPin = 0;
    std::uint64_t offset = 0;
    std::uint64_t limit = 0;
    const std::pair<std::string_view, std::uint64_t*> fields[] = {
        {"archiveEpoch", &key.archiveEpoch},
        {"liveGeneration", &key.liveGeneration},
        {"snapshotId", &key.snapshotId},
        {"prefixRevision", &key.prefixRevision},
        {"prefixSelectionRevision", &key.prefixSelectionRevision},
        {"selectionPin", &selectionPin},
        {"offsetHops", &offset},
        {"limitHops", &limit},
    };
    // Parsing stops at the first bad field. With archiveEpoch "3", liveGeneration "5" and
    // snapshotId "7x", the refusal echoes "3", "5" and "0": the partial 7 stays in the local value
    // and never reaches the key.
    for (const auto& [name, out] : fields) {
        std::uint64_t value = 0;
        if (!timelineDecimalField(requestField(request, name), value)) return refuse(status::kBadArgument);
        *out = value;
    }
    // Zero is refused for the key's numbers and the selection pin, but not for the offset, where 0
    // is the first page. This runs after all fields are parsed, so the refusal echoes the whole
    // key.
    for (const std::uint64_t v : {key.archiveEpoch, key.liveGeneration, key.snapshotId, key.prefixRevision,
                                  key.prefixSelectionRevision, selectionPin})
        if (v == 0) return refuse(status::kBadArgument);
    if (limit < 1 || limit > kMaxHops) return refuse(status::kBadArgument);

    slot.kind = plugin::kReadEndpointsPage;
    slot.ownerTicket = editorTicket;
    slot.selectionPin = selectionPin;
    slot.offset = offset;
    slot.limit = limit;
    // The worker gets the same offset, limit and selection pin as the slot. The slot's copies
    // serve the publisher, which echoes the first two and compares the pin, so the two sets must
    // stay equal.
    owner::Command command;
    command.type = owner::kCommandPage;
    command.pageKind = owner::kPageEndpoints;
    command.offset = offset;
    command.count = limit;
    command.selectionRevision = selectionPin;
    command.timelinePin = heldBasisPinLocked(p);
    try {
        // Copied before the slot is handed over, because the call may move its strings away and
        // key refers into that slot; the refusal below echoes these copies.
        const plugin::ProgrammeLiveSnapshotKey echoed = key;
        const std::string requestId = slot.requestId;
        const std::string_view refusal = openReadSlotLocked(p, std::move(slot), command);
        // An empty word means the slot is open: the reply stays null and the answer comes later
        // through programmeCurrentEndpointsPublishLocked_.
        if (refusal.empty()) return false;
        reply = currentEndpointsErrorReply(requestId, echoed, refusal);
    } catch (const std::bad_alloc&) {
        return refuse(status::kAllocationFailed);
    }
    return true;
}

JsonValue programmeCurrentEndpointsPublishLocked_(const plugin::ProgrammeTimelineReadSlot& slot,
                                                  const owner::OwnedResult& r) {
    const auto refuse = [&](std::string_view word) {
        return currentEndpointsErrorReply(slot.requestId, slot.prefixKey, word);
    };
    // The order of these checks decides the word. A faulted result without a kind must be caught
    // here, or the kind check further down would call it "bad-argument"; the closed check precedes
    // the kind check for the same reason.
    if (r.pageStatus == ProgrammeQuery::kPageReadFailed ||
        (r.status == owner::kResultFaulted && r.kind == owner::kKindNone))
        return refuse(status::kAllocationFailed);
    if (r.basisChanged) return refuse(status::kBasisChanged);
    if (r.status == owner::kResultClosed) return refuse(status::kClosed);
    if (r.kind != owner::kKindEndpointPage) return refuse(status::kBadArgument);
    if (r.pageStatus == ProgrammeQuery::kPageStale) return refuse(status::kStale);
    // The page may be newer than the held prefix but not older, while the selection must match
    // exactly. With prefixRevision 40, a page at 42 passes and one at 39 is stale; with selection
    // pin 7, both 6 and 8 are stale.
    if (r.pageRevision < slot.prefixKey.prefixRevision || r.selectionRevision != slot.selectionPin)
        return refuse(status::kStale);
    try {
        return currentEndpointsPageWire(slot.requestId, slot.prefixKey, slot.offset,
                                        slot.limit, r.pageRevision, r.selectionRevision,
                                        r.endpointPage, r.endpointBasis);
    } catch (const std::bad_alloc&) {
        return refuse(status::kAllocationFailed);
    }
}

} // namespace kirvo
