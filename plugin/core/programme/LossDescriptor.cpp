/*
 * Condenses a run of dropped programme events into one fixed-size summary. Each hop or mapping
 * event is first reduced to a common endpoint; the first one starts a descriptor and later ones
 * are folded in, in sequence order. Only the first and last endpoints are kept, the rest survive
 * as counts and flags.
 */
#include "programme/LossDescriptor.h"

namespace kirvo {

LossEndpoint LossEndpoint::fromHop(const ProgrammeHopEvent& hop) noexcept {
    LossEndpoint e;
    e.kind = 1;
    e.epoch = hop.epoch;
    e.hopSequence = hop.sequence;
    e.captureBegin = hop.captureBegin;
    e.captureEnd = hop.captureEnd;
    e.programmeBegin = hop.programmeBegin;
    e.programmeEnd = hop.programmeEnd;
    e.channels = hop.channels;
    e.running = true;
    e.isHopBoundary = true;
    e.isResetBoundary = false;
    e.availability = hop.availability;
    return e;
}

LossEndpoint LossEndpoint::fromMapping(const ProgrammeMappingEvent& m) noexcept {
    LossEndpoint e;
    e.kind = 2;
    e.epoch = m.epoch;
    e.hopSequence = m.hopSequence;
    e.captureBegin = m.captureBegin;
    e.captureEnd = m.captureEnd;
    e.programmeBegin = m.programmeBegin;
    e.programmeEnd = m.programmeEnd;
    e.channels = m.channels;
    e.running = m.running;
    e.isHopBoundary = m.isHopBoundary;
    e.isResetBoundary = m.isResetBoundary;
    e.availability = m.availability;
    return e;
}

LossDescriptor LossDescriptor::start(std::uint64_t seq, const LossEndpoint& endpoint) noexcept {
    LossDescriptor d;
    d.firstDroppedOrdinal = seq;
    d.lastDroppedOrdinal = seq;
    d.hopDropped = endpoint.kind == 1 ? 1 : 0;
    d.mappingDropped = endpoint.kind == 2 ? 1 : 0;
    d.firstEndpoint = endpoint;
    d.lastEndpoint = endpoint;
    d.spansEpoch = false;
    d.containsResetBoundary = endpoint.isResetBoundary;
    return d;
}

// Both flags latch: once set, a later event never clears them. Starting at 10 with a hop of epoch
// 1 and folding 11, a mapping of epoch 2, gives one hop, one mapping and spansEpoch true; 1 + 1 =
// 11 − 10 + 1.
void LossDescriptor::fold(std::uint64_t seq, const LossEndpoint& endpoint) noexcept {
    lastDroppedOrdinal = seq;
    if (endpoint.kind == 1)
        ++hopDropped;
    else
        ++mappingDropped;
    lastEndpoint = endpoint;
    if (endpoint.epoch != firstEndpoint.epoch) spansEpoch = true;
    if (endpoint.isResetBoundary) containsResetBoundary = true;
}

} // namespace kirvo
