// The master history's mapping, loss and boundary pages (K, Y and Z): the shared page header,
// then each row type's rules; ordinals rise strictly and start after the cursor.

#include <cmath>
#include <limits>
#include <string>

#include "limits/CoreLimits.h"
#include "room/RerovevRoomClient.h"
#include "room/RoomJson.h"

namespace kirvo {
namespace {

using Client = RerovevRoomClient;
using room::JsonObject;
using room::readInto;

// Readers that readInto takes as its last argument. These short names let each decoder below stand
// as one chain of reads and checks.
const auto u64 = room::integerAt<std::uint64_t>;
const auto i64 = room::integerAt<std::int64_t>;
const auto u32 = room::integerAt<std::uint32_t>;
const auto flag = room::flagAt;

constexpr std::int64_t maxHistoryChannels = 16;

// Both ends count: 1 and 16 channels pass, 0 and 17 do not.
bool channelsFit(std::int64_t channels) {
    return channels >= 1 && channels <= maxHistoryChannels;
}

/// The spans every row type carries: capture and programme ranges that do not run backwards.
bool spansFit(std::int64_t captureBegin, std::int64_t captureEnd, std::int64_t programmeBegin,
              std::int64_t programmeEnd) {
    // An end equal to its begin is allowed, so an empty span passes. As no begin is below 0, no
    // end can be either.
    return captureBegin >= 0 && captureEnd >= captureBegin && programmeBegin >= 0 && programmeEnd >= programmeBegin;
}

/// The header every history page shares; `retainedKey` and `evictedKey` differ between K and Y/Z.
template <class Page>
bool readHeader(const JsonObject& root, Page& page, std::string_view sourceId, std::uint64_t session,
                std::string_view retainedKey, std::string_view evictedKey) {
    // Set from the caller's id, not from the JSON; the chain then demands that the page names the
    // same id, so on success the two are equal.
    page.sourceId = std::string(sourceId);
    // The chain stops at the first failure, and each range check stands behind the read that fills
    // its field; moved ahead, it would test the default value. On failure the page is left partly
    // filled, and decodePage drops it. The session must be the one asked for, so a page of another
    // session is refused as a whole.
    return room::textAt(root, "sourceId") == sourceId && readInto(root, "generation", page.generation, i64) &&
           page.generation >= 1 && readInto(root, "sessionSerial", page.sessionSerial, u64) &&
           page.sessionSerial == session && readInto(root, "revision", page.revision, u64) && page.revision != 0 &&
           readInto(root, retainedKey, page.retained, i64) && page.retained >= 0 &&
           readInto(root, evictedKey, page.evicted, u64) && readInto(root, "incomplete", page.incomplete, flag) &&
           readInto(root, "cursorEvicted", page.cursorEvicted, flag);
}

/// Decodes every row with `decode` (one failure refuses the page), then the ordinal rules.
template <class Page, class Decode>
std::optional<Page> decodePage(std::string_view json, std::string_view sourceId, std::uint64_t session,
                               std::optional<std::uint64_t> afterOrdinal, std::int64_t limit,
                               std::string_view retainedKey, std::string_view evictedKey, Decode decode) {
    const auto document = room::parseObject(json);
    if (!document) return std::nullopt;
    const auto root = document->root();
    Page page;
    if (!readHeader(root, page, sourceId, session, retainedKey, evictedKey)) return std::nullopt;
    const auto rows = room::listAt(root, "rows");
    // allObjects must come before the loop, which dereferences each row's object without a test.
    // The size is compared as a signed number because limit is signed. Fewer rows than the limit,
    // even none, are fine.
    if (!rows || !room::allObjects(*rows) || static_cast<std::int64_t>(rows->size()) > limit) return std::nullopt;
    page.rows.reserve(rows->size());
    for (const auto value : *rows) {
        auto row = decode(*value.object());
        // Each row is compared with the last one kept: 5, 7, 9 passes, while 5, 5 or 7, 6 refuses
        // the page. Gaps are allowed. The first row has no neighbour, so the empty check must
        // precede back().
        if (!row || (!page.rows.empty() && row->ordinal <= page.rows.back().ordinal)) return std::nullopt;
        page.rows.push_back(std::move(*row));
    }
    // The first row is enough, since the loop has shown that the others are greater. After cursor
    // 10 a page may start at 11 but not at 10. Without a cursor the first ordinal is free.
    if (afterOrdinal && !page.rows.empty() && page.rows.front().ordinal <= *afterOrdinal) return std::nullopt;
    return page;
}

std::optional<Client::ProgrammeMapping> decodeMapping(const JsonObject& row) {
    // Only ordinal takes part in the page's order check; the source ordinals just must not run
    // backwards, and may be equal for a mapping of a single one. One missing or refused field
    // drops the row, and decodePage then refuses the page with it.
    Client::ProgrammeMapping m;
    const bool read =
        readInto(row, "ordinal", m.ordinal, u64) && readInto(row, "sourceFirstOrdinal", m.sourceFirstOrdinal, u64) &&
        readInto(row, "sourceLastOrdinal", m.sourceLastOrdinal, u64) && m.sourceLastOrdinal >= m.sourceFirstOrdinal &&
        readInto(row, "producerGeneration", m.producerGeneration, i64) && m.producerGeneration >= 1 &&
        readInto(row, "sampleRate", m.sampleRate, room::numberAt) && limits::isSupportedSampleRate(m.sampleRate) &&
        readInto(row, "eventCount", m.eventCount, u64) && m.eventCount != 0 &&
        readInto(row, "firstHopSequence", m.firstHopSequence, u64) &&
        readInto(row, "lastHopSequence", m.lastHopSequence, u64) &&
        readInto(row, "hopBoundaryCount", m.hopBoundaryCount, u64) && readInto(row, "epoch", m.epoch, u64) &&
        readInto(row, "channels", m.channels, i64) && channelsFit(m.channels) &&
        readInto(row, "captureBegin", m.captureBegin, i64) && readInto(row, "captureEnd", m.captureEnd, i64) &&
        readInto(row, "programmeBegin", m.programmeBegin, i64) && readInto(row, "programmeEnd", m.programmeEnd, i64) &&
        spansFit(m.captureBegin, m.captureEnd, m.programmeBegin, m.programmeEnd) &&
        readInto(row, "running", m.running, flag) && readInto(row, "availability", m.availability, u32);
    if (!read) return std::nullopt;
    return m;
}

/// The endpoint whose keys are `prefix` + "Endpoint" + the field name with a capital.
std::optional<Client::ProgrammeLossEndpoint> lossEndpoint(const JsonObject& row, std::string_view prefix) {
    // The prefix "first" and the field "Kind" give "firstEndpointKind". A field must be passed
    // with its capital, as nothing here changes case.
    const auto key = [&](std::string_view field) { return std::string(prefix) + "Endpoint" + std::string(field); };
    Client::ProgrammeLossEndpoint e;
    // Spans and channels follow the same rules as in the mapping and boundary rows, through
    // spansFit and channelsFit, so a change there reaches all three row types.
    const bool read =
        readInto(row, key("Kind"), e.kind, i64) && (e.kind == 1 || e.kind == 2) &&
        readInto(row, key("Epoch"), e.epoch, u64) && readInto(row, key("HopSequence"), e.hopSequence, u64) &&
        readInto(row, key("CaptureBegin"), e.captureBegin, i64) &&
        readInto(row, key("CaptureEnd"), e.captureEnd, i64) &&
        readInto(row, key("ProgrammeBegin"), e.programmeBegin, i64) &&
        readInto(row, key("ProgrammeEnd"), e.programmeEnd, i64) &&
        spansFit(e.captureBegin, e.captureEnd, e.programmeBegin, e.programmeEnd) &&
        readInto(row, key("Channels"), e.channels, i64) && channelsFit(e.channels) &&
        readInto(row, key("Running"), e.running, flag) && readInto(row, key("IsHopBoundary"), e.isHopBoundary, flag) &&
        readInto(row, key("IsResetBoundary"), e.isResetBoundary, flag) &&
        readInto(row, key("Availability"), e.availability, u32);
    if (!read) return std::nullopt;
    return e;
}

/// lastDropped ≥ firstDropped, = sourceOrdinal, below the top value; the dropped hops and mappings
/// add up to the dropped count.
bool lossConsistent(const Client::ProgrammeLoss& l) {
    // The first test keeps the subtraction below from wrapping. The top value is refused because a
    // drop from 0 up to it would make the count's + 1 wrap to 0.
    if (l.lastDroppedOrdinal < l.firstDroppedOrdinal ||
        l.lastDroppedOrdinal == std::numeric_limits<std::uint64_t>::max() || l.lastDroppedOrdinal != l.sourceOrdinal)
        return false;
    // Both ends were dropped, hence the + 1: ordinals 10 to 14 are 5 drops, so 3 dropped hops need
    // exactly 2 dropped mappings.
    const std::uint64_t count = l.lastDroppedOrdinal - l.firstDroppedOrdinal + 1;
    // Testing hopDropped first keeps count - hopDropped from wrapping. Comparing with a difference
    // also avoids adding the two counts from the reply, a sum that could overflow and match by
    // chance.
    return l.hopDropped <= count && l.mappingDropped == count - l.hopDropped;
}

std::optional<Client::ProgrammeLoss> decodeLoss(const JsonObject& row) {
    Client::ProgrammeLoss l;
    // lossConsistent stands last because it compares five of the fields read before it; placed
    // earlier, it would judge values not yet filled.
    const bool read =
        readInto(row, "ordinal", l.ordinal, u64) && readInto(row, "sourceOrdinal", l.sourceOrdinal, u64) &&
        readInto(row, "producerGeneration", l.producerGeneration, i64) && l.producerGeneration >= 1 &&
        readInto(row, "sampleRate", l.sampleRate, room::numberAt) && limits::isSupportedSampleRate(l.sampleRate) &&
        readInto(row, "firstDroppedOrdinal", l.firstDroppedOrdinal, u64) &&
        readInto(row, "lastDroppedOrdinal", l.lastDroppedOrdinal, u64) &&
        readInto(row, "hopDropped", l.hopDropped, u64) && readInto(row, "mappingDropped", l.mappingDropped, u64) &&
        lossConsistent(l);
    if (!read) return std::nullopt;
    // The endpoints are read only after the counts agreed. Both are required: a row with only one
    // of them is refused.
    const auto first = lossEndpoint(row, "first");
    if (!first) return std::nullopt;
    const auto last = lossEndpoint(row, "last");
    if (!last) return std::nullopt;
    l.first = *first;
    l.last = *last;
    // Read straight into the result, after the endpoints. Both flags must be present, but no rule
    // here ties them to the endpoints.
    if (!readInto(row, "spansEpoch", l.spansEpoch, flag) ||
        !readInto(row, "containsResetBoundary", l.containsResetBoundary, flag))
        return std::nullopt;
    return l;
}

std::optional<Client::ProgrammeBoundary> decodeBoundary(const JsonObject& row) {
    // Carries the same facts as a loss endpoint, but under plain keys and with its own ordinal and
    // source ordinal. Only ordinal feeds the order check in decodePage.
    Client::ProgrammeBoundary b;
    const bool read =
        readInto(row, "ordinal", b.ordinal, u64) && readInto(row, "sourceOrdinal", b.sourceOrdinal, u64) &&
        readInto(row, "producerGeneration", b.producerGeneration, i64) && b.producerGeneration >= 1 &&
        readInto(row, "sampleRate", b.sampleRate, room::numberAt) && limits::isSupportedSampleRate(b.sampleRate) &&
        readInto(row, "kind", b.kind, i64) && (b.kind == 1 || b.kind == 2) && readInto(row, "epoch", b.epoch, u64) &&
        readInto(row, "channels", b.channels, i64) && channelsFit(b.channels) &&
        readInto(row, "captureBegin", b.captureBegin, i64) && readInto(row, "captureEnd", b.captureEnd, i64) &&
        readInto(row, "programmeBegin", b.programmeBegin, i64) && readInto(row, "programmeEnd", b.programmeEnd, i64) &&
        spansFit(b.captureBegin, b.captureEnd, b.programmeBegin, b.programmeEnd) &&
        readInto(row, "running", b.running, flag) && readInto(row, "isHopBoundary", b.isHopBoundary, flag) &&
        readInto(row, "isResetBoundary", b.isResetBoundary, flag) && readInto(row, "hopSequence", b.hopSequence, u64) &&
        readInto(row, "availability", b.availability, u32);
    if (!read) return std::nullopt;
    return b;
}

/// One K, Y or Z exchange: a master uid, session not 0, limit 1 … 256; the DATA payload decoded
/// against the route id.
template <class Decode>
auto historyQuery(const std::string& directory, std::string_view word, std::string_view uid, std::uint64_t session,
                  std::optional<std::uint64_t> afterOrdinal, std::int64_t limit, Decode decode)
    -> decltype(decode("", "", session, afterOrdinal, limit)) {
    // The arguments are checked before the exchange, so a refused one never reaches the authority.
    // The return type is that of the decoder, an optional page, so the same empty result serves
    // all three page types.
    const auto route = Client::sharedWireRoute(uid);
    if (!route || route->kind != 'm' || session == 0 || limit < 1 || limit > Client::maxHopPageRows)
        return std::nullopt;
    // Fields are separated by tabs: word K, session 7, cursor 41 and limit 100 give K, the id, 7,
    // 41, 100. Without a cursor the fourth field is "-", so the number of fields stays the same.
    const std::string command = std::string(word) + "\t" + route->id + "\t" + std::to_string(session) + "\t" +
                                (afterOrdinal ? std::to_string(*afterOrdinal) : "-") + "\t" + std::to_string(limit);
    const auto reply = Client::authority(command, directory, Client::maxReplyPayloadBytes);
    // A reply that is only a line holds no page and gives the same empty result as a failed
    // exchange.
    if (!reply || !reply->payload) return std::nullopt;
    // A view onto the reply's bytes, not a copy: it is valid only while reply lives, which covers
    // the decode call below.
    const std::string_view json(reinterpret_cast<const char*>(reply->payload->data()), reply->payload->size());
    // The decoder gets the very id, session, cursor and limit that were sent, so it holds the page
    // against the request and not just against itself.
    return decode(json, route->id, session, afterOrdinal, limit);
}

} // namespace

std::optional<Client::ProgrammeMappingPage>
Client::decodeProgrammeMappings(std::string_view json, std::string_view sourceId, std::uint64_t sessionSerial,
                                std::optional<std::uint64_t> afterOrdinal, std::int64_t limit) {
    // Mappings have their own names for the two header counts. A wrong key here would refuse every
    // page, because readHeader requires both.
    return decodePage<ProgrammeMappingPage>(json, sourceId, sessionSerial, afterOrdinal, limit, "retainedMappings",
                                            "evictedMappings", decodeMapping);
}

std::optional<Client::ProgrammeEventPage<Client::ProgrammeLoss>>
Client::decodeProgrammeLosses(std::string_view json, std::string_view sourceId, std::uint64_t sessionSerial,
                              std::optional<std::uint64_t> afterOrdinal, std::int64_t limit) {
    // Losses and boundaries share the page type and the header keys; only the row type and its
    // decoder differ.
    return decodePage<ProgrammeEventPage<ProgrammeLoss>>(json, sourceId, sessionSerial, afterOrdinal, limit, "retained",
                                                         "evicted", decodeLoss);
}

std::optional<Client::ProgrammeEventPage<Client::ProgrammeBoundary>>
Client::decodeProgrammeBoundaries(std::string_view json, std::string_view sourceId, std::uint64_t sessionSerial,
                                  std::optional<std::uint64_t> afterOrdinal, std::int64_t limit) {
    return decodePage<ProgrammeEventPage<ProgrammeBoundary>>(json, sourceId, sessionSerial, afterOrdinal, limit,
                                                             "retained", "evicted", decodeBoundary);
}

std::optional<Client::ProgrammeMappingPage>
Client::programmeMappings(const std::string& directory, std::string_view uid, std::uint64_t expectedSessionSerial,
                          std::optional<std::uint64_t> afterOrdinal, std::int64_t limit) {
    // Word and decoder belong together: K pages hold mappings, Y pages losses, Z pages boundaries.
    // The decoder also fixes the page type that historyQuery returns.
    return historyQuery(directory, "K", uid, expectedSessionSerial, afterOrdinal, limit, decodeProgrammeMappings);
}

std::optional<Client::ProgrammeEventPage<Client::ProgrammeLoss>>
Client::programmeLosses(const std::string& directory, std::string_view uid, std::uint64_t expectedSessionSerial,
                        std::optional<std::uint64_t> afterOrdinal, std::int64_t limit) {
    // An empty result covers a refused argument, a failed exchange and a page that broke a rule
    // alike; a page without rows is a success and differs from it.
    return historyQuery(directory, "Y", uid, expectedSessionSerial, afterOrdinal, limit, decodeProgrammeLosses);
}

std::optional<Client::ProgrammeEventPage<Client::ProgrammeBoundary>>
Client::programmeBoundaries(const std::string& directory, std::string_view uid, std::uint64_t expectedSessionSerial,
                            std::optional<std::uint64_t> afterOrdinal, std::int64_t limit) {
    // To read on, pass the ordinal of the last row as the next afterOrdinal: rows start after it,
    // so none comes twice.
    return historyQuery(directory, "Z", uid, expectedSessionSerial, afterOrdinal, limit, decodeProgrammeBoundaries);
}

} // namespace kirvo
