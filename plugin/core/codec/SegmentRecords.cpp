/*
 * Converts the records of a stored programme segment to and from their wire form. A record's field
 * list is a template that takes a visitor: Put sends the fields to a Writer, and Get fills them
 * from a Reader. The public put and get functions choose the visitor and run the shared list, so
 * the two directions keep the same order. Loss rows and ranges are short enough to be written out
 * by hand in both directions. Apart from range counts, values are not judged here; callers test
 * the Reader and the contents afterwards.
 */
#include "codec/SegmentRecords.h"

namespace kirvo::codec {

namespace {

// Each record's fields are listed once, in stored order, and the list serves both directions: a
// field's C++ type decides its stored width, and a type without a stored form does not compile.

/// Writes each visited field.
struct Put {
    Writer& w;
    void operator()(const bool& v) { w.put(v); }
    void operator()(const std::uint32_t& v) { w.put(v); }
    void operator()(const std::int32_t& v) { w.putI32(v); }
    void operator()(const std::uint64_t& v) { w.putU64(v); }
    void operator()(const std::int64_t& v) { w.put(v); }
    void operator()(const double& v) { w.putF64(v); }
    // Catches field types without an overload of their own. Without it a std::uint8_t would
    // promote to int and be stored as a signed 32-bit value with no warning.
    template <class T>
    void operator()(const T&) = delete;
    /// A one-byte code stored zero-extended in a u32.
    void byteCode(const std::uint8_t& v) { w.put(std::uint32_t{v}); }
};

/// Reads each visited field (the Reader checks bounds and bool bytes).
struct Get {
    Reader& r;
    std::uint32_t storedCode = 0; ///< the whole stored value of the last byte code read
    // The field's type selects the Reader overload, so changing a member's type in a row struct
    // also changes how many bytes are read for it.
    template <class T>
    void operator()(T& v) noexcept {
        r.get(v);
    }
    void byteCode(std::uint8_t& v) noexcept {
        // Cleared first, so a failed read cannot leave the code of an earlier field behind. A
        // stored 0x00000103 gives v = 3, while storedCode keeps 259 for callers that check the
        // upper bytes.
        storedCode = 0;
        r.get(storedCode);
        v = static_cast<std::uint8_t>(storedCode & 0xFFu); // the code is one byte; the rest is padding
    }
};

// When writing, E is deduced as a const type, and when reading as a mutable one, so one list
// serves both. The order of these lines is the stored order: moving one makes existing images
// unreadable.
template <class IO, class E>
void endpointFields(IO& io, E& e) {
    io(e.kind);
    io(e.epoch);
    io(e.hopSequence);
    io(e.captureBegin);
    io(e.captureEnd);
    io(e.programmeBegin);
    io(e.programmeEnd);
    io(e.channels);
    io(e.running);
    io(e.isHopBoundary);
    io(e.isResetBoundary);
    io(e.availability);
}

// Both endpoints are stored in full every time, first before last. The descriptor therefore has a
// fixed size, which the ring guard for loss rows depends on.
template <class IO, class D>
void lossDescriptorFields(IO& io, D& d) {
    io(d.firstDroppedOrdinal);
    io(d.lastDroppedOrdinal);
    io(d.hopDropped);
    io(d.mappingDropped);
    endpointFields(io, d.firstEndpoint);
    endpointFields(io, d.lastEndpoint);
    io(d.spansEpoch);
    io(d.containsResetBoundary);
}

// The decoder uses kHopRowWire, 182 bytes, to decide whether a row count fits the bytes left.
// Adding, removing or retyping a field here means updating that figure and giving the change a new
// format version.
template <class IO, class R>
void hopRowFields(IO& io, R& row) {
    auto& e = row.event;
    io(row.ordinal);
    io(e.epoch);
    io(e.sequence);
    io(e.captureBegin);
    io(e.captureEnd);
    io(e.programmeBegin);
    io(e.programmeEnd);
    io(e.channels);
    io(e.activeSamples);
    io(e.heldSamples);
    io(e.mFullSupport);
    io(e.sFullSupport);
    io(e.mSupportBegin);
    io(e.mSupportEnd);
    io(e.sSupportBegin);
    io(e.sSupportEnd);
    io(e.kEnergySum);
    io(e.rawPowerSum);
    io(e.rawPowerDenominator);
    io(e.tpMax);
    io(e.overCount);
    io(e.mEnergyEnd);
    io(e.sEnergyEnd);
    io(e.maxMEnergy);
    io(e.maxSEnergy);
    io(e.availability);
}

template <class IO, class R>
void mappingRowFields(IO& io, R& row) {
    io(row.firstOrdinal);
    io(row.lastOrdinal);
    io(row.eventCount);
    io(row.firstHopSequence);
    io(row.lastHopSequence);
    io(row.hopBoundaryCount);
    io(row.epoch);
    io(row.channels);
    io(row.captureBegin);
    io(row.captureEnd);
    io(row.programmeBegin);
    io(row.programmeEnd);
    io(row.running);
    io(row.availability);
}

// The event's fields resemble those of a loss endpoint, but the kind comes from the row and the
// hop sequence follows the flags. That different order is why endpointFields cannot be reused
// here.
template <class IO, class R>
void boundaryRowFields(IO& io, R& row) {
    auto& e = row.event;
    io(row.ordinal);
    io(row.kind);
    io(e.epoch);
    io(e.channels);
    io(e.captureBegin);
    io(e.captureEnd);
    io(e.programmeBegin);
    io(e.programmeEnd);
    io(e.running);
    io(e.isHopBoundary);
    io(e.isResetBoundary);
    io(e.hopSequence);
    io(e.availability);
}

template <class IO, class S>
void spanFields(IO& io, S& s) {
    io(s.captureBegin);
    io(s.captureEnd);
    io(s.hostSampleBegin);
    io(s.firstOrdinal);
    io(s.lastOrdinal);
    // This is the one byte code in a span. It takes four bytes on the wire, and because no second
    // code follows, Get still holds its full stored value when the list ends.
    io.byteCode(s.boundary);
    io(s.frameRateBase);
    io(s.frameRatePulldown);
    io(s.frameRateDrop);
    io(s.editOriginSeconds);
    io(s.hasEditOrigin);
    io(s.hasHostSample);
    io(s.playing);
    io(s.gap);
}

// Cursor and counters form one record with no separator, so they have to be read and written
// together.
template <class IO, class C, class K>
void cursorFields(IO& io, C& c, K& k) {
    io(c.nextSequence);
    io(c.revision);
    io(c.started);
    io(c.epoch);
    io(c.gapInEpoch);
    io(c.epochClosed);
    io(c.lossSinceData);
    io(c.closedByReset);
    io(c.closedAtCapture);
    io(c.streamHasMappings);
    io(c.streamHasHops);
    io(c.lastCaptureEnd);
    io(c.lastProgrammeEnd);
    io(c.captureOriginSet);
    io(c.captureOrigin);
    io(c.hopOriginSet);
    io(c.hopOriginCapture);
    io(c.hopOriginProgramme);
    io(c.mappingOpen);
    io(c.mappingCaptureEnd);
    io(c.mappingProgrammeEnd);
    io(c.normalMappingSeen);
    io(c.lastHopSequence);
    io(c.hopSequenceKnown);
    io(c.hopAwaitingMapping);
    io(c.pendingHopSequence);
    io(c.pendingHopCaptureEnd);
    io(c.pendingHopProgrammeEnd);
    io(c.hopRunKnown);
    io(c.hopRunSequence);
    io(c.hopRunDropped);
    io(c.hopRunContinuous);
    io(c.coalesceBarrier);
    io(k.acceptedSlots);
    io(k.droppedHops);
    io(k.droppedMappings);
    io(k.coalescedMappings);
    io(k.retainedActiveSamples);
    // The number of outcome counts is not stored; the array's length fixes it. Lengthening the
    // array would make the reader take bytes that belong to the hop ring behind it.
    for (auto& count : k.outcomeCounts) io(count);
}

} // namespace

void putLossDescriptor(Writer& w, const LossDescriptor& d) {
    Put io{w};
    lossDescriptorFields(io, d);
}

void getLossDescriptor(Reader& r, LossDescriptor& d) noexcept {
    Get io{r};
    lossDescriptorFields(io, d);
}

void putRow(Writer& w, const HopRow& row) {
    Put io{w};
    hopRowFields(io, row);
}

void getRow(Reader& r, HopRow& row) noexcept {
    Get io{r};
    hopRowFields(io, row);
}

void putRow(Writer& w, const NormalMappingRow& row) {
    Put io{w};
    mappingRowFields(io, row);
}

void getRow(Reader& r, NormalMappingRow& row) noexcept {
    Get io{r};
    mappingRowFields(io, row);
}

// A loss row is its ordinal followed by a plain descriptor, 8 + 160 = 168 bytes, the same
// descriptor form that a pending loss uses.
void putRow(Writer& w, const LossSlot& row) {
    w.putU64(row.ordinal);
    putLossDescriptor(w, row.descriptor);
}

void getRow(Reader& r, LossSlot& row) noexcept {
    r.get(row.ordinal);
    getLossDescriptor(r, row.descriptor);
}

void putRow(Writer& w, const BoundaryRow& row) {
    Put io{w};
    boundaryRowFields(io, row);
}

void getRow(Reader& r, BoundaryRow& row) noexcept {
    Get io{r};
    boundaryRowFields(io, row);
}

void putSpan(Writer& w, const ProgrammeTransportSpan& s) {
    Put io{w};
    spanFields(io, s);
}

// For callers that need only the low byte of the boundary code; the full stored value is dropped.
void getSpan(Reader& r, ProgrammeTransportSpan& s) noexcept {
    std::uint32_t storedBoundary = 0;
    getSpan(r, s, storedBoundary);
}

void getSpan(Reader& r, ProgrammeTransportSpan& s, std::uint32_t& storedBoundary) noexcept {
    Get io{r};
    spanFields(io, s);
    storedBoundary = io.storedCode;
}

// Takes 4 bytes plus 16 for each range, so three ranges make 52 bytes and an empty list just a
// zero count. The list's length is not tested here: the segment encoder compares it with
// kMaxRanges beforehand.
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
    // A refused count also marks the Reader as failed, so a later ok() test reports the error even
    // if this result is ignored. Both tests come before the resize, which keeps a damaged count
    // from driving the allocation.
    if (!r.ok() || count > maximum || !r.fits(count, kRangeWire)) {
        r.fail();
        return false;
    }
    ranges.resize(count);
    for (OrdinalRange& range : ranges) {
        r.get(range.first);
        r.get(range.last);
    }
    // A count of zero empties the vector and succeeds. Range order and overlap are not examined
    // here.
    return r.ok();
}

void putCursor(Writer& w, const ProgrammeIngester::Cursor& c, const ProgrammeIngester::Counters& k) {
    Put io{w};
    cursorFields(io, c, k);
}

void getCursor(Reader& r, ProgrammeIngester::Cursor& c, ProgrammeIngester::Counters& k) noexcept {
    Get io{r};
    cursorFields(io, c, k);
}

} // namespace kirvo::codec
