/*
 * Turns one endpoint point and one endpoint basis into the JSON objects that an endpoint reply
 * carries. Both functions are plain field-by-field copies with no shared state, so they may be
 * called in either order. Counters, ordinals and revisions go out as decimal text, while flags,
 * the sample rate and the step stay native JSON values.
 */
#include "logic/replies/EndpointWire.h"

#include "logic/replies/ReplyValues.h"

namespace kirvo {

JsonValue programmeWireEndpointRow(const ProgrammeQuery::EndpointPoint& p) {
    JsonValue::Object o;
    // Equals the number of keys pushed below; an added key without a larger reserve costs a
    // reallocation, not a wrong reply.
    o.reserve(19);
    o.push_back({"ordinal", decimal(p.ordinal)});
    o.push_back({"epoch", decimal(p.epoch)});
    o.push_back({"sequence", decimal(p.sequence)});
    o.push_back({"captureBegin", signedDecimal(p.captureBegin)});
    o.push_back({"captureEnd", signedDecimal(p.captureEnd)});
    o.push_back({"mEndpoint", flaggedNumber(p.hasM, p.mEndpoint)});
    o.push_back({"sEndpoint", flaggedNumber(p.hasS, p.sEndpoint)});
    o.push_back({"tpMaxDb", flaggedNumber(p.hasTp, p.tpMaxDb)});
    o.push_back({"rmsDb", flaggedNumber(p.hasRms, p.rmsDb)});
    // The flags travel beside the values so that a null can be explained: mEndpoint null with hasM
    // true was not finite, while with hasM false there was no value.
    o.push_back({"hasM", p.hasM});
    o.push_back({"hasS", p.hasS});
    o.push_back({"hasTp", p.hasTp});
    o.push_back({"hasRms", p.hasRms});
    o.push_back({"hasRun", p.hasRun});
    o.push_back({"hasHold", p.hasHold});
    o.push_back({"gap", p.gap});
    o.push_back({"deleted", p.deleted});
    o.push_back({"inputIncomplete", p.inputIncomplete});
    o.push_back({"tpZero", p.tpZero});
    return JsonValue(std::move(o));
}

JsonValue programmeWireEndpointBasis(const ProgrammeQuery::EndpointBasis& b) {
    JsonValue::Object o;
    o.reserve(26);
    o.push_back({"hasHops", b.hasHops});
    o.push_back({"captureBoundsValid", b.captureBoundsValid});
    o.push_back({"firstCapture", signedDecimal(b.firstCapture)});
    o.push_back({"lastCapture", signedDecimal(b.lastCapture)});
    o.push_back({"totalHops", decimal(b.totalHops)});
    // Written unchanged: the basis always carries a rate.
    o.push_back({"sampleRate", b.sampleRate});
    // The stored step in full; a signed 32-bit cast would turn a large one negative.
    o.push_back({"actualStep", std::uint64_t{b.actualStep}});
    o.push_back({"revision", decimal(b.revision)});
    o.push_back({"selectionRevision", decimal(b.selectionRevision)});
    o.push_back({"nextExpectedOrdinal", decimal(b.nextExpectedOrdinal)});
    // Each validity flag comes just before the ordinal it guards. With lastHopOrdinalValid false
    // the ordinal is still written, so a reader must test the flag first: "0" alone may be a real
    // ordinal or an unset one.
    o.push_back({"lastHopOrdinalValid", b.lastHopOrdinalValid});
    o.push_back({"lastHopOrdinal", decimal(b.lastHopOrdinal)});
    o.push_back({"oldestValid", b.oldestValid});
    o.push_back({"oldestOrdinal", decimal(b.oldestOrdinal)});
    o.push_back({"hopsRetained", decimal(b.hopsRetained)});
    o.push_back({"hopsEvicted", decimal(b.hopsEvicted)});
    o.push_back({"hopsDropped", decimal(b.hopsDropped)});
    o.push_back({"mappingsRetained", decimal(b.mappingsRetained)});
    o.push_back({"mappingsEvicted", decimal(b.mappingsEvicted)});
    o.push_back({"mappingsDropped", decimal(b.mappingsDropped)});
    o.push_back({"lossesRetained", decimal(b.lossesRetained)});
    o.push_back({"lossesEvicted", decimal(b.lossesEvicted)});
    o.push_back({"boundariesRetained", decimal(b.boundariesRetained)});
    o.push_back({"boundariesEvicted", decimal(b.boundariesEvicted)});
    o.push_back({"retainedLowValid", b.retainedLowValid});
    o.push_back({"retainedLowOrdinal", decimal(b.retainedLowOrdinal)});
    return JsonValue(std::move(o));
}

} // namespace kirvo
