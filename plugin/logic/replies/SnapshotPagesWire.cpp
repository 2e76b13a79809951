#include "logic/replies/SnapshotPagesWire.h"

#include "logic/replies/ProgrammeWords.h"
#include "logic/replies/ReplyValues.h"

namespace kirvo {

namespace {

// The envelope and the snapshot's identity, with the prefix revisions under their page names.
JsonValue::Object snapshotEnvelope(std::string_view kind, std::string_view requestId,
                                   const plugin::ProgrammeLiveSnapshotKey& key) {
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
    return JsonValue(JsonValue::Object{
        {"second", decimal(p.second)},
        {"mMax", flaggedNumber(p.hasM, p.mMax)},
        {"sMax", flaggedNumber(p.hasS, p.sMax)},
        {"tpMaxDb", flaggedNumber(p.hasTp, p.tpMaxDb)},
        {"rmsDb", flaggedNumber(p.hasRms, p.rmsDb)},
        {"hasRun", p.hasRun},
        {"hasHold", p.hasHold},
        {"gap", p.gap},
        {"deleted", p.deleted},
        {"inputIncomplete", p.inputIncomplete},
    });
}

JsonValue transportRowWire(const ProgrammeTransportSpan& s) {
    return JsonValue(JsonValue::Object{
        {"captureBegin", signedDecimal(s.captureBegin)},
        {"captureEnd", signedDecimal(s.captureEnd)},
        {"hostSampleBegin", s.hasHostSample ? signedDecimal(s.hostSampleBegin) : JsonValue()},
        {"firstOrdinal", decimal(s.firstOrdinal)},
        {"lastOrdinal", decimal(s.lastOrdinal)},
        {"boundary", std::uint64_t{s.boundary}},
        {"frameRateBase", std::uint64_t{s.frameRateBase}},
        {"frameRatePulldown", s.frameRatePulldown},
        {"frameRateDrop", s.frameRateDrop},
        {"editOriginSeconds", flaggedNumber(s.hasEditOrigin, s.editOriginSeconds)},
        {"playing", s.playing},
        {"gap", s.gap},
    });
}

JsonValue liveSnapshotOverviewWire(std::string_view requestId, const plugin::ProgrammeLiveSnapshotKey& key,
                                   const ProgrammeQuery::TimelinePage& page) {
    JsonValue::Object reply = snapshotEnvelope("snapshot-overview", requestId, key);
    reply.push_back({"pageStatus", std::uint64_t{page.status}});
    reply.push_back({"totalSeconds", decimal(page.totalSeconds)});
    reply.push_back({"firstCapture", signedDecimal(page.firstCapture)});
    reply.push_back({"lastCapture", signedDecimal(page.lastCapture)});
    JsonValue::Array rows;
    rows.reserve(page.points.size());
    for (const auto& point : page.points) rows.push_back(overviewRowWire(point));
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
