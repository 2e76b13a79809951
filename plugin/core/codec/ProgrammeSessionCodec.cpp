// Writing programme segments.
#include "codec/ProgrammeSessionCodec.h"

#include "codec/ClockHistoryStateAccess.h"
#include "codec/ClockSection.h"
#include "codec/SegmentFormat.h"
#include "codec/SegmentRecords.h"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace kirvo {

using namespace codec;

namespace {

// The fault slot as stored: sequence, kind, type, the six unused bytes, then the payload bytes.
void putFaultSlot(Writer& w, const Slot& slot) {
    // The four fields ahead of the payload take 8 + 1 + 1 + 6 = 16 bytes. They are written one at
    // a time, so padding or a changed member order in Slot cannot alter the stored layout.
    // getFaultSlot reads them back in the same order.
    w.putU64(slot.sequence);
    w.putU8(slot.kind);
    w.putU8(slot.type);
    w.raw(slot.unused, sizeof slot.unused);
    w.raw(slot.payload, kSlotPayloadBytes);
}

// Stores the eviction history before the rows, because a ring that has dropped rows cannot be
// rebuilt from its survivors alone. The row count is a u32 and rows follow in index order from
// at(0). With a one-byte bool the head is 8 + 1 + 8 + 4 = 21 bytes, so a ring of three 182-byte
// hop rows takes 567.
template <typename Row>
void putRing(Writer& w, const RowRing<Row>& ring) {
    w.putU64(ring.evicted());
    w.put(ring.evictedAny());
    w.putU64(ring.lastEvictedOrdinal());
    w.put(static_cast<std::uint32_t>(ring.size()));
    for (std::uint64_t i = 0; i < ring.size(); ++i) putRow(w, ring.at(i));
}

// Builds the whole payload in a Writer and hands `out` on only in the final framing step, so the
// refusals on the way leave the caller's buffer alone. The items carry no tags: their order here
// must match parseMain step by step, and a change on one side needs the same change on the other.
int encodeSegment(const owner::StoppedProgrammeSegment& segment, std::vector<std::uint8_t>& out) {
    // The query is required as well as the ingester because the stored selection is taken from it.
    if (segment.ingester == nullptr || segment.query == nullptr) return ProgrammeSessionCodec::kEncodeInvalid;
    const ProgrammeIngester& in = *segment.ingester;
    const SourceEnvelope& envelope = in.envelope();

    // Clock history is optional. Whether this pointer is null decides the image version, the
    // native-clock flag and the presence of the clock section, so those three places must keep
    // testing the same thing.
    const owner::ClockHistory* history = segment.clockHistory.get();
    const ClockSectionView clock =
        history != nullptr ? owner::ClockHistoryStateAccess::read(*history) : ClockSectionView{};
    if (clock.rowCount() > kMaxClockRows) return ProgrammeSessionCodec::kEncodeInvalid;

    // The estimate only sizes the reservation and does not limit what is written. With a history,
    // the clock base replaces kReserveBase instead of adding to it. For example, 1000 clock rows
    // and a tracked history give 1048682 + 113000 + 12096512 = 13258194 before the ingester's own
    // bytes are added.
    std::uint64_t estimate = kReserveBase;
    if (history != nullptr) {
        estimate = kReserveClockBase + kReservePerClockRow * clock.rowCount();
        if (clock.tracked != nullptr) estimate += kReserveHistory;
        if (clock.edited != nullptr) estimate += kReserveHistory;
        if (clock.accumulator != nullptr) estimate += kReserveRawStatistics;
    }
    estimate += in.payloadBytes();

    Writer w(static_cast<std::size_t>(kSegmentFormat.imageLimit));
    // Capping the estimate at the image limit keeps a large sum from reserving more than an image
    // could ever use.
    w.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(estimate, kSegmentFormat.imageLimit)));

    // 1-5: flags, pending loss, fault block
    w.put(segment.livePrefix);
    // Each refusal below is a rule the decoder applies too: never write what cannot be read back.
    if (segment.pendingLoss && !storablePendingLoss(segment.pendingLossDescriptor))
        return ProgrammeSessionCodec::kEncodeInvalid;
    w.put(segment.pendingLoss);
    // The descriptor is present only when the flag before it is true, and the decoder makes the
    // same choice from that flag.
    if (segment.pendingLoss) putLossDescriptor(w, segment.pendingLossDescriptor);
    w.put(segment.fault.faulted);
    if (segment.fault.faulted) {
        const std::uint32_t status = segment.fault.rejectedStatus;
        if (!storableRejectedStatus(status)) return ProgrammeSessionCodec::kEncodeInvalid;
        w.putU64(segment.fault.rejectedSequence);
        w.put(status);
        // Size, alignment and the presence flag are constants of the format. The decoder compares
        // them with the same constants and refuses a fault block that differs.
        w.put(kFaultSlotBytes);
        w.put(kFaultSlotAlignment);
        w.put(true);
        putFaultSlot(w, segment.fault.rejectedSlot);
    }

    // 6-12: envelope and capacities
    if (envelope.sourceId.size() > kMaxSourceIdBytes || envelope.measurementLabels.size() > kMaxLabels)
        return ProgrammeSessionCodec::kEncodeInvalid;
    w.putString(envelope.sourceId);
    w.putU64(envelope.producerGeneration);
    w.putF64(envelope.sampleRate);
    w.put(envelope.channels);
    // The label count was checked against kMaxLabels above, so narrowing it to 32 bits loses
    // nothing. Label lengths are checked one by one in the loop, and a refusal there simply
    // abandons the partly filled Writer.
    w.put(static_cast<std::uint32_t>(envelope.measurementLabels.size()));
    for (const std::string& label : envelope.measurementLabels) {
        if (label.size() > kMaxLabelBytes) return ProgrammeSessionCodec::kEncodeInvalid;
        w.putString(label);
    }
    // Capacities go ahead of the rings because the decoder checks a ring's row count against its
    // capacity before it allocates the rows.
    w.putU64(in.maxPayloadBytes());
    w.putU64(in.hops().capacity());
    w.putU64(in.mappings().capacity());
    w.putU64(in.losses().capacity());
    w.putU64(in.boundaries().capacity());

    // 13-17: cursor, counters and rings
    putCursor(w, in.cursor(), in.counters());
    putRing(w, in.hops());
    putRing(w, in.mappings());
    putRing(w, in.losses());
    // Boundary kinds are checked here because putRing copies rows without looking at their values,
    // while parseMain refuses any kind that is not storable.
    for (std::uint64_t i = 0; i < in.boundaries().size(); ++i)
        if (!storableBoundaryKind(in.boundaries().at(i).kind)) return ProgrammeSessionCodec::kEncodeInvalid;
    putRing(w, in.boundaries());

    // 18: selection checkpoint
    const Selection::Checkpoint checkpoint = segment.query->selection().checkpoint();
    // Without a history the image is version 3, which has no field for the native-clock flag.
    // Refusing the segment avoids dropping the flag silently.
    if (history == nullptr && checkpoint.healWindow.nativeClock) return ProgrammeSessionCodec::kEncodeInvalid;
    // All three range lists are checked together, although the heal restriction is written further
    // down, after the transport spans.
    if (checkpoint.retained.size() > kMaxRanges || checkpoint.deleted.size() > kMaxRanges ||
        checkpoint.healRestriction.size() > kMaxRanges)
        return ProgrammeSessionCodec::kEncodeInvalid;
    w.put(checkpoint.version);
    w.putU64(checkpoint.revision);
    w.put(checkpoint.retainIsAll);
    putRanges(w, checkpoint.retained);
    putRanges(w, checkpoint.deleted);

    // 19-20: transport spans, oldest first
    const std::vector<ProgrammeTransportSpan> spans = segment.journal.snapshot();
    if (spans.size() > kMaxSpans || !validTransportSpans(spans)) return ProgrammeSessionCodec::kEncodeInvalid;
    w.put(segment.journal.spansEvicted());
    w.put(static_cast<std::uint32_t>(spans.size()));
    for (const ProgrammeTransportSpan& span : spans) putSpan(w, span);

    // 21: heal restriction
    w.put(checkpoint.healMode);
    w.put(checkpoint.healRestrictionActive);
    w.putU64(checkpoint.healWindow.firstFrame);
    w.putU64(checkpoint.healWindow.endFrame);
    w.put(checkpoint.healWindow.base);
    w.put(checkpoint.healWindow.pulldown);
    w.put(checkpoint.healWindow.drop);
    // Only version 14 images hold this flag. Writing it into a version 3 image would shift the
    // ranges that follow by the flag's width.
    if (history != nullptr) w.put(checkpoint.healWindow.nativeClock);
    putRanges(w, checkpoint.healRestriction);

    // 22: clock history
    if (history != nullptr) {
        // The context repeats values already written in the main payload, so the decoder can
        // rebuild it from what it has parsed and judge the clock section by the same figures.
        ClockSectionContext context;
        context.version = ProgrammeSessionCodec::kVersionWithClock;
        context.sampleRate = envelope.sampleRate;
        context.channels = envelope.channels;
        context.hopCapacity = in.hops().capacity();
        context.maxPayloadBytes = in.maxPayloadBytes();
        context.ringBytes =
            ringPayloadBytes(in.hops().size(), in.mappings().size(), in.losses().size(), in.boundaries().size());
        context.selectionRevision = checkpoint.revision;
        if (!validClockSection(clock, context)) return ProgrammeSessionCodec::kEncodeInvalid;
        writeClockSection(w, clock);
    }

    // kMaxPayload is 24 bytes below the image limit that bounds the Writer, so a payload can fit
    // the Writer and still be too large to frame.
    if (w.overflow() || w.size() > ProgrammeSessionCodec::kMaxPayload) return ProgrammeSessionCodec::kEncodeTooLarge;
    const std::uint32_t version =
        history != nullptr ? ProgrammeSessionCodec::kVersionWithClock : ProgrammeSessionCodec::kVersionWithoutClock;
    if (!frameImage(kSegmentFormat, version, w.bytes(), out)) return ProgrammeSessionCodec::kEncodeTooLarge;
    return ProgrammeSessionCodec::kEncodeOk;
}

}  // namespace

int ProgrammeSessionCodec::encode(const owner::StoppedProgrammeSegment& segment,
                                  std::vector<std::uint8_t>& out) noexcept {
    // The codes passed along are, in order, for a failed allocation, a length error and any other
    // exception, which lets encode stay noexcept.
    return codec::guardCodec([&] { return encodeSegment(segment, out); }, kEncodeAllocation, kEncodeTooLarge,
                             kEncodeOther);
}

int ProgrammeSessionCodec::encodeLive(const ProgrammeIngester& ingester, std::vector<std::uint8_t>& out) noexcept {
    return codec::guardCodec(
        [&]() -> int {
            owner::StoppedProgrammeSegment segment;
            // Works on a compacted clone, so the live ingester is read but not changed.
            segment.ingester = ingester.cloneCompacted_();
            if (segment.ingester == nullptr) return kEncodeAllocation;
            ProgrammeQuery::Options options;
            options.maxIntervals = kQueryMaxIntervals;
            // Encoding uses the query only for its selection checkpoint. The interval limit is the
            // one the decoder applies when it builds its own query.
            segment.query = ProgrammeQuery::make(*segment.ingester, options);
            if (segment.query == nullptr) return kEncodeAllocation;
            segment.compacted = true;
            // livePrefix is stored in the image, while `compacted` is not: the decoder sets that
            // one itself. The journal and clock history keep their defaults, which leads encode to
            // version 3.
            segment.livePrefix = true;
            return encode(segment, out);
        },
        kEncodeAllocation, kEncodeTooLarge, kEncodeOther);
}

}  // namespace kirvo
