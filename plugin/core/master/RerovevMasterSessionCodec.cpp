/*
 * Converts a master checkpoint to a framed, versioned binary image and back. Encoding validates
 * the checkpoint, writes the payload in one fixed field order and wraps it in the frame. Decoding
 * checks the frame, reads the fields in the same order, skipping sections newer than the image's
 * version, and applies the same validCheckpoint before handing anything out. The put and get
 * functions are pairs without field tags, so a change to one needs the same change in the other,
 * plus a new version that the reader tests for.
 */
#include "master/RerovevMasterSessionCodec.h"

#include "codec/Framing.h"
#include "codec/SegmentRecords.h"
#include "limits/CoreLimits.h"
#include "master/MasterCheckpointWire.h"

#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>

namespace kirvo {
namespace {

using codec::Reader;
using codec::Writer;
using Records = RerovevMasterProgrammeRecords;
using Checkpoint = Records::Checkpoint;
using Segment = Records::ArchivedSegment;
using TimelineRow = RerovevMasterTimelineRecords::Row;

// Shared by encode and decode, so that both use the same magic, version range and size limit.
constexpr codec::FrameFormat kFormat{{'K', 'M', 'C', 'S', 'E', 'S', '0', '1'},
                                     RerovevMasterSessionCodec::kOldestVersion,
                                     RerovevMasterSessionCodec::kVersion,
                                     RerovevMasterSessionCodec::kImageLimit};

// Image versions that added a section.
constexpr std::uint32_t kSpansVersion = 2;         // per segment: transport-incomplete flag and spans
constexpr std::uint32_t kTimelineVersion = 3;      // the saved timeline
constexpr std::uint32_t kTailVersion = 4;          // the embedded programme segment image
constexpr std::uint32_t kHistoryStateVersion = 5;  // coordinate state, heal flag and window
constexpr std::uint32_t kNativeClockVersion = 6;   // the heal window's native-clock flag
constexpr std::uint32_t kSampleEndVersion = 7;     // the source-local end of the measured audio

// Count guards: the smallest wire size each counted record is charged while sizing its list.
constexpr std::size_t kSegmentGuardBytes = 29;
// Deliberately a coarse charge for every row kind; getRows uses the kind's real wire size when it
// reserves.
constexpr std::size_t kRowGuardBytes = 8;
constexpr std::size_t kLabelGuardBytes = 4;  // a label's byte count
// What the reader accepts before validCheckpoint looks closer: one label per channel at most.
constexpr std::uint32_t kMaxLabelsRead = limits::kMaxChannels;
// The two text limits again as u32, the width in which the reader's counts are kept.
constexpr std::uint32_t kMaxLabelBytes = static_cast<std::uint32_t>(Records::kMaxLabelBytes);
constexpr std::uint32_t kMaxIdBytes = static_cast<std::uint32_t>(Records::kMaxIdBytes);

/// A stored span's boundary is a transport continuity code, checked on the whole stored u32 (a value
/// such as 0x100 is no code, even though its low byte is). Both directions use this rule.
bool storableSpanBoundary(std::uint32_t stored) noexcept { return stored <= kTransportHostJump; }

// Fixed part of a payload besides the evidence (view, counters, flags, heal window), generously.
constexpr std::size_t kFixedPayloadBytes = 1024;
constexpr std::size_t kSegmentFixedBytes = 64;

// ---- Encoding ---------------------------------------------------------------------------------

/// Values the decoder refuses however consistent the rest is: never write an image that cannot be
/// read back.
bool storable(const Checkpoint& c) noexcept {
    for (const Segment& s : c.archive) {
        for (const ProgrammeTransportSpan& span : s.spans) {
            if (!storableSpanBoundary(span.boundary)) return false;
        }
        // Pruned rows are not written, so a bad kind among them does no harm and the scan starts
        // after them.
        for (std::size_t k = static_cast<std::size_t>(s.boundaryTrimmed); k < s.boundaries.size(); ++k) {
            if (!codec::storableBoundaryKind(s.boundaries[k].kind)) return false;
        }
    }
    return true;
}

// Gives 0 instead of wrapping when the trimmed count reaches the size: 100 rows with 30 trimmed
// hold 70, and 100 with 100 hold none.
std::size_t heldRows(std::size_t size, std::uint64_t trimmed) noexcept {
    return trimmed < size ? size - static_cast<std::size_t>(trimmed) : 0;
}

// Only sizes the writer's reservation, so it may be too high: each label is charged its 4-byte
// count plus the longest text allowed. Whether the payload really fits is decided after writing.
std::size_t estimatePayload(const Checkpoint& c) noexcept {
    std::size_t bytes = kFixedPayloadBytes + master_wire::kEvidenceBytes + c.tail.size() +
                        (c.hasTimeline ? c.savedTimeline.rows.size() * master_wire::kTimelineRowBytes : 0);
    for (const Segment& s : c.archive) {
        bytes += kSegmentFixedBytes + s.labels.size() * (4 + kMaxLabelBytes) +
                 heldRows(s.hops.size(), s.hopTrimmed) * codec::kHopRowWire +
                 heldRows(s.mappings.size(), s.mappingTrimmed) * codec::kMappingRowWire +
                 heldRows(s.losses.size(), s.lossTrimmed) * codec::kLossRowWire +
                 heldRows(s.boundaries.size(), s.boundaryTrimmed) * codec::kBoundaryRowWire +
                 s.spans.size() * codec::kTransportSpanWire;
    }
    return bytes;
}

// Writes the held rows behind their own count. With 100 rows and 30 trimmed it stores 70 and then
// rows 30 to 99. The trimmed count itself is not stored, so a decoded segment starts with 0
// trimmed, and its rows keep their ordinals.
template <typename RowT>
void putRows(Writer& w, const std::vector<RowT>& rows, std::uint64_t trimmed) {
    const std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(trimmed, rows.size()));
    w.put(static_cast<std::uint32_t>(rows.size() - first));
    for (std::size_t k = first; k < rows.size(); ++k) codec::putRow(w, rows[k]);
}

// getSegment reads these fields in exactly this order. The transport flag and the spans stay last
// because version 1 images end a segment right before them.
void putSegment(Writer& w, const Segment& s) {
    w.putU64(s.base);
    w.putI32(s.generation);
    w.putF64(s.sampleRate);
    w.put(static_cast<std::uint32_t>(s.labels.size()));
    for (const std::string& label : s.labels) w.putString(label);
    putRows(w, s.hops, s.hopTrimmed);
    putRows(w, s.mappings, s.mappingTrimmed);
    putRows(w, s.losses, s.lossTrimmed);
    putRows(w, s.boundaries, s.boundaryTrimmed);
    w.put(s.transportIncomplete);
    w.put(static_cast<std::uint32_t>(s.spans.size()));
    for (const ProgrammeTransportSpan& span : s.spans) codec::putSpan(w, span);
}

// Writes the newest version's layout only; older layouts exist just on the reading side. `paused`
// is left out on purpose, and new sections belong at the end, where the reader can skip them by
// version.
void putPayload(Writer& w, const Checkpoint& c) {
    w.putString(c.sourceId);
    w.putString(c.roomId);
    w.putI32(c.generation);
    w.putU64(c.sessionSerial);
    w.putF64(c.seconds);
    // The reader lists the same five values in the same order; swapping two here would go
    // unnoticed, since all are plain doubles.
    for (double v : {c.m, c.s, c.i, c.lra, c.truePeakDb}) w.putF64(v);
    w.put(c.incomplete);
    w.put(c.measured);
    for (std::uint64_t v : {c.ordinalBase, c.evictedHops, c.evictedMappings, c.evictedLosses, c.evictedBoundaries,
                            c.historyRevision}) {
        w.putU64(v);
    }
    w.putF64(c.archivedSeconds);
    w.putF64(c.archivedTruePeakDb);
    w.put(c.historyIncomplete);
    // The ring of recent hops and the run are not written, so a decoded checkpoint begins with no
    // contiguity.
    master_wire::put(w, c.evidence.evidence);

    w.put(static_cast<std::uint32_t>(c.archive.size()));
    for (const Segment& s : c.archive) putSegment(w, s);

    w.put(c.hasTimeline);
    if (c.hasTimeline) {
        w.putU64(c.savedTimeline.total);
        w.put(static_cast<std::uint32_t>(c.savedTimeline.rows.size()));
        for (const TimelineRow& row : c.savedTimeline.rows) master_wire::put(w, row);
    }

    // An empty tail is stored as a count of 0 with no bytes after it.
    w.put(static_cast<std::uint32_t>(c.tail.size()));
    w.raw(c.tail.data(), c.tail.size());

    w.put(c.coordinatesKnown);
    w.put(c.coordinatesMissing);
    w.put(c.coordinatesDrift);
    w.putF64(c.coordinateOffset);
    w.putF64(c.coordinateTolerance);
    w.put(c.healClockEdited);
    w.put(c.hasHealWindow);
    // The window's fields are present only when the flag before them is set, and the reader
    // branches on that same flag.
    if (c.hasHealWindow) {
        const ProgrammeHealWindow& h = c.healWindow;
        w.putU64(h.firstFrame);
        w.putU64(h.endFrame);
        w.put(h.base);
        w.put(h.pulldown);
        w.put(h.drop);
        w.put(h.nativeClock);
    }
    w.put(c.sampleEndKnown);
    w.put(c.sampleEnd);
}

// ---- Decoding ---------------------------------------------------------------------------------

/// Rows of each kind still allowed over all segments.
struct RowBudget {
    // Starts at the full limits and shrinks as segments are read, so an oversized total is refused
    // before memory is taken for it, ahead of validCheckpoint's own count.
    std::uint64_t hops = Records::kMaxHopRows;
    std::uint64_t mappings = Records::kMaxMappingRows;
    std::uint64_t losses = Records::kMaxLossRows;
    std::uint64_t boundaries = Records::kMaxBoundaryRows;
};

/// Values a stored row may not hold at all (their consistency is validCheckpoint's).
template <typename RowT>
bool rowReadable(const RowT&) noexcept {
    return true;
}
// Overload resolution prefers this plain function to the template for boundary rows; the other
// kinds have no value to refuse here.
bool rowReadable(const BoundaryRow& row) noexcept { return codec::storableBoundaryKind(row.kind); }

// Reads a count and then that many rows. The count is held against the remaining budget and the
// bytes left before anything is reserved.
template <typename RowT>
bool getRows(Reader& r, std::vector<RowT>& rows, std::uint64_t& budget, std::size_t wireBytes) {
    std::uint32_t count = 0;
    r.get(count);
    // With 65,536 loss rows allowed, a first segment of 60,000 leaves 5,536, so a second one
    // claiming 6,000 fails here.
    if (!r.ok() || count > budget || !r.fits(count, kRowGuardBytes)) return false;
    budget -= count;
    // Rows that cannot all be present are never reserved for: the read fails on the way instead.
    rows.reserve(std::min<std::size_t>(count, r.remaining() / wireBytes));
    for (std::uint32_t k = 0; k < count && r.ok(); ++k) {
        RowT row{};
        codec::getRow(r, row);
        // Failing the reader both keeps the row out of the list and ends the loop.
        if (!rowReadable(row)) r.fail();
        if (r.ok()) rows.push_back(row);
    }
    return r.ok();
}

// Reads one segment, drawing its rows and spans from allowances shared with the other segments.
// False means the whole image is refused, so a half-filled segment need not be cleaned up.
bool getSegment(Reader& r, std::uint32_t version, Segment& s, RowBudget& budget, std::uint64_t& spansLeft) {
    r.get(s.base);
    r.get(s.generation);
    r.get(s.sampleRate);
    std::uint32_t labels = 0;
    r.get(labels);
    if (!r.ok() || labels > kMaxLabelsRead || !r.fits(labels, kLabelGuardBytes)) return false;
    s.labels.resize(labels);
    // The list was sized from a checked count, and each text is limited on its own while it is
    // read.
    for (std::string& label : s.labels) r.str(label, kMaxLabelBytes);
    if (!r.ok()) return false;
    if (!getRows(r, s.hops, budget.hops, codec::kHopRowWire) ||
        !getRows(r, s.mappings, budget.mappings, codec::kMappingRowWire) ||
        !getRows(r, s.losses, budget.losses, codec::kLossRowWire) ||
        !getRows(r, s.boundaries, budget.boundaries, codec::kBoundaryRowWire)) {
        return false;
    }
    // A version 1 segment ends here, leaving the span list empty and `transportIncomplete` false.
    if (version < kSpansVersion) return true;
    r.get(s.transportIncomplete);
    std::uint32_t spans = 0;
    r.get(spans);
    // Three bounds must hold before the resize: the segment's own limit, what earlier segments
    // left of the total, and the bytes still in the payload.
    if (!r.ok() || spans > Records::kMaxSpansPerSegment || spans > spansLeft ||
        !r.fits(spans, codec::kTransportSpanWire)) {
        return false;
    }
    spansLeft -= spans;
    s.spans.resize(spans);
    for (ProgrammeTransportSpan& span : s.spans) {
        std::uint32_t storedBoundary = 0;
        codec::getSpan(r, span, storedBoundary);
        if (!storableSpanBoundary(storedBoundary)) r.fail();
    }
    return r.ok();
}

// A cleared flag is a complete section: nothing follows it, and the result is true as long as the
// reader is still good.
bool getTimeline(Reader& r, Checkpoint& c) {
    r.get(c.hasTimeline);
    if (!r.ok() || !c.hasTimeline) return r.ok();
    r.get(c.savedTimeline.total);
    std::uint32_t rows = 0;
    r.get(rows);
    // Checked before the resize, so that a damaged count cannot ask for a huge list.
    if (!r.ok() || rows > RerovevMasterTimelineRecords::kMaxRows || !r.fits(rows, master_wire::kTimelineRowBytes)) {
        return false;
    }
    c.savedTimeline.rows.resize(rows);
    for (TimelineRow& row : c.savedTimeline.rows) master_wire::get(r, row);
    return r.ok();
}

// Copies the embedded image as plain bytes; its content is decoded and judged later, through
// validCheckpoint.
bool getTail(Reader& r, Checkpoint& c) {
    std::uint32_t bytes = 0;
    r.get(bytes);
    if (!r.ok() || !r.fits(bytes, 1)) return false;
    c.tail.resize(bytes);
    r.raw(c.tail.data(), bytes);
    return r.ok();
}

// Reads the section added in version 5. A version 5 heal window lacks the native-clock flag, which
// then keeps its initial value.
bool getHistoryState(Reader& r, std::uint32_t version, Checkpoint& c) {
    r.get(c.coordinatesKnown);
    r.get(c.coordinatesMissing);
    r.get(c.coordinatesDrift);
    r.get(c.coordinateOffset);
    r.get(c.coordinateTolerance);
    r.get(c.healClockEdited);
    r.get(c.hasHealWindow);
    if (r.ok() && c.hasHealWindow) {
        ProgrammeHealWindow& h = c.healWindow;
        r.get(h.firstFrame);
        r.get(h.endFrame);
        r.get(h.base);
        r.get(h.pulldown);
        r.get(h.drop);
        if (version >= kNativeClockVersion) r.get(h.nativeClock);
    }
    return r.ok();
}

// Reads the whole payload into a fresh checkpoint. Sections that an older image lacks keep the
// defaults of Checkpoint: after a version 4 image, for example, `coordinatesMissing` is still true
// and `healClockEdited` false.
bool getPayload(Reader& r, std::uint32_t version, Checkpoint& c) {
    r.str(c.sourceId, kMaxIdBytes);
    r.str(c.roomId, kMaxIdBytes);
    r.get(c.generation);
    r.get(c.sessionSerial);
    r.get(c.seconds);
    for (double* v : {&c.m, &c.s, &c.i, &c.lra, &c.truePeakDb}) r.get(*v);
    r.get(c.incomplete);
    r.get(c.measured);
    for (std::uint64_t* v : {&c.ordinalBase, &c.evictedHops, &c.evictedMappings, &c.evictedLosses,
                             &c.evictedBoundaries, &c.historyRevision}) {
        r.get(*v);
    }
    r.get(c.archivedSeconds);
    r.get(c.archivedTruePeakDb);
    r.get(c.historyIncomplete);
    master_wire::get(r, c.evidence.evidence);

    std::uint32_t segments = 0;
    r.get(segments);
    // At least one segment is required, as in validCheckpoint, and the guard size keeps a tiny
    // payload from claiming thousands of them.
    if (!r.ok() || segments < 1 || segments > Records::kMaxArchivedSegments || !r.fits(segments, kSegmentGuardBytes)) {
        return false;
    }
    RowBudget budget;
    std::uint64_t spansLeft = Records::kMaxSpansTotal;
    for (std::uint32_t k = 0; k < segments; ++k) {
        // Filled in place, so no segment with its long row lists has to be copied into the
        // archive.
        Segment& s = c.archive.emplace_back();
        if (!getSegment(r, version, s, budget, spansLeft)) return false;
    }

    // The sections follow each other in the order of the versions that added them, so these tests
    // must stay in this order too.
    if (version >= kTimelineVersion && !getTimeline(r, c)) return false;
    if (version >= kTailVersion && !getTail(r, c)) return false;
    if (version >= kHistoryStateVersion && !getHistoryState(r, version, c)) return false;
    if (version >= kSampleEndVersion) {
        r.get(c.sampleEndKnown);
        r.get(c.sampleEnd);
    }
    // The last word is the reader's: its end state decides whether the payload was accepted as
    // read.
    return r.finished();
}

int decodeImage(const std::uint8_t* data, std::size_t length, Checkpoint& out) {
    codec::FramedPayload framed;
    // Turns the frame's findings into the codec's own result codes: input that is no such image
    // counts as missing, while a wrong length or checksum counts as malformed.
    switch (codec::checkFrame(data, length, kFormat, framed)) {
    case codec::FrameCheck::ok: break;
    case codec::FrameCheck::nullOrShort:
    case codec::FrameCheck::badMagic: return RerovevMasterSessionCodec::kDecodeMissing;
    case codec::FrameCheck::tooLarge: return RerovevMasterSessionCodec::kDecodeTooLarge;
    case codec::FrameCheck::badVersion: return RerovevMasterSessionCodec::kDecodeVersion;
    case codec::FrameCheck::lengthMismatch:
    case codec::FrameCheck::crcMismatch: return RerovevMasterSessionCodec::kDecodeMalformed;
    }
    // On the heap because the evidence alone is about 330 kB.
    auto decoded = std::make_unique<Checkpoint>();
    Reader r(framed.payload, framed.payloadLength);
    if (!getPayload(r, framed.version, *decoded)) return RerovevMasterSessionCodec::kDecodeMalformed;
    // Called without `decodedTail`, so the tail is decoded here only for checking and then
    // dropped.
    if (!Records::validCheckpoint(*decoded)) return RerovevMasterSessionCodec::kDecodeMalformed;
    // `out` is first touched here, so an image refused above leaves the caller's checkpoint
    // unchanged.
    out = std::move(*decoded);
    return RerovevMasterSessionCodec::kDecodeOk;
}

} // namespace

int RerovevMasterSessionCodec::encode(const Checkpoint& checkpoint, std::vector<std::uint8_t>& out) noexcept {
    // The order matters: storable starts its boundary scan at the trimmed count, which
    // validCheckpoint has already held to the list's length.
    if (!Records::validCheckpoint(checkpoint) || !storable(checkpoint)) return kEncodeInvalid;
    // Building the image allocates memory and may throw although this function is noexcept, so the
    // work runs inside guardCodec, which receives the result codes for such failures.
    return codec::guardCodec(
        [&] {
            // The tail's byte count is a u32 on the wire.
            if (checkpoint.tail.size() > kMaxTailBytes) return kEncodeTooLarge;
            Writer payload(static_cast<std::size_t>(kImageLimit));
            payload.reserve(estimatePayload(checkpoint));
            putPayload(payload, checkpoint);
            // Two separate limits: the writer was capped at the image limit, and the finished
            // payload must also keep its own.
            if (payload.overflow() || payload.size() > kPayloadLimit) return kEncodeTooLarge;
            // `out` is passed on only here, so a checkpoint refused earlier leaves the caller's
            // bytes alone.
            if (!codec::frameImage(kFormat, kVersion, payload.bytes(), out)) return kEncodeTooLarge;
            return kEncodeOk;
        },
        kEncodeAllocation, kEncodeTooLarge, kEncodeOther);
}

int RerovevMasterSessionCodec::decode(const std::uint8_t* data, std::size_t length, Checkpoint& out) noexcept {
    // Reading allocates as well, so decoding has the same guard; its fallback code is the one for
    // a malformed image.
    return codec::guardCodec([&] { return decodeImage(data, length, out); }, kDecodeAllocation, kDecodeTooLarge,
                             kDecodeMalformed);
}

} // namespace kirvo
