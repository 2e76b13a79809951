/*
 * Builds the two page replies of a held live snapshot, an overview with one row per second and a
 * list of transport spans. Both start from the same envelope, then append their own fields and
 * finally the rows, each made by a row function that is also public so that other replies can show
 * the same row. The functions only format: the envelope always says ok, so refusals have to be
 * settled before they are called.
 */
#include "logic/replies/SnapshotPagesWire.h"

#include "logic/replies/ProgrammeWords.h"
#include "logic/replies/ReplyValues.h"

namespace kirvo {

namespace {

// The envelope and the snapshot's identity, with the prefix revisions under their page names.
JsonValue::Object snapshotEnvelope(std::string_view kind, std::string_view requestId,
                                   const plugin::ProgrammeLiveSnapshotKey& key) {
    // The key's prefixRevision and prefixSelectionRevision appear here as plain revision and
    // selectionRevision; renaming either would break readers of these pages.
    return JsonValue::Object{
        {"kind", kind},
        {"requestId", requestId},
        {"status", programme_status::kOk},
        {"snapshotId", decimal(key.snapshotId)},
        {"sourceId", key.sourceId},
        {"archiveEpoch", decimal(key.archiveEpoch)},
        {"liveGeneration", decimal(key.liveGeneration)},
        {"revision", decimal(key.prefixRevision)},
        {"selectionRevision", decimal(key.prefixSelectionRevision)},
    };
}

} // namespace

JsonValue overviewRowWire(const ProgrammeQuery::TimelinePoint& p) {
    JsonValue::Object o;
    o.reserve(10);
    o.push_back({"second", decimal(p.second)});
    // The has flags are not sent for these four readings. A null stands both for a cleared flag
    // and for a value that is not finite, so a reader cannot tell the two apart.
    o.push_back({"mMax", flaggedNumber(p.hasM, p.mMax)});
    o.push_back({"sMax", flaggedNumber(p.hasS, p.sMax)});
    o.push_back({"tpMaxDb", flaggedNumber(p.hasTp, p.tpMaxDb)});
    o.push_back({"rmsDb", flaggedNumber(p.hasRms, p.rmsDb)});
    o.push_back({"hasRun", p.hasRun});
    o.push_back({"hasHold", p.hasHold});
    o.push_back({"gap", p.gap});
    o.push_back({"deleted", p.deleted});
    o.push_back({"inputIncomplete", p.inputIncomplete});
    return JsonValue(std::move(o));
}

JsonValue transportRowWire(const ProgrammeTransportSpan& s) {
    JsonValue::Object o;
    o.reserve(12);
    o.push_back({"captureBegin", signedDecimal(s.captureBegin)});
    o.push_back({"captureEnd", signedDecimal(s.captureEnd)});
    // The flag is tested here by hand because flaggedNumber yields a JSON number, while this
    // 64-bit position has to stay a decimal text.
    o.push_back({"hostSampleBegin", s.hasHostSample ? signedDecimal(s.hostSampleBegin) : JsonValue()});
    o.push_back({"firstOrdinal", decimal(s.firstOrdinal)});
    o.push_back({"lastOrdinal", decimal(s.lastOrdinal)});
    o.push_back({"boundary", std::uint64_t{s.boundary}});
    o.push_back({"frameRateBase", std::uint64_t{s.frameRateBase}});
    o.push_back({"frameRatePulldown", s.frameRatePulldown});
    o.push_back({"frameRateDrop", s.frameRateDrop});
    o.push_back({"editOriginSeconds", flaggedNumber(s.hasEditOrigin, s.editOriginSeconds)});
    o.push_back({"playing", s.playing});
    o.push_back({"gap", s.gap});
    return JsonValue(std::move(o));
}

JsonValue liveSnapshotOverviewWire(std::string_view requestId, const plugin::ProgrammeLiveSnapshotKey& key,
                                   const ProgrammeQuery::TimelinePage& page) {
    JsonValue::Object reply = snapshotEnvelope("snapshot-overview", requestId, key);
    // The numeric page status travels beside the word ok, and only in this reply; the transport
    // page has no such key.
    reply.push_back({"pageStatus", std::uint64_t{page.status}});
    reply.push_back({"totalSeconds", decimal(page.totalSeconds)});
    reply.push_back({"firstCapture", signedDecimal(page.firstCapture)});
    reply.push_back({"lastCapture", signedDecimal(page.lastCapture)});
    JsonValue::Array rows;
    rows.reserve(page.points.size());
    for (const auto& point : page.points) rows.push_back(overviewRowWire(point));
    // With no points the key is still present and holds an empty array.
    reply.push_back({"rows", std::move(rows)});
    return JsonValue(std::move(reply));
}

JsonValue liveSnapshotTransportWire(std::string_view requestId, const plugin::ProgrammeLiveSnapshotKey& key,
                                    std::span<const ProgrammeTransportSpan> spans) {
    JsonValue::Object reply = snapshotEnvelope("snapshot-transport", requestId, key);
    JsonValue::Array rows;
    rows.reserve(spans.size());
    for (const auto& span : spans) rows.push_back(transportRowWire(span));
    reply.push_back({"rows", std::move(rows)});
    return JsonValue(std::move(reply));
}

} // namespace kirvo
