#pragma once
// Wire records of a stored programme segment: rows, loss descriptors, transport spans, ranges and
// the ingester's cursor. Each record is written and read field by field in declaration order;
// readers leave validation of values to the segment decoder (bool bytes are checked by the Reader).

#include "codec/Framing.h"
#include "programme/ProgrammeIngester.h"
#include "programme/ProgrammeTransportTypes.h"
#include "programme/Selection.h"

#include <cstddef>
#include <vector>

namespace kirvo::codec {

/// Wire sizes (fixed figures of the stored layout).
inline constexpr std::size_t kLossDescriptorWire = 160;
inline constexpr std::size_t kHopRowWire = 182;
inline constexpr std::size_t kMappingRowWire = 97;
inline constexpr std::size_t kLossRowWire = 168;
inline constexpr std::size_t kBoundaryRowWire = 71;
inline constexpr std::size_t kTransportSpanWire = 62;
inline constexpr std::size_t kRangeWire = 16;
inline constexpr std::size_t kCursorWire = 248;
/// Smallest wire size a ring row is guarded with before its rows are allocated.
inline constexpr std::size_t kRingRowGuard = 8;

/// The rule a stored pending loss keeps: its dropped range does not run backwards. Encoder and
/// decoder both apply it.
inline bool storablePendingLoss(const LossDescriptor& d) noexcept {
    return d.firstDroppedOrdinal <= d.lastDroppedOrdinal;
}

/// A stored boundary row is a reset or an irregular boundary; no other kind is ever read back.
inline bool storableBoundaryKind(std::uint32_t kind) noexcept {
    return kind == kBoundaryReset || kind == kBoundaryIrregular;
}

/// A stored fault names the consume outcome that faulted the programme (1..6).
inline bool storableRejectedStatus(std::uint32_t status) noexcept { return status >= 1 && status <= 6; }

void putLossDescriptor(Writer& w, const LossDescriptor& d);
void getLossDescriptor(Reader& r, LossDescriptor& d) noexcept;

void putRow(Writer& w, const HopRow& row);
void putRow(Writer& w, const NormalMappingRow& row);
void putRow(Writer& w, const LossSlot& row);
void putRow(Writer& w, const BoundaryRow& row);
void getRow(Reader& r, HopRow& row) noexcept;
void getRow(Reader& r, NormalMappingRow& row) noexcept;
void getRow(Reader& r, LossSlot& row) noexcept;
void getRow(Reader& r, BoundaryRow& row) noexcept;

void putSpan(Writer& w, const ProgrammeTransportSpan& span);
/// Reads one span; its one-byte boundary code is the stored u32's low byte. `storedBoundary`
/// receives the whole stored value for formats that check it.
void getSpan(Reader& r, ProgrammeTransportSpan& span, std::uint32_t& storedBoundary) noexcept;
void getSpan(Reader& r, ProgrammeTransportSpan& span) noexcept;

void putRanges(Writer& w, const std::vector<OrdinalRange>& ranges);
/// u32 count (at most `maximum` and guarded by the bytes left), then the ranges. False on failure.
bool getRanges(Reader& r, std::vector<OrdinalRange>& ranges, std::uint32_t maximum);

void putCursor(Writer& w, const ProgrammeIngester::Cursor& c, const ProgrammeIngester::Counters& k);
void getCursor(Reader& r, ProgrammeIngester::Cursor& c, ProgrammeIngester::Counters& k) noexcept;

}  // namespace kirvo::codec
