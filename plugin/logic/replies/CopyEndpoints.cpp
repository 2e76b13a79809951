/*
 * Serves one page of endpoint rows from a copy that no longer changes, either the held live
 * snapshot or an archived generation. Both reply functions take the same path: read the key and
 * the paging, refuse a malformed request, find the copy, run its query, then write the page. A
 * failure on that path goes through refusal, which echoes the key as far as it was stored, so a
 * client can match the answer to its request. The copy is looked up only after the request has
 * been checked, and the page is written only after the query reports success.
 */
#include "logic/replies/CopyEndpoints.h"

#include "logic/replies/EndpointWire.h"
#include "logic/replies/ProgrammeFields.h"
#include "logic/replies/ProgrammeWords.h"
#include "logic/replies/ReplyValues.h"

#include <initializer_list>
#include <new>

namespace kirvo {
namespace {

namespace status = programme_status;

constexpr std::uint64_t kMaxHops = ProgrammeQuery::kMaxPagePoints;

// The wire names "revision" and "selectionRevision" stand for the two prefix fields, and the
// snapshot request is read under the same names. The current reads spell them "prefixRevision" and
// "prefixSelectionRevision", so the two key layouts can't be swapped.
void snapshotKeyWire(JsonValue::Object& o, const plugin::ProgrammeLiveSnapshotKey& key) {
    o.push_back({"sourceId", key.sourceId});
    o.push_back({"archiveEpoch", decimal(key.archiveEpoch)});
    o.push_back({"liveGeneration", decimal(key.liveGeneration)});
    o.push_back({"snapshotId", decimal(key.snapshotId)});
    o.push_back({"revision", decimal(key.prefixRevision)});
    o.push_back({"selectionRevision", decimal(key.prefixSelectionRevision)});
}

// Passed to refusal as a function, so its parameters must stay in step with snapshotKeyWire: the
// object first, then the key.
void archivedKeyWire(JsonValue::Object& o, const ProgrammeArchivedEndpointsKey& key) {
    o.push_back({"sourceId", key.sourceId});
    o.push_back({"generation", decimal(key.generation)});
    o.push_back({"revision", decimal(key.revision)});
    o.push_back({"selectionRevision", decimal(key.selectionRevision)});
}

/// Keys 10 to 19: the paging as read, the page header, the basis and the rows last.
void pageWire(JsonValue::Object& o, std::uint64_t offset, std::uint64_t limit, const ProgrammeQuery::EndpointPage& page,
              const ProgrammeQuery::EndpointBasis& basis) {
    // These two echo the request. How many rows were really delivered shows only in the length of
    // "rows".
    o.push_back({"offset", decimal(offset)});
    o.push_back({"limit", decimal(limit)});
    // The query's own page status goes out as a number beside the status word. On the archived
    // path kPageStale has already become a refusal before this point.
    o.push_back({"pageStatus", std::uint64_t{page.status}});
    o.push_back({"totalHops", decimal(page.totalHops)});
    o.push_back({"firstCapture", signedDecimal(page.firstCapture)});
    o.push_back({"lastCapture", signedDecimal(page.lastCapture)});
    o.push_back({"sampleRate", page.sampleRate});
    o.push_back({"actualStep", std::uint64_t{page.actualStep}});
    o.push_back({"basis", programmeWireEndpointBasis(basis)});
    JsonValue::Array rows;
    rows.reserve(page.rows.size());
    for (const auto& row : page.rows) rows.push_back(programmeWireEndpointRow(row));
    o.push_back({"rows", std::move(rows)});
}

/// Reads `fields` in order with the strict reader; all of them are stored, or none.
bool readAll(const JsonValue& request, std::initializer_list<std::pair<std::string_view, std::uint64_t*>> fields) {
    // Values are staged here before any output is touched. The buffer sets the longest list
    // allowed at eight; the longest caller passes five.
    std::uint64_t values[8] = {};
    std::size_t i = 0;
    // Stops at the first field that doesn't read. With "generation" good and "revision" bad, the
    // generation is dropped too, so the refusal echoes the key's initial numbers, not a half-read
    // key.
    for (const auto& [name, out] : fields)
        if (!timelineDecimalField(requestField(request, name), values[i++])) return false;
    i = 0;
    // The second pass walks the same list in the same order, which is what pairs each staged value
    // with its target.
    for (const auto& [name, out] : fields) *out = values[i++];
    return true;
}

/// "offset", then (only when it reads) "limit" in 1 … 256.
bool readPaging(const JsonValue& request, std::uint64_t& offset, std::uint64_t& limit) {
    // The range is tested only after "limit" has been read, so 0 and 257 are refused while 1 and
    // 256 pass. Unlike readAll, this may leave offset stored when limit fails, so callers must not
    // use either after false.
    return timelineDecimalField(requestField(request, "offset"), offset) &&
           timelineDecimalField(requestField(request, "limit"), limit) && limit >= 1 && limit <= kMaxHops;
}

// The key writer is a parameter so that both kinds share one refusal layout: kind, request id,
// status word, then the key, with no page fields.
template <typename Key, typename KeyWire>
JsonValue refusal(std::string_view kind, std::string_view requestId, const Key& key, std::string_view word,
                  KeyWire keyWire) {
    JsonValue::Object o{{"kind", kind}, {"requestId", requestId}, {"status", word}};
    keyWire(o, key);
    return JsonValue(std::move(o));
}

} // namespace

// Starts with the same head and key as a refusal, so the reader can identify the answer before
// looking at the page.
JsonValue snapshotEndpointsWire(std::string_view requestId, const plugin::ProgrammeLiveSnapshotKey& key,
                                std::uint64_t offset, std::uint64_t limit, const ProgrammeQuery::EndpointPage& page,
                                const ProgrammeQuery::EndpointBasis& basis) {
    JsonValue::Object o{{"kind", "snapshot-endpoints"}, {"requestId", requestId}, {"status", status::kOk}};
    snapshotKeyWire(o, key);
    pageWire(o, offset, limit, page, basis);
    return JsonValue(std::move(o));
}

JsonValue archivedEndpointsWire(std::string_view requestId, const ProgrammeArchivedEndpointsKey& key,
                                std::uint64_t offset, std::uint64_t limit, const ProgrammeQuery::EndpointPage& page,
                                const ProgrammeQuery::EndpointBasis& basis) {
    JsonValue::Object o{{"kind", "archived-endpoints"}, {"requestId", requestId}, {"status", status::kOk}};
    archivedKeyWire(o, key);
    pageWire(o, offset, limit, page, basis);
    return JsonValue(std::move(o));
}

// Only std::bad_alloc is caught. Because of noexcept, another exception type leaving the body
// would terminate the process.
JsonValue programmeSnapshotEndpointsReply(const JsonValue& request, const plugin::ProgrammeLifecycle& p) noexcept {
    try {
        const std::string requestId = textField(requestField(request, "requestId"));
        plugin::ProgrammeLiveSnapshotKey key;
        key.sourceId = textField(requestField(request, "sourceId"));
        // Captures the key by reference, so each refusal shows the key as it stands at that
        // moment.
        const auto refuse = [&](std::string_view word) {
            return refusal("snapshot-endpoints", requestId, key, word, snapshotKeyWire);
        };
        // An empty source id ends the test at once; the numbers are then not read and keep their
        // initial values.
        const bool keyRead =
            !key.sourceId.empty() && readAll(request, {{"archiveEpoch", &key.archiveEpoch},
                                                       {"liveGeneration", &key.liveGeneration},
                                                       {"snapshotId", &key.snapshotId},
                                                       {"revision", &key.prefixRevision},
                                                       {"selectionRevision", &key.prefixSelectionRevision}});
        std::uint64_t offset = 0;
        std::uint64_t limit = 0;
        // Zero is refused for each number of the key, but offset may be zero: it asks for the
        // first page.
        if (!keyRead || !readPaging(request, offset, limit) || key.archiveEpoch == 0 || key.liveGeneration == 0 ||
            key.snapshotId == 0 || key.prefixRevision == 0 || key.prefixSelectionRevision == 0)
            return refuse(status::kBadArgument);
        const plugin::ProgrammeLiveSnapshot* held = p.heldLiveSnapshot();
        // A missing snapshot and a key that names another one get the same word. The match relies
        // on the processor mutex being held by the caller.
        if (held == nullptr || !p.liveSnapshotKeyMatchesLocked_(key)) return refuse(status::kStale);
        ProgrammeQuery::EndpointPage page;
        ProgrammeQuery::EndpointBasis basis;
        // The empty test must come first, because the query is reached through the segment.
        if (held->segment.empty() ||
            !held->segment.query->endpointsSelected(offset, limit, key.prefixRevision, key.prefixSelectionRevision,
                                                    nullptr, page, basis))
            return refuse(status::kAllocationFailed);
        return snapshotEndpointsWire(requestId, key, offset, limit, page, basis);
    } catch (const std::bad_alloc&) {
        // A refusal would need memory as well, so the null value itself is the signal.
        return JsonValue();
    }
}

JsonValue programmeArchivedEndpointsReply(const JsonValue& request, const plugin::ProgrammeLifecycle& p) noexcept {
    try {
        const std::string requestId = textField(requestField(request, "requestId"));
        ProgrammeArchivedEndpointsKey key;
        key.sourceId = textField(requestField(request, "sourceId"));
        const auto refuse = [&](std::string_view word) {
            return refusal("archived-endpoints", requestId, key, word, archivedKeyWire);
        };
        const bool keyRead = !key.sourceId.empty() && readAll(request, {{"generation", &key.generation},
                                                                        {"revision", &key.revision},
                                                                        {"selectionRevision", &key.selectionRevision}});
        std::uint64_t offset = 0;
        std::uint64_t limit = 0;
        if (!keyRead || !readPaging(request, offset, limit) || key.generation == 0 || key.revision == 0 ||
            key.selectionRevision == 0)
            return refuse(status::kBadArgument);
        // The lookup uses only the generation and the source. The two revisions go to the query,
        // so a known generation with an outdated revision can end as stale, not as not found.
        const owner::StoppedProgrammeSegment* segment = p.findArchivedGeneration(key.generation, key.sourceId);
        if (segment == nullptr) return refuse(status::kNotFound);
        ProgrammeQuery::EndpointPage page;
        ProgrammeQuery::EndpointBasis basis;
        // The page status may be read only once this call has returned true; false is answered as
        // an allocation failure.
        if (!segment->query->endpointsSelected(offset, limit, key.revision, key.selectionRevision, nullptr, page,
                                               basis))
            return refuse(status::kAllocationFailed);
        if (page.status == ProgrammeQuery::kPageStale) return refuse(status::kStale);
        return archivedEndpointsWire(requestId, key, offset, limit, page, basis);
    } catch (const std::bad_alloc&) {
        return JsonValue();
    }
}

} // namespace kirvo
