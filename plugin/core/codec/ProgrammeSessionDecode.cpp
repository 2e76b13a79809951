// Reading programme segments of every format version.
#include "codec/ClockHistoryStateAccess.h"
#include "codec/ClockSection.h"
#include "codec/ProgrammeSessionCodec.h"
#include "codec/SegmentFormat.h"
#include "codec/SegmentRecords.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

namespace kirvo {

using namespace codec;

namespace {

constexpr int kOk = ProgrammeSessionCodec::kDecodeOk;
constexpr int kAllocation = ProgrammeSessionCodec::kDecodeAllocation;
constexpr int kContent = ProgrammeSessionCodec::kDecodeContent;

// Reads what putRing wrote. The row count must pass two tests before memory is taken for it: it
// may not exceed the ring's stored capacity, and the bytes left must be able to hold that many
// rows. Ten hop rows, for instance, need 10 * 182 = 1820 bytes left.
template <typename Row>
bool getRing(Reader& r, std::uint64_t capacity, std::size_t rowWire, ProgrammeIngester::StoredRing<Row>& ring) {
    std::uint32_t count = 0;
    r.get(ring.evicted);
    r.get(ring.evictedAny);
    r.get(ring.lastEvictedOrdinal);
    r.get(count);
    // Guarded by the row's own wire size (stricter than the smallest record, and what it must hold).
    if (!r.ok() || count > capacity || !r.fits(count, std::max(rowWire, kRingRowGuard))) return false;
    ring.rows.resize(count);
    for (Row& row : ring.rows) getRow(r, row);
    return r.ok();
}

// Duplicates fail as well as reversals: keys 3, 5, 5 are refused at the second 5. Empty and
// single-row lists pass because there is no pair to compare.
template <typename Row, typename Key>
bool strictlyIncreasing(const std::vector<Row>& rows, Key key) noexcept {
    for (std::size_t i = 1; i < rows.size(); ++i)
        if (!(key(rows[i - 1]) < key(rows[i]))) return false;
    return true;
}

// Holds everything read from the payload until all of it has been checked, so no owner object is
// built from a half-read image. The defaults matter: parts that an older version lacks simply keep
// them.
struct Parsed {
    bool livePrefix = false;
    bool pendingLoss = false;
    LossDescriptor pendingLossDescriptor{};
    owner::FaultBlock fault{};
    SourceEnvelope envelope;
    CapacityOptions capacities;
    ProgrammeIngester::Cursor cursor;
    ProgrammeIngester::Counters counters;
    ProgrammeIngester::StoredRing<HopRow> hops;
    ProgrammeIngester::StoredRing<NormalMappingRow> mappings;
    ProgrammeIngester::StoredRing<LossSlot> losses;
    ProgrammeIngester::StoredRing<BoundaryRow> boundaries;
    Selection::Checkpoint checkpoint;
    bool spansEvicted = false;
    std::vector<ProgrammeTransportSpan> spans;
    bool hasClock = false;
    ClockSectionData clock;
};

bool getFaultSlot(Reader& r, Slot& slot) noexcept {
    r.get(slot.sequence);
    r.getU8(slot.kind);
    r.getU8(slot.type);
    r.raw(slot.unused, sizeof slot.unused);
    r.raw(slot.payload, kSlotPayloadBytes);
    return r.ok();
}

// Items 1 to 21 of the payload, each checked as it is read.
int parseMain(Reader& r, std::uint32_t version, Parsed& p) {
    r.get(p.livePrefix);
    r.get(p.pendingLoss);
    // Only the fields are read here. Whether the dropped range runs forwards is tested later, in
    // consistent().
    if (p.pendingLoss) getLossDescriptor(r, p.pendingLossDescriptor);
    r.get(p.fault.faulted);
    if (!r.ok()) return kContent;
    if (p.fault.faulted) {
        // These three values are compared with the format's constants and then discarded; the
        // segment does not keep them.
        std::uint32_t slotBytes = 0;
        std::uint32_t alignment = 0;
        bool present = false;
        r.get(p.fault.rejectedSequence);
        r.get(p.fault.rejectedStatus);
        r.get(slotBytes);
        r.get(alignment);
        r.get(present);
        if (!r.ok() || !storableRejectedStatus(p.fault.rejectedStatus) || slotBytes != kFaultSlotBytes ||
            alignment != kFaultSlotAlignment || !present || r.remaining() < kFaultSlotBytes)
            return kContent;
        if (!getFaultSlot(r, p.fault.rejectedSlot)) return kContent;
    }

    std::uint32_t labelCount = 0;
    r.str(p.envelope.sourceId, kMaxSourceIdBytes);
    r.get(p.envelope.producerGeneration);
    r.get(p.envelope.sampleRate);
    r.get(p.envelope.channels);
    r.get(labelCount);
    // The count is checked before the resize, so a damaged count cannot ask for a huge label list.
    // A label that fails to read is caught by the next ok() test, after the capacities.
    if (!r.ok() || labelCount > kMaxLabels) return kContent;
    p.envelope.measurementLabels.resize(labelCount);
    for (std::string& label : p.envelope.measurementLabels) r.str(label, kMaxLabelBytes);

    CapacityOptions& c = p.capacities;
    r.get(c.maxPayloadBytes);
    r.get(c.hops);
    r.get(c.mappings);
    r.get(c.losses);
    r.get(c.boundaries);
    // Capacities are held to fixed limits first because they serve as limits themselves: getRing
    // relies on them for row counts, and the clock section's context carries two of them.
    if (!r.ok() || c.maxPayloadBytes > kMaxPayloadBytes || c.hops > kMaxHopRows || c.mappings > kMaxMappingRows ||
        c.losses > kMaxLossRows || c.boundaries > kMaxBoundaryRows)
        return kContent;

    getCursor(r, p.cursor, p.counters);
    if (!r.ok()) return kContent;
    const std::uint64_t accepted = p.counters.acceptedSlots;
    // Revision runs one ahead of the accepted slots: 41 accepted slots need revision 42 and a
    // started cursor, and zero slots need revision 1 and a cursor not started. The largest u64 is
    // refused first, since adding one would wrap to 0 and let revision 0 match.
    if (accepted == std::numeric_limits<std::uint64_t>::max() || p.cursor.revision != accepted + 1 ||
        p.cursor.started != (accepted != 0) || p.counters.retainedActiveSamples < 0 ||
        p.cursor.nextSequence > kSequenceLimit)
        return kContent;

    if (!getRing(r, c.hops, kHopRowWire, p.hops) || !getRing(r, c.mappings, kMappingRowWire, p.mappings) ||
        !getRing(r, c.losses, kLossRowWire, p.losses) || !getRing(r, c.boundaries, kBoundaryRowWire, p.boundaries))
        return kContent;
    for (const BoundaryRow& row : p.boundaries.rows)
        if (!storableBoundaryKind(row.kind)) return kContent;

    Selection::Checkpoint& k = p.checkpoint;
    r.get(k.version);
    r.get(k.revision);
    r.get(k.retainIsAll);
    if (!getRanges(r, k.retained, kMaxRanges) || !getRanges(r, k.deleted, kMaxRanges)) return kContent;

    // Later parts are read only from versions that contain them. Version 1 ends after the
    // selection ranges, version 2 adds spans and version 3 adds the heal restriction. Skipped
    // parts leave an empty span list and the checkpoint's defaults.
    if (version >= kSegmentSpansVersion) {
        std::uint32_t count = 0;
        r.get(p.spansEvicted);
        r.get(count);
        // Five spans, for example, need 5 * 62 = 310 bytes left before the vector is sized.
        if (!r.ok() || count > kMaxSpans || !r.fits(count, kTransportSpanWire)) return kContent;
        p.spans.resize(count);
        for (ProgrammeTransportSpan& span : p.spans) getSpan(r, span);
    }
    if (version >= kSegmentHealVersion) {
        r.get(k.healMode);
        r.get(k.healRestrictionActive);
        r.get(k.healWindow.firstFrame);
        r.get(k.healWindow.endFrame);
        r.get(k.healWindow.base);
        r.get(k.healWindow.pulldown);
        r.get(k.healWindow.drop);
        // Versions 3 to 13 have the heal window without this flag. Reading it there would consume
        // the first byte of the range count.
        if (version >= kSegmentNativeClockVersion) r.get(k.healWindow.nativeClock);
        if (!r.ok() || k.healMode > 1 || !getRanges(r, k.healRestriction, kMaxRanges)) return kContent;
    }
    return r.ok() ? kOk : kContent;
}

// Rows against each other and against the cursor; the pending loss; the spans.
bool consistent(const Parsed& p) noexcept {
    // These tests compare parsed parts with each other, so they run once the whole payload has
    // been read.
    if (!validTransportSpans(p.spans)) return false;
    if (p.pendingLoss && !storablePendingLoss(p.pendingLossDescriptor)) return false;
    auto ordinal = [](const auto& row) { return row.ordinal; };
    // Hop, loss and boundary rows are ordered by their single ordinal. A mapping row covers a
    // range and is ordered by its end: rows covering 2-4 and 5-9 pass because 4 < 9.
    if (!strictlyIncreasing(p.hops.rows, ordinal) || !strictlyIncreasing(p.losses.rows, ordinal) ||
        !strictlyIncreasing(p.boundaries.rows, ordinal) ||
        !strictlyIncreasing(p.mappings.rows, [](const NormalMappingRow& row) { return row.lastOrdinal; }))
        return false;
    const std::uint64_t next = p.cursor.nextSequence;
    // Stored ordinals must lie below the cursor's next sequence, so with next = 10 the highest is
    // 9. The negative channel test comes before the cast, which would turn -1 into 4294967295.
    // Energy sums must be finite, so NaN and infinity are refused.
    for (const HopRow& row : p.hops.rows)
        if (row.ordinal >= next || row.event.channels < 0 ||
            static_cast<std::uint32_t>(row.event.channels) != p.envelope.channels ||
            !std::isfinite(row.event.kEnergySum) || !std::isfinite(row.event.rawPowerSum))
            return false;
    for (const NormalMappingRow& row : p.mappings.rows)
        if (row.firstOrdinal > row.lastOrdinal || row.lastOrdinal >= next || row.eventCount == 0) return false;
    // A loss row is filed under the last ordinal it dropped: a loss of 7 to 9 must have ordinal 9.
    for (const LossSlot& row : p.losses.rows)
        if (row.ordinal >= next || row.ordinal != row.descriptor.lastDroppedOrdinal ||
            row.ordinal < row.descriptor.firstDroppedOrdinal)
            return false;
    for (const BoundaryRow& row : p.boundaries.rows)
        if (row.ordinal >= next) return false;
    return true;
}

int decodeSegment(const std::uint8_t* data, std::size_t length,
                  std::unique_ptr<owner::StoppedProgrammeSegment>& out) {
    FramedPayload framed;
    // Frame failures map to three groups. Length and CRC mismatches count as content errors, size
    // and version have their own codes, and whatever remains is reported as a bad image.
    switch (checkFrame(data, length, kSegmentFormat, framed)) {
    case FrameCheck::ok: break;
    case FrameCheck::tooLarge: return ProgrammeSessionCodec::kDecodeTooLarge;
    case FrameCheck::badVersion: return ProgrammeSessionCodec::kDecodeBadVersion;
    case FrameCheck::lengthMismatch:
    case FrameCheck::crcMismatch: return kContent;
    default: return ProgrammeSessionCodec::kDecodeBadImage;
    }

    Reader r(framed.payload, framed.payloadLength);
    auto p = std::make_unique<Parsed>();
    // Success is 0, so a nonzero code goes straight back to the caller. The clock section below
    // uses the same convention.
    if (const int rc = parseMain(r, framed.version, *p)) return rc;

    const std::uint64_t ringBytes = ringPayloadBytes(p->hops.rows.size(), p->mappings.rows.size(),
                                                     p->losses.rows.size(), p->boundaries.rows.size());
    // From version 4 on the clock section is mandatory and follows the main payload directly. The
    // image's own version goes into the context, so the section can be read in the form that
    // version used.
    if (framed.version >= kSegmentClockVersion) {
        ClockSectionContext context;
        context.version = framed.version;
        context.sampleRate = p->envelope.sampleRate;
        context.channels = p->envelope.channels;
        context.hopCapacity = p->capacities.hops;
        context.maxPayloadBytes = p->capacities.maxPayloadBytes;
        context.ringBytes = ringBytes;
        context.selectionRevision = p->checkpoint.revision;
        if (const int rc = readClockSection(r, context, p->clock)) return rc;
        p->hasClock = true;
    }
    // Bytes left over after the last known part make the image invalid, even when everything
    // before them parsed.
    if (!r.finished() || !consistent(*p)) return kContent;

    std::string error;
    auto segment = std::make_unique<owner::StoppedProgrammeSegment>();
    // Restore reports failure through a null result, and the error text is what separates a failed
    // allocation from refused content.
    segment->ingester = ProgrammeIngester::restore(p->envelope, p->capacities, p->cursor, p->counters, p->hops,
                                                   p->mappings, p->losses, p->boundaries, &error);
    if (segment->ingester == nullptr) return error == ProgrammeIngester::kErrorAllocation ? kAllocation : kContent;

    if (p->hasClock) {
        segment->clockHistory = owner::ClockHistoryStateAccess::install(std::move(p->clock));
        const std::uint64_t budget = p->capacities.maxPayloadBytes;
        const std::uint64_t used = segment->ingester->payloadBytes();
        // Rows and clock history share one byte budget. Testing used > budget first keeps the
        // subtraction from wrapping. With a budget of 1000 and 700 used, the history may hold up
        // to 300 bytes.
        if (used > budget || segment->clockHistory->allocatedBytes() > budget - used) return kContent;
    }

    ProgrammeQuery::Options options;
    options.maxIntervals = kQueryMaxIntervals;
    // The query is built on the restored ingester, so the ingester has to exist first; the
    // selection is then restored into the query.
    segment->query = ProgrammeQuery::make(*segment->ingester, options, &error);
    if (segment->query == nullptr) return kAllocation;
    switch (segment->query->selection().restore(p->checkpoint)) {
    case kSelectionOk: break;
    case kSelectionRevisionExhausted: return kAllocation;  // restore reports allocation failure as 3
    default: return kContent;
    }

    segment->journal.restore(std::move(p->spans), p->spansEvicted);
    segment->compacted = true;
    segment->livePrefix = p->livePrefix;
    segment->pendingLoss = p->pendingLoss;
    // The descriptor and the fault block are copied only when their flags are set. Otherwise the
    // segment gets default values, whatever the parsed fields hold.
    segment->pendingLossDescriptor = p->pendingLoss ? p->pendingLossDescriptor : LossDescriptor{};
    segment->fault = p->fault.faulted ? p->fault : owner::FaultBlock{};
    // Assigned last, so every earlier return leaves the caller's segment in place. The move
    // releases the previous one.
    out = std::move(segment);
    return kOk;
}

}  // namespace

int ProgrammeSessionCodec::decode(const std::uint8_t* data, std::size_t length,
                                  std::unique_ptr<owner::StoppedProgrammeSegment>& out) noexcept {
    // Unlike encode, a length error or any other exception here is reported as a content error;
    // only a failed allocation has its own code.
    return codec::guardCodec([&] { return decodeSegment(data, length, out); }, kDecodeAllocation, kDecodeContent,
                             kDecodeContent);
}

}  // namespace kirvo
