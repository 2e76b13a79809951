#include "codec/SegmentRecords.h"

namespace kirvo::codec {

namespace {

void putEndpoint(Writer& w, const LossEndpoint& e) {
    w.put(e.kind);
    w.putU64(e.epoch);
    w.putU64(e.hopSequence);
    w.put(e.captureBegin);
    w.put(e.captureEnd);
    w.put(e.programmeBegin);
    w.put(e.programmeEnd);
    w.putI32(e.channels);
    w.put(e.running);
    w.put(e.isHopBoundary);
    w.put(e.isResetBoundary);
    w.put(e.availability);
}

void getEndpoint(Reader& r, LossEndpoint& e) noexcept {
    r.get(e.kind);
    r.get(e.epoch);
    r.get(e.hopSequence);
    r.get(e.captureBegin);
    r.get(e.captureEnd);
    r.get(e.programmeBegin);
    r.get(e.programmeEnd);
    r.get(e.channels);
    r.get(e.running);
    r.get(e.isHopBoundary);
    r.get(e.isResetBoundary);
    r.get(e.availability);
}

void putMappingEvent(Writer& w, const ProgrammeMappingEvent& e) {
    w.putU64(e.epoch);
    w.putI32(e.channels);
    w.put(e.captureBegin);
    w.put(e.captureEnd);
    w.put(e.programmeBegin);
    w.put(e.programmeEnd);
    w.put(e.running);
    w.put(e.isHopBoundary);
    w.put(e.isResetBoundary);
    w.putU64(e.hopSequence);
    w.put(e.availability);
}

void getMappingEvent(Reader& r, ProgrammeMappingEvent& e) noexcept {
    r.get(e.epoch);
    r.get(e.channels);
    r.get(e.captureBegin);
    r.get(e.captureEnd);
    r.get(e.programmeBegin);
    r.get(e.programmeEnd);
    r.get(e.running);
    r.get(e.isHopBoundary);
    r.get(e.isResetBoundary);
    r.get(e.hopSequence);
    r.get(e.availability);
}

}  // namespace

void putLossDescriptor(Writer& w, const LossDescriptor& d) {
    w.putU64(d.firstDroppedOrdinal);
    w.putU64(d.lastDroppedOrdinal);
    w.putU64(d.hopDropped);
    w.putU64(d.mappingDropped);
    putEndpoint(w, d.firstEndpoint);
    putEndpoint(w, d.lastEndpoint);
    w.put(d.spansEpoch);
    w.put(d.containsResetBoundary);
}

void getLossDescriptor(Reader& r, LossDescriptor& d) noexcept {
    r.get(d.firstDroppedOrdinal);
    r.get(d.lastDroppedOrdinal);
    r.get(d.hopDropped);
    r.get(d.mappingDropped);
    getEndpoint(r, d.firstEndpoint);
    getEndpoint(r, d.lastEndpoint);
    r.get(d.spansEpoch);
    r.get(d.containsResetBoundary);
}

void putRow(Writer& w, const HopRow& row) {
    const ProgrammeHopEvent& e = row.event;
    w.putU64(row.ordinal);
    w.putU64(e.epoch);
    w.putU64(e.sequence);
    w.put(e.captureBegin);
    w.put(e.captureEnd);
    w.put(e.programmeBegin);
    w.put(e.programmeEnd);
    w.putI32(e.channels);
    w.putI32(e.activeSamples);
    w.putU64(e.heldSamples);
    w.put(e.mFullSupport);
    w.put(e.sFullSupport);
    w.put(e.mSupportBegin);
    w.put(e.mSupportEnd);
    w.put(e.sSupportBegin);
    w.put(e.sSupportEnd);
    w.putF64(e.kEnergySum);
    w.putF64(e.rawPowerSum);
    w.putU64(e.rawPowerDenominator);
    w.putF64(e.tpMax);
    w.putU64(e.overCount);
    w.putF64(e.mEnergyEnd);
    w.putF64(e.sEnergyEnd);
    w.putF64(e.maxMEnergy);
    w.putF64(e.maxSEnergy);
    w.put(e.availability);
}

void getRow(Reader& r, HopRow& row) noexcept {
    ProgrammeHopEvent& e = row.event;
    r.get(row.ordinal);
    r.get(e.epoch);
    r.get(e.sequence);
    r.get(e.captureBegin);
    r.get(e.captureEnd);
    r.get(e.programmeBegin);
    r.get(e.programmeEnd);
    r.get(e.channels);
    r.get(e.activeSamples);
    r.get(e.heldSamples);
    r.get(e.mFullSupport);
    r.get(e.sFullSupport);
    r.get(e.mSupportBegin);
    r.get(e.mSupportEnd);
    r.get(e.sSupportBegin);
    r.get(e.sSupportEnd);
    r.get(e.kEnergySum);
    r.get(e.rawPowerSum);
    r.get(e.rawPowerDenominator);
    r.get(e.tpMax);
    r.get(e.overCount);
    r.get(e.mEnergyEnd);
    r.get(e.sEnergyEnd);
    r.get(e.maxMEnergy);
    r.get(e.maxSEnergy);
    r.get(e.availability);
}

void putRow(Writer& w, const NormalMappingRow& row) {
    w.putU64(row.firstOrdinal);
    w.putU64(row.lastOrdinal);
    w.putU64(row.eventCount);
    w.putU64(row.firstHopSequence);
    w.putU64(row.lastHopSequence);
    w.putU64(row.hopBoundaryCount);
    w.putU64(row.epoch);
    w.putI32(row.channels);
    w.put(row.captureBegin);
    w.put(row.captureEnd);
    w.put(row.programmeBegin);
    w.put(row.programmeEnd);
    w.put(row.running);
    w.put(row.availability);
}

void getRow(Reader& r, NormalMappingRow& row) noexcept {
    r.get(row.firstOrdinal);
    r.get(row.lastOrdinal);
    r.get(row.eventCount);
    r.get(row.firstHopSequence);
    r.get(row.lastHopSequence);
    r.get(row.hopBoundaryCount);
    r.get(row.epoch);
    r.get(row.channels);
    r.get(row.captureBegin);
    r.get(row.captureEnd);
    r.get(row.programmeBegin);
    r.get(row.programmeEnd);
    r.get(row.running);
    r.get(row.availability);
}

void putRow(Writer& w, const LossSlot& row) {
    w.putU64(row.ordinal);
    putLossDescriptor(w, row.descriptor);
}

void getRow(Reader& r, LossSlot& row) noexcept {
    r.get(row.ordinal);
    getLossDescriptor(r, row.descriptor);
}

void putRow(Writer& w, const BoundaryRow& row) {
    w.putU64(row.ordinal);
    w.put(row.kind);
    putMappingEvent(w, row.event);
}

void getRow(Reader& r, BoundaryRow& row) noexcept {
    r.get(row.ordinal);
    r.get(row.kind);
    getMappingEvent(r, row.event);
}

void putSpan(Writer& w, const ProgrammeTransportSpan& s) {
    w.put(s.captureBegin);
    w.put(s.captureEnd);
    w.put(s.hostSampleBegin);
    w.putU64(s.firstOrdinal);
    w.putU64(s.lastOrdinal);
    w.put(std::uint32_t{s.boundary});
    w.put(s.frameRateBase);
    w.put(s.frameRatePulldown);
    w.put(s.frameRateDrop);
    w.putF64(s.editOriginSeconds);
    w.put(s.hasEditOrigin);
    w.put(s.hasHostSample);
    w.put(s.playing);
    w.put(s.gap);
}

void getSpan(Reader& r, ProgrammeTransportSpan& s) noexcept {
    std::uint32_t storedBoundary = 0;
    getSpan(r, s, storedBoundary);
}

void getSpan(Reader& r, ProgrammeTransportSpan& s, std::uint32_t& boundary) noexcept {
    boundary = 0;
    r.get(s.captureBegin);
    r.get(s.captureEnd);
    r.get(s.hostSampleBegin);
    r.get(s.firstOrdinal);
    r.get(s.lastOrdinal);
    r.get(boundary);
    s.boundary = static_cast<std::uint8_t>(boundary & 0xFFu);  // the code is one byte; the rest is padding
    r.get(s.frameRateBase);
    r.get(s.frameRatePulldown);
    r.get(s.frameRateDrop);
    r.get(s.editOriginSeconds);
    r.get(s.hasEditOrigin);
    r.get(s.hasHostSample);
    r.get(s.playing);
    r.get(s.gap);
}

void putRanges(Writer& w, const std::vector<OrdinalRange>& ranges) {
    w.put(static_cast<std::uint32_t>(ranges.size()));
    for (const OrdinalRange& range : ranges) {
        w.putU64(range.first);
        w.putU64(range.last);
    }
}

bool getRanges(Reader& r, std::vector<OrdinalRange>& ranges, std::uint32_t maximum) {
    std::uint32_t count = 0;
    r.get(count);
    if (!r.ok() || count > maximum || !r.fits(count, kRangeWire)) {
        r.fail();
        return false;
    }
    ranges.resize(count);
    for (OrdinalRange& range : ranges) {
        r.get(range.first);
        r.get(range.last);
    }
    return r.ok();
}

void putCursor(Writer& w, const ProgrammeIngester::Cursor& c, const ProgrammeIngester::Counters& k) {
    w.putU64(c.nextSequence);
    w.putU64(c.revision);
    w.put(c.started);
    w.putU64(c.epoch);
    w.put(c.gapInEpoch);
    w.put(c.epochClosed);
    w.put(c.lossSinceData);
    w.put(c.closedByReset);
    w.put(c.closedAtCapture);
    w.put(c.streamHasMappings);
    w.put(c.streamHasHops);
    w.put(c.lastCaptureEnd);
    w.put(c.lastProgrammeEnd);
    w.put(c.captureOriginSet);
    w.put(c.captureOrigin);
    w.put(c.hopOriginSet);
    w.put(c.hopOriginCapture);
    w.put(c.hopOriginProgramme);
    w.put(c.mappingOpen);
    w.put(c.mappingCaptureEnd);
    w.put(c.mappingProgrammeEnd);
    w.put(c.normalMappingSeen);
    w.putU64(c.lastHopSequence);
    w.put(c.hopSequenceKnown);
    w.put(c.hopAwaitingMapping);
    w.putU64(c.pendingHopSequence);
    w.put(c.pendingHopCaptureEnd);
    w.put(c.pendingHopProgrammeEnd);
    w.put(c.hopRunKnown);
    w.putU64(c.hopRunSequence);
    w.putU64(c.hopRunDropped);
    w.put(c.hopRunContinuous);
    w.put(c.coalesceBarrier);
    w.putU64(k.acceptedSlots);
    w.putU64(k.droppedHops);
    w.putU64(k.droppedMappings);
    w.putU64(k.coalescedMappings);
    w.put(k.retainedActiveSamples);
    for (std::uint64_t count : k.outcomeCounts) w.putU64(count);
}

void getCursor(Reader& r, ProgrammeIngester::Cursor& c, ProgrammeIngester::Counters& k) noexcept {
    r.get(c.nextSequence);
    r.get(c.revision);
    r.get(c.started);
    r.get(c.epoch);
    r.get(c.gapInEpoch);
    r.get(c.epochClosed);
    r.get(c.lossSinceData);
    r.get(c.closedByReset);
    r.get(c.closedAtCapture);
    r.get(c.streamHasMappings);
    r.get(c.streamHasHops);
    r.get(c.lastCaptureEnd);
    r.get(c.lastProgrammeEnd);
    r.get(c.captureOriginSet);
    r.get(c.captureOrigin);
    r.get(c.hopOriginSet);
    r.get(c.hopOriginCapture);
    r.get(c.hopOriginProgramme);
    r.get(c.mappingOpen);
    r.get(c.mappingCaptureEnd);
    r.get(c.mappingProgrammeEnd);
    r.get(c.normalMappingSeen);
    r.get(c.lastHopSequence);
    r.get(c.hopSequenceKnown);
    r.get(c.hopAwaitingMapping);
    r.get(c.pendingHopSequence);
    r.get(c.pendingHopCaptureEnd);
    r.get(c.pendingHopProgrammeEnd);
    r.get(c.hopRunKnown);
    r.get(c.hopRunSequence);
    r.get(c.hopRunDropped);
    r.get(c.hopRunContinuous);
    r.get(c.coalesceBarrier);
    r.get(k.acceptedSlots);
    r.get(k.droppedHops);
    r.get(k.droppedMappings);
    r.get(k.coalescedMappings);
    r.get(k.retainedActiveSamples);
    for (std::uint64_t& count : k.outcomeCounts) r.get(count);
}

}  // namespace kirvo::codec
