#include "logic/replies/EndpointWire.h"

#include "logic/replies/ReplyValues.h"

namespace kirvo {

JsonValue programmeWireEndpointRow(const ProgrammeQuery::EndpointPoint& p) {
    return JsonValue(JsonValue::Object{
        {"ordinal", decimal(p.ordinal)},
        {"epoch", decimal(p.epoch)},
        {"sequence", decimal(p.sequence)},
        {"captureBegin", signedDecimal(p.captureBegin)},
        {"captureEnd", signedDecimal(p.captureEnd)},
        {"mEndpoint", flaggedNumber(p.hasM, p.mEndpoint)},
        {"sEndpoint", flaggedNumber(p.hasS, p.sEndpoint)},
        {"tpMaxDb", flaggedNumber(p.hasTp, p.tpMaxDb)},
        {"rmsDb", flaggedNumber(p.hasRms, p.rmsDb)},
        {"hasM", p.hasM},
        {"hasS", p.hasS},
        {"hasTp", p.hasTp},
        {"hasRms", p.hasRms},
        {"hasRun", p.hasRun},
        {"hasHold", p.hasHold},
        {"gap", p.gap},
        {"deleted", p.deleted},
        {"inputIncomplete", p.inputIncomplete},
        {"tpZero", p.tpZero},
    });
}

JsonValue programmeWireEndpointBasis(const ProgrammeQuery::EndpointBasis& b) {
    return JsonValue(JsonValue::Object{
        {"hasHops", b.hasHops},
        {"captureBoundsValid", b.captureBoundsValid},
        {"firstCapture", signedDecimal(b.firstCapture)},
        {"lastCapture", signedDecimal(b.lastCapture)},
        {"totalHops", decimal(b.totalHops)},
        // Written unchanged: the basis always carries a rate.
        {"sampleRate", b.sampleRate},
        // The stored step in full; a signed 32-bit cast would turn a large one negative.
        {"actualStep", std::uint64_t{b.actualStep}},
        {"revision", decimal(b.revision)},
        {"selectionRevision", decimal(b.selectionRevision)},
        {"nextExpectedOrdinal", decimal(b.nextExpectedOrdinal)},
        {"lastHopOrdinalValid", b.lastHopOrdinalValid},
        {"lastHopOrdinal", decimal(b.lastHopOrdinal)},
        {"oldestValid", b.oldestValid},
        {"oldestOrdinal", decimal(b.oldestOrdinal)},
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
        {"retainedLowValid", b.retainedLowValid},
        {"retainedLowOrdinal", decimal(b.retainedLowOrdinal)},
    });
}

} // namespace kirvo
