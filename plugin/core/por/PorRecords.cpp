/*
 * Serialises owner answers into the fixed byte records of the C interface. Fields are placed by
 * the offsets of the C declarations, so the internal row types may be laid out differently. For a
 * row answer, rowCount and rowStride give the space needed, and writeRows then picks the matching
 * row writer and sets the rows end to end. State, summary and header have writers of their own.
 * None of the writers checks the room at the destination; the caller must do that first.
 */
#include "por/PorRecords.h"

#include <bit>
#include <cstddef>
#include <cstring>

namespace kirvo::por {
namespace {

// Values are copied from memory as they are, so a big-endian host would produce records with
// reversed bytes.
static_assert(std::endian::native == std::endian::little, "records are written in host byte order");

// Stores `value` as the declared type of the field, byte-wise (the caller's buffer may be unaligned).
template <typename Field, typename Value>
void put(unsigned char* dst, std::size_t offset, Value value) noexcept {
    // Converting first makes the copied size that of the record's field and not that of the
    // source. A true flag going into a four-byte integer field, for example, is stored as 1 across
    // all four bytes.
    const Field field = static_cast<Field>(value);
    std::memcpy(dst + offset, &field, sizeof field);
}

// Reserved words are written as 0 like any other field.
#define KIRVO_POR_PUT(Rec, field, value) put<decltype(Rec::field)>(dst, offsetof(Rec, field), (value))

// `dst` is the start of the endpoint itself, not of the row around it, so the same code serves
// both endpoints of a loss row.
void writeEndpoint(unsigned char* dst, const LossEndpoint& e) noexcept {
    using R = kirvo_por_loss_endpoint_v1;
    KIRVO_POR_PUT(R, kind, e.kind);
    KIRVO_POR_PUT(R, reserved0, 0);
    KIRVO_POR_PUT(R, epoch, e.epoch);
    KIRVO_POR_PUT(R, hopSequence, e.hopSequence);
    KIRVO_POR_PUT(R, captureBegin, e.captureBegin);
    KIRVO_POR_PUT(R, captureEnd, e.captureEnd);
    KIRVO_POR_PUT(R, programmeBegin, e.programmeBegin);
    KIRVO_POR_PUT(R, programmeEnd, e.programmeEnd);
    KIRVO_POR_PUT(R, channels, e.channels);
    KIRVO_POR_PUT(R, running, e.running);
    KIRVO_POR_PUT(R, isHopBoundary, e.isHopBoundary);
    KIRVO_POR_PUT(R, isResetBoundary, e.isResetBoundary);
    KIRVO_POR_PUT(R, availability, e.availability);
    KIRVO_POR_PUT(R, reserved1, 0);
}

// Writes named fields only. Any padding in the ring layout keeps the zeros that writeState put
// there beforehand.
void writeRing(unsigned char* dst, const RingState& r) noexcept {
    using R = kirvo_por_ring_state_v1;
    KIRVO_POR_PUT(R, capacity, r.capacity);
    KIRVO_POR_PUT(R, retained, r.retained);
    KIRVO_POR_PUT(R, evicted, r.evicted);
    KIRVO_POR_PUT(R, oldestOrdinal, r.oldestOrdinal);
    KIRVO_POR_PUT(R, lastEvictedOrdinal, r.lastEvictedOrdinal);
    KIRVO_POR_PUT(R, hasOldest, r.hasOldest);
    KIRVO_POR_PUT(R, evictedAny, r.evictedAny);
}

// Advances by the record's stride and not by the size of `Row`, which is an internal type. The
// stride must be the size of the record `write` produces, or rows would overlap or leave gaps.
// With hop rows the third one starts at 2 * 192 = 384. An empty vector leaves `dst` untouched.
template <typename Row, typename Writer>
void writeAll(unsigned char* dst, const std::vector<Row>& rows, std::uint32_t stride, Writer write) noexcept {
    for (const Row& row : rows) {
        write(dst, row);
        dst += stride;
    }
}

} // namespace

// Has to agree with the strides in writeRows: the poll function sizes the caller's buffer from
// this value, while writeRows steps by its own constants. A new row kind therefore needs a case
// here, in rowCount and in writeRows.
std::uint32_t rowStride(std::uint32_t kind) noexcept {
    switch (kind) {
    case owner::kKindHopRows:
        return kHopRowBytes;
    case owner::kKindMappingRows:
        return kMappingRowBytes;
    case owner::kKindLossRows:
        return kLossRowBytes;
    case owner::kKindBoundaryRows:
        return kBoundaryRowBytes;
    case owner::kKindSupportRows:
        return kSupportRowBytes;
    default:
        return 0;
    }
}

// The ordinal comes from the retained row, the rest from the hop event inside it.
void writeHopRow(unsigned char* dst, const HopRow& row) noexcept {
    using R = kirvo_por_hop_row_v1;
    const ProgrammeHopEvent& e = row.event;
    KIRVO_POR_PUT(R, ordinal, row.ordinal);
    KIRVO_POR_PUT(R, epoch, e.epoch);
    KIRVO_POR_PUT(R, sequence, e.sequence);
    KIRVO_POR_PUT(R, captureBegin, e.captureBegin);
    KIRVO_POR_PUT(R, captureEnd, e.captureEnd);
    KIRVO_POR_PUT(R, programmeBegin, e.programmeBegin);
    KIRVO_POR_PUT(R, programmeEnd, e.programmeEnd);
    KIRVO_POR_PUT(R, heldSamples, e.heldSamples);
    KIRVO_POR_PUT(R, mSupportBegin, e.mSupportBegin);
    KIRVO_POR_PUT(R, mSupportEnd, e.mSupportEnd);
    KIRVO_POR_PUT(R, sSupportBegin, e.sSupportBegin);
    KIRVO_POR_PUT(R, sSupportEnd, e.sSupportEnd);
    KIRVO_POR_PUT(R, rawPowerDenominator, e.rawPowerDenominator);
    KIRVO_POR_PUT(R, overCount, e.overCount);
    KIRVO_POR_PUT(R, kEnergySum, e.kEnergySum);
    KIRVO_POR_PUT(R, rawPowerSum, e.rawPowerSum);
    KIRVO_POR_PUT(R, tpMax, e.tpMax);
    KIRVO_POR_PUT(R, mEnergyEnd, e.mEnergyEnd);
    KIRVO_POR_PUT(R, sEnergyEnd, e.sEnergyEnd);
    KIRVO_POR_PUT(R, maxMEnergy, e.maxMEnergy);
    KIRVO_POR_PUT(R, maxSEnergy, e.maxSEnergy);
    KIRVO_POR_PUT(R, channels, e.channels);
    KIRVO_POR_PUT(R, activeSamples, e.activeSamples);
    KIRVO_POR_PUT(R, mFullSupport, e.mFullSupport);
    KIRVO_POR_PUT(R, sFullSupport, e.sFullSupport);
    KIRVO_POR_PUT(R, availability, e.availability);
    KIRVO_POR_PUT(R, reserved, 0);
}

// Unlike a hop or boundary row, this row carries its values directly, with no event inside.
void writeMappingRow(unsigned char* dst, const NormalMappingRow& row) noexcept {
    using R = kirvo_por_mapping_row_v1;
    KIRVO_POR_PUT(R, firstOrdinal, row.firstOrdinal);
    KIRVO_POR_PUT(R, lastOrdinal, row.lastOrdinal);
    KIRVO_POR_PUT(R, eventCount, row.eventCount);
    KIRVO_POR_PUT(R, firstHopSequence, row.firstHopSequence);
    KIRVO_POR_PUT(R, lastHopSequence, row.lastHopSequence);
    KIRVO_POR_PUT(R, hopBoundaryCount, row.hopBoundaryCount);
    KIRVO_POR_PUT(R, epoch, row.epoch);
    KIRVO_POR_PUT(R, captureBegin, row.captureBegin);
    KIRVO_POR_PUT(R, captureEnd, row.captureEnd);
    KIRVO_POR_PUT(R, programmeBegin, row.programmeBegin);
    KIRVO_POR_PUT(R, programmeEnd, row.programmeEnd);
    KIRVO_POR_PUT(R, channels, row.channels);
    KIRVO_POR_PUT(R, running, row.running);
    KIRVO_POR_PUT(R, availability, row.availability);
    KIRVO_POR_PUT(R, reserved, 0);
}

// The ordinal is the slot's own; the dropped range, counts and endpoints come from the descriptor
// it holds.
void writeLossRow(unsigned char* dst, const LossSlot& row) noexcept {
    using R = kirvo_por_loss_slot_v1;
    const LossDescriptor& d = row.descriptor;
    KIRVO_POR_PUT(R, ordinal, row.ordinal);
    KIRVO_POR_PUT(R, firstDroppedOrdinal, d.firstDroppedOrdinal);
    KIRVO_POR_PUT(R, lastDroppedOrdinal, d.lastDroppedOrdinal);
    KIRVO_POR_PUT(R, hopDropped, d.hopDropped);
    KIRVO_POR_PUT(R, mappingDropped, d.mappingDropped);
    // Endpoint offsets count from the endpoint's first byte, so the destination is moved to where
    // the nested record begins.
    writeEndpoint(dst + offsetof(R, first), d.firstEndpoint);
    writeEndpoint(dst + offsetof(R, last), d.lastEndpoint);
    KIRVO_POR_PUT(R, spansEpoch, d.spansEpoch);
    KIRVO_POR_PUT(R, containsResetBoundary, d.containsResetBoundary);
    KIRVO_POR_PUT(R, reserved, 0);
}

// Ordinal and kind belong to the row, the remaining values to its mapping event. The reserved
// words between them are written too, because nothing clears the row beforehand and the caller's
// old bytes would otherwise show through.
void writeBoundaryRow(unsigned char* dst, const BoundaryRow& row) noexcept {
    using R = kirvo_por_boundary_row_v1;
    const ProgrammeMappingEvent& e = row.event;
    KIRVO_POR_PUT(R, ordinal, row.ordinal);
    KIRVO_POR_PUT(R, kind, row.kind);
    KIRVO_POR_PUT(R, reserved0, 0);
    KIRVO_POR_PUT(R, epoch, e.epoch);
    KIRVO_POR_PUT(R, channels, e.channels);
    KIRVO_POR_PUT(R, reserved1, 0);
    KIRVO_POR_PUT(R, captureBegin, e.captureBegin);
    KIRVO_POR_PUT(R, captureEnd, e.captureEnd);
    KIRVO_POR_PUT(R, programmeBegin, e.programmeBegin);
    KIRVO_POR_PUT(R, programmeEnd, e.programmeEnd);
    KIRVO_POR_PUT(R, running, e.running);
    KIRVO_POR_PUT(R, isHopBoundary, e.isHopBoundary);
    KIRVO_POR_PUT(R, isResetBoundary, e.isResetBoundary);
    KIRVO_POR_PUT(R, reserved2, 0);
    KIRVO_POR_PUT(R, hopSequence, e.hopSequence);
    KIRVO_POR_PUT(R, availability, e.availability);
    KIRVO_POR_PUT(R, reserved3, 0);
}

// The row's `sequence` goes out under the name hopSequence; the other names match.
void writeSupportRow(unsigned char* dst, const SupportEligibility& row) noexcept {
    using R = kirvo_por_support_row_v1;
    KIRVO_POR_PUT(R, ordinal, row.ordinal);
    KIRVO_POR_PUT(R, epoch, row.epoch);
    KIRVO_POR_PUT(R, hopSequence, row.sequence);
    KIRVO_POR_PUT(R, channels, row.channels);
    KIRVO_POR_PUT(R, reserved0, 0);
    KIRVO_POR_PUT(R, eligibleM, row.eligibleM);
    KIRVO_POR_PUT(R, eligibleS, row.eligibleS);
    KIRVO_POR_PUT(R, mFullSupport, row.mFullSupport);
    KIRVO_POR_PUT(R, sFullSupport, row.sFullSupport);
    KIRVO_POR_PUT(R, inputComplete, row.inputComplete);
    KIRVO_POR_PUT(R, contiguousHops, row.contiguousHops);
    KIRVO_POR_PUT(R, reserved1, 0);
}

void writeState(unsigned char* dst, const IngesterState& s) noexcept {
    using R = kirvo_por_state_v1;
    // Has to come before the fields, which it would otherwise erase. It gives padding and unused
    // bytes a defined value whatever the caller's buffer held.
    std::memset(dst, 0, kStateBytes);
    KIRVO_POR_PUT(R, structSize, kStateBytes);
    KIRVO_POR_PUT(R, version, kRecordVersion);
    KIRVO_POR_PUT(R, revision, s.revision);
    KIRVO_POR_PUT(R, nextSequence, s.nextSequence);
    KIRVO_POR_PUT(R, acceptedSlots, s.acceptedSlots);
    KIRVO_POR_PUT(R, droppedHops, s.droppedHops);
    KIRVO_POR_PUT(R, droppedMappings, s.droppedMappings);
    KIRVO_POR_PUT(R, coalescedMappings, s.coalescedMappings);
    KIRVO_POR_PUT(R, oldestRetainedOrdinal, s.oldestRetainedOrdinal);
    KIRVO_POR_PUT(R, payloadBytes, s.payloadBytes);
    KIRVO_POR_PUT(R, maxPayloadBytes, s.maxPayloadBytes);
    // The macro handles single fields, so the array elements are placed by hand, eight bytes
    // apart: element 3 lands 24 bytes after the start of the array. The loop follows the length of
    // the internal array, so the record's array must have at least as many elements, or the writes
    // would run into the fields behind it.
    for (std::size_t i = 0; i < s.outcomeCounts.size(); ++i)
        put<std::uint64_t>(dst, offsetof(R, outcomeCounts) + i * sizeof(std::uint64_t), s.outcomeCounts[i]);
    KIRVO_POR_PUT(R, retainedProgrammeSeconds, s.retainedProgrammeSeconds);
    KIRVO_POR_PUT(R, hasOldest, s.hasOldest);
    // The four rings share one nested layout and differ only in where it starts within the state
    // record.
    writeRing(dst + offsetof(R, hops), s.hops);
    writeRing(dst + offsetof(R, mappings), s.mappings);
    writeRing(dst + offsetof(R, losses), s.losses);
    writeRing(dst + offsetof(R, boundaries), s.boundaries);
}

void writeSummary(unsigned char* dst, const ProgrammeQuery::Summary& s) noexcept {
    using R = kirvo_por_summary_v1;
    // Clears the whole record first, as in writeState, so bytes that belong to no field read as
    // zero.
    std::memset(dst, 0, kSummaryBytes);
    KIRVO_POR_PUT(R, structSize, kSummaryBytes);
    KIRVO_POR_PUT(R, version, kRecordVersion);
    KIRVO_POR_PUT(R, g10, s.g10);
    KIRVO_POR_PUT(R, g8, s.g8);
    KIRVO_POR_PUT(R, leq, s.leq);
    KIRVO_POR_PUT(R, lra, s.lra);
    KIRVO_POR_PUT(R, lraLow, s.lraLow);
    KIRVO_POR_PUT(R, lraHigh, s.lraHigh);
    KIRVO_POR_PUT(R, mMax, s.mMax);
    KIRVO_POR_PUT(R, sMax, s.sMax);
    KIRVO_POR_PUT(R, tpMaxDb, s.tpMaxDb);
    KIRVO_POR_PUT(R, rms, s.rms);
    KIRVO_POR_PUT(R, seconds, s.seconds);
    KIRVO_POR_PUT(R, measuredHops, s.measuredHops);
    KIRVO_POR_PUT(R, overCount, s.overCount);
    KIRVO_POR_PUT(R, eligibleMHops, s.eligibleMHops);
    KIRVO_POR_PUT(R, eligibleSHops, s.eligibleSHops);
    KIRVO_POR_PUT(R, mWindowsKept, s.mWindowsKept);
    KIRVO_POR_PUT(R, sWindowsKept, s.sWindowsKept);
    KIRVO_POR_PUT(R, mMaxCandidates, s.mMaxCandidates);
    KIRVO_POR_PUT(R, sMaxCandidates, s.sMaxCandidates);
    KIRVO_POR_PUT(R, deletedHops, s.deletedHops);
    KIRVO_POR_PUT(R, incompleteInputHops, s.incompleteInputHops);
    KIRVO_POR_PUT(R, mWindowsBroken, s.mWindowsBroken);
    KIRVO_POR_PUT(R, sWindowsBroken, s.sWindowsBroken);
    KIRVO_POR_PUT(R, mMaxRejected, s.mMaxRejected);
    KIRVO_POR_PUT(R, sMaxRejected, s.sMaxRejected);
    KIRVO_POR_PUT(R, hopsDropped, s.hopsDropped);
    KIRVO_POR_PUT(R, mappingsDropped, s.mappingsDropped);
    KIRVO_POR_PUT(R, hopsEvicted, s.hopsEvicted);
    KIRVO_POR_PUT(R, multipleEpochs, s.multipleEpochs);
}

// The sizes are passed in because they tell what the answer needs, not what has been written: the
// poll function fills the header before it tests the buffers, and passes four zeros for a kind it
// doesn't support. Nothing is cleared here, so when the caller offers more than kHeaderBytes, the
// bytes beyond stay as they were.
void writeHeader(unsigned char* dst, const owner::OwnedResult& a, std::uint64_t rowBytes, std::uint64_t recordBytes,
                 std::uint32_t rowCount, std::uint32_t stride) noexcept {
    using R = kirvo_por_result_header_v1;
    KIRVO_POR_PUT(R, structSize, kHeaderBytes);
    KIRVO_POR_PUT(R, version, kRecordVersion);
    KIRVO_POR_PUT(R, requestId, a.requestId);
    KIRVO_POR_PUT(R, revision, a.revision);
    KIRVO_POR_PUT(R, selectionRevision, a.selectionRevision);
    KIRVO_POR_PUT(R, pageRevision, a.pageRevision);
    KIRVO_POR_PUT(R, faultOrdinal, a.faultOrdinal);
    KIRVO_POR_PUT(R, rowBytes, rowBytes);
    KIRVO_POR_PUT(R, recordBytes, recordBytes);
    KIRVO_POR_PUT(R, cancelSequence, a.cancelSequence);
    KIRVO_POR_PUT(R, type, a.type);
    KIRVO_POR_PUT(R, pageKind, a.pageKind);
    KIRVO_POR_PUT(R, status, a.status);
    KIRVO_POR_PUT(R, kind, a.kind);
    KIRVO_POR_PUT(R, editStatus, a.editStatus);
    KIRVO_POR_PUT(R, pageStatus, a.pageStatus);
    KIRVO_POR_PUT(R, queryStatus, a.queryStatus);
    KIRVO_POR_PUT(R, faulted, a.faulted);
    KIRVO_POR_PUT(R, faultStatus, a.faultStatus);
    // Inside this function `rowCount` is the parameter, which hides the function of that name.
    KIRVO_POR_PUT(R, rowCount, rowCount);
    KIRVO_POR_PUT(R, rowStride, stride);
}

#undef KIRVO_POR_PUT

// Only the vector that belongs to the answer's kind is counted, so contents of the others would be
// ignored. Zero can mean an empty page as well as a kind without rows; the caller needs no row
// buffer in either case.
std::uint64_t rowCount(const owner::OwnedResult& a) noexcept {
    switch (a.kind) {
    case owner::kKindHopRows:
        return a.hops.size();
    case owner::kKindMappingRows:
        return a.mappings.size();
    case owner::kKindLossRows:
        return a.losses.size();
    case owner::kKindBoundaryRows:
        return a.boundaries.size();
    case owner::kKindSupportRows:
        return a.support.size();
    default:
        return 0;
    }
}

// `dst` must have room for rowCount times rowStride bytes. Two loss rows take 2 * 216 = 432 bytes,
// the second starting at 216. The order is that of the vector.
void writeRows(unsigned char* dst, const owner::OwnedResult& a) noexcept {
    switch (a.kind) {
    case owner::kKindHopRows:
        writeAll(dst, a.hops, kHopRowBytes, writeHopRow);
        break;
    case owner::kKindMappingRows:
        writeAll(dst, a.mappings, kMappingRowBytes, writeMappingRow);
        break;
    case owner::kKindLossRows:
        writeAll(dst, a.losses, kLossRowBytes, writeLossRow);
        break;
    case owner::kKindBoundaryRows:
        writeAll(dst, a.boundaries, kBoundaryRowBytes, writeBoundaryRow);
        break;
    case owner::kKindSupportRows:
        writeAll(dst, a.support, kSupportRowBytes, writeSupportRow);
        break;
    // Kinds without rows write nothing, which matches the zero that rowCount and rowStride return
    // for them.
    default:
        break;
    }
}

} // namespace kirvo::por
