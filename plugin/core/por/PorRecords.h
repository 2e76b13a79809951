#pragma once

// Fixed byte layouts of the programme-owner flat interface's records, and their writers.

#include "owner/OwnedResult.h"
#include "por/kirvo_por.h"
#include "programme/IngesterReads.h"
#include "programme/ProgrammeQuery.h"
#include "programme/ProgrammeRows.h"

#include <cstdint>

namespace kirvo::por {

// Record sizes are part of the interface: fixed figures, checked against the C declarations.
inline constexpr std::uint32_t kConfigBytes = 1384;
inline constexpr std::uint32_t kRequestBytes = 80;
inline constexpr std::uint32_t kHeaderBytes = 112;
inline constexpr std::uint32_t kHopRowBytes = 192;
inline constexpr std::uint32_t kMappingRowBytes = 104;
inline constexpr std::uint32_t kLossRowBytes = 216;
inline constexpr std::uint32_t kBoundaryRowBytes = 96;
inline constexpr std::uint32_t kSupportRowBytes = 64;
inline constexpr std::uint32_t kStateBytes = 344;
inline constexpr std::uint32_t kSummaryBytes = 240;
inline constexpr std::uint32_t kRecordVersion = 1;

/// Bytes of one row of answer kind 2..6; 0 for every other kind.
std::uint32_t rowStride(std::uint32_t kind) noexcept;

// Each writer fills exactly its record's fields at `dst` (any alignment); the trailing padding of
// loss and support rows is left as it was. State and summary records are zeroed first.
void writeHopRow(unsigned char* dst, const HopRow& row) noexcept;
void writeMappingRow(unsigned char* dst, const NormalMappingRow& row) noexcept;
void writeLossRow(unsigned char* dst, const LossSlot& row) noexcept;
void writeBoundaryRow(unsigned char* dst, const BoundaryRow& row) noexcept;
void writeSupportRow(unsigned char* dst, const SupportEligibility& row) noexcept;
void writeState(unsigned char* dst, const IngesterState& state) noexcept;
void writeSummary(unsigned char* dst, const ProgrammeQuery::Summary& summary) noexcept;

/// The first 112 bytes at `dst`: the answer's identity and statuses with the given sizes.
void writeHeader(unsigned char* dst, const owner::OwnedResult& answer, std::uint64_t rowBytes,
                 std::uint64_t recordBytes, std::uint32_t rowCount, std::uint32_t rowStride) noexcept;

/// Rows of a row answer (kinds 2..6); 0 for every other kind.
std::uint64_t rowCount(const owner::OwnedResult& answer) noexcept;
/// Writes every row of a row answer, oldest first, `rowStride(kind)` bytes apart.
void writeRows(unsigned char* dst, const owner::OwnedResult& answer) noexcept;

} // namespace kirvo::por
