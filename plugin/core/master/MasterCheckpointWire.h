#pragma once
// Field-by-field wire forms of the records only a master checkpoint image carries: the loudness
// evidence and the timeline rows. (Its programme rows and transport spans are laid out as in a
// stored programme segment and use that format's record functions.) Each put writes the record's
// fixed wire size; each get reads it through the bounds-checked reader, which fails on a short
// record or a bool byte above 1.

#include "codec/Framing.h"
#include "master/RerovevMasterTimelineRecords.h"
#include "programme/ProgrammeQuery.h"

#include <cstddef>

namespace kirvo::master_wire {

// Wire sizes of the stored layout (fixed figures, independent of the in-memory records).
inline constexpr std::size_t kTimelineRowBytes = 55;
inline constexpr std::size_t kHistogramBytes = 160016;
inline constexpr std::size_t kEvidenceBytes = 322857;

/// One timeline row: 5 × f32, gap, partial, clock (valid, i64 host sample, u32 frame-rate base,
/// pulldown, drop, edit-origin flag, f64 edit origin, f64 sample rate, u8 marks). The clock's
/// pulldown, drop and edit-origin bytes travel as bools (any non-zero byte is written as 1); the
/// marks travel as a whole 8-bit mask.
void put(codec::Writer& w, const RerovevMasterTimelineRecords::Row& row);
void get(codec::Reader& r, RerovevMasterTimelineRecords::Row& row) noexcept;

/// The evidence in its stored order (summary values, counters, distribution, further counters,
/// `multipleEpochs`, dropped and evicted counts, the momentary and short-term histograms, the
/// sums), kEvidenceBytes in all.
void put(codec::Writer& w, const ProgrammeQuery::Evidence& evidence);
void get(codec::Reader& r, ProgrammeQuery::Evidence& evidence) noexcept;

} // namespace kirvo::master_wire
