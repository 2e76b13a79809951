#pragma once
// The clock-history section of a stored programme segment: its plain stored values, the checks
// both directions apply to them, and their bytes in every layout from format version 4 on.
// The encoder always writes the newest layout; the decoder reads the layout of the image's version
// and fills the documented defaults of the groups that version lacks.

#include "clock/ClockHistory.h"
#include "codec/Framing.h"
#include "programme/CapacityOptions.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kirvo::codec {

/// Segment format versions that shaped the clock section.
inline constexpr std::uint32_t kClockSectionFirstVersion = 4;  // header and rows
inline constexpr std::uint32_t kClockEpochVersion = 5;         // section epoch, display counter, row flags
inline constexpr std::uint32_t kClockRawSpanVersion = 6;       // row raw span and timeline position
inline constexpr std::uint32_t kClockHistoriesVersion = 7;     // frontier, tracked and edited histories
inline constexpr std::uint32_t kClockTruePeakVersion = 8;      // per-row and per-cell true peak
inline constexpr std::uint32_t kClockRawStatisticsVersion = 9; // run flags, raw statistics
inline constexpr std::uint32_t kClockPlainRmsVersion = 10;     // per-row plain RMS, plain RMS reading
inline constexpr std::uint32_t kClockRunCellsVersion = 11;     // histories stored as runs of cells
inline constexpr std::uint32_t kClockClearedBaseVersion = 12;  // edited history may be a cleared base
inline constexpr std::uint32_t kClockEvidenceVersion = 13;     // coordinate evidence
inline constexpr std::uint32_t kClockNewestVersion = 14;

/// Wire sizes (fixed figures of the stored layout).
inline constexpr std::size_t kClockRowWireV4 = 63;
inline constexpr std::size_t kClockRowWireV5 = 74;
inline constexpr std::size_t kClockRowWireV6 = 97;
inline constexpr std::size_t kFullCellWire = 9;     // f32, f32, u8
inline constexpr std::size_t kRunCellWire = 14;     // f32, f32, u8, bool, f32
inline constexpr std::size_t kRunHeaderWire = 8;    // u32 skip, u32 run length
inline constexpr std::size_t kTruePeakCellWire = 5; // bool, f32
inline constexpr std::size_t kBinWire = 12;         // u32 count, f64 power sum
inline constexpr std::size_t kRowTruePeakWire = 9;  // f64 tpMax, bool hasTp
inline constexpr std::size_t kRowRunWire = 2;       // bool hasRun, bool running
inline constexpr std::size_t kRowRmsWire = 5;       // f32 rmsDb, bool hasRms
/// One clock row per hop: a section holds at most a full hop ring's worth.
inline constexpr std::uint64_t kMaxClockRows = kMaxHopRows;

/// What the section's checks need from the rest of the segment.
struct ClockSectionContext {
    std::uint32_t version = kClockNewestVersion;
    double sampleRate = 0.0;             ///< envelope
    std::uint32_t channels = 0;          ///< envelope
    std::uint64_t hopCapacity = 0;       ///< the ingester's configured hop rows
    std::uint64_t maxPayloadBytes = 0;   ///< B, the segment's byte budget
    std::uint64_t ringBytes = 0;         ///< R, the budget charge of the four rings' retained rows
    std::uint64_t selectionRevision = 0; ///< revision of the segment's selection checkpoint
};

/// Hop size in samples: round(sampleRate / 10), half away from zero; 0 for a rate outside
/// 8,000..192,000 Hz.
std::int64_t clockHopSize(double sampleRate) noexcept;

/// The plain stored values of a clock history (everything but the rows and the large blocks).
struct ClockSectionValues {
    // A. header
    std::int64_t droppedClockHops = 0;
    std::int64_t evictedRows = 0;
    bool hasEpoch = false;
    std::uint64_t epoch = 0;
    // C. frontier (fields zero unless the status is 0)
    std::uint8_t frontierStatus = owner::kFrontierNone;
    owner::RawFrontier frontier{};
    // D, E. replayed histories
    std::int32_t replayStatus = owner::kReplayGridSize;
    std::uint64_t editBase = 0;
    // I. raw statistics (stored only together with an accumulator)
    std::int64_t droppedStatisticsHops = 0;
    bool statisticsDropSeen = false;
    std::uint64_t statisticsDropEpoch = 0;
    bool hasRawCoordinates = false;
    std::uint64_t rawEpoch = 0;
    std::uint64_t rawSequence = 0;
    std::int64_t rawCaptureEnd = 0;
    // K. plain RMS reading
    bool plainRmsPresent = false;
    std::int32_t plainRmsStatus = owner::kStatisticsUnattested;
    owner::PlainRmsSnapshot plainRms{};
    // L. coordinate evidence
    owner::CoordinateEvidence evidence{};
};

/// A section as the rules and the writer see it: the values plus read-only views of the rows (oldest
/// first, as up to two contiguous pieces of a ring) and of the large blocks (absent when null).
/// Whoever builds a view guarantees that what it points at outlives it.
struct ClockSectionView : ClockSectionValues {
    std::span<const owner::ClockRow> rowsOldest; ///< the oldest rows
    std::span<const owner::ClockRow> rowsNewest; ///< the rows after them (a ring's wrapped part)
    const owner::ReplayedHistory* tracked = nullptr;
    const owner::ReplayedHistory* edited = nullptr;
    const owner::RawStatisticsAccumulator* accumulator = nullptr;

    std::uint64_t rowCount() const noexcept { return rowsOldest.size() + rowsNewest.size(); }
    const owner::ClockRow& row(std::uint64_t i) const noexcept {
        return i < rowsOldest.size() ? rowsOldest[i] : rowsNewest[i - rowsOldest.size()];
    }
};

/// A section that owns its rows and blocks: what the decoder reads and a new history takes over.
/// Its view always points at its own storage, so the rules can never check stale data.
struct ClockSectionData : ClockSectionValues {
    std::vector<owner::ClockRow> rows; ///< oldest first
    std::unique_ptr<owner::ReplayedHistory> tracked;
    std::unique_ptr<owner::ReplayedHistory> edited;
    std::unique_ptr<owner::RawStatisticsAccumulator> accumulator;

    ClockSectionView view() const noexcept {
        ClockSectionView v;
        static_cast<ClockSectionValues&>(v) = *this;
        v.rowsOldest = rows;
        v.tracked = tracked.get();
        v.edited = edited.get();
        v.accumulator = accumulator.get();
        return v;
    }
};

/// Every rule of the section (rows, frontier, histories, raw statistics, plain RMS, evidence and the
/// byte budget) for the context's version. Used by both directions, so the encoder never writes an
/// image its decoder would refuse.
bool validClockSection(const ClockSectionView& section, const ClockSectionContext& context) noexcept;
inline bool validClockSection(const ClockSectionData& section, const ClockSectionContext& context) noexcept {
    return validClockSection(section.view(), context);
}

/// Appends the section in the newest layout. Call only after validClockSection.
void writeClockSection(Writer& writer, const ClockSectionView& section);
inline void writeClockSection(Writer& writer, const ClockSectionData& section) {
    writeClockSection(writer, section.view());
}

/// Reads the section of the context's version into `out` (a fresh section), guarding every count
/// and charging the budget before each large allocation, then checks it. 0 ok, 3 allocation
/// failure, 6 short, malformed or refused.
int readClockSection(Reader& reader, const ClockSectionContext& context, ClockSectionData& out) noexcept;

/// Cell bytes of one history in the run form (runs of filled cells between skipped empty ones).
void writeHistoryCellRuns(Writer& writer, const owner::ReplayedHistory& history);

} // namespace kirvo::codec
