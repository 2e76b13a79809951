#pragma once

// Plain records of the 100 ms clock history: rows, coordinates, replay cells and the read results.
// ClockHistory re-exports each of them under its own scope (ClockHistory::Row, ::RawFrontier, ...).

#include "clock/ClockHop.h"

#include <array>
#include <cstdint>
#include <limits>

namespace kirvo::owner {

/// Cells of a replayed history: 24 hours of 100 ms.
inline constexpr std::uint32_t kHistoryCells = 864000;
inline constexpr std::int32_t kLastHistoryCell = 863999;
/// Entries of each audio-thread queue (rows and statistics records).
inline constexpr std::uint64_t kClockQueueSlots = 1024;
/// Floor of every clock-history loudness; a value counts as present only above kClockPresentDb.
inline constexpr float kClockFloorDb = -144.0f;
inline constexpr float kClockPresentDb = -143.0f;

/// Byte charges of a clock history (budgeted by the owner and the segment codec; fixed figures of
/// the stored layout, not sizeof).
inline constexpr std::uint64_t kClockHistoryBaseBytes = 246288;
inline constexpr std::uint64_t kClockRowBytes = 144;
inline constexpr std::uint64_t kReplayedHistoryBaseBytes = 200;
inline constexpr std::uint64_t kHistoryCellBytes = 16;
inline constexpr std::uint64_t kRawStatisticsBytes = 256088;
inline constexpr std::uint64_t kReplayedHistoryBytes =
    kReplayedHistoryBaseBytes + kHistoryCellBytes * kHistoryCells; // 13,824,200

/// One retained clock hop: the hop's fields, then what the history adds.
struct ClockRow : ClockHop {
    bool discontinuity = false;        ///< does not directly follow the previously drained hop
    bool attested = false;             ///< recorded by the observer (old stored rows may lack it)
    bool timelineBound = false;        ///< the feeder supplied host clock coordinates
    bool stable = true;                ///< the feeder marked the block as playing
    std::uint64_t displayCounter = 0;  ///< 1 for the first recorded hop of an epoch
    bool hasRawSpan = false;           ///< the feeder's clock coordinates of the block
    std::int64_t rawSampleBegin = 0;
    std::int32_t rawSampleCount = 0;
    bool positionKnown = false;
    bool timelineSecondsValid = false;
    double timelineSeconds = 0.0;
};

/// Coordinates of the newest hop the audio thread saw.
struct RawFrontier {
    std::uint64_t epoch = 0;
    std::uint64_t sequence = 0;
    std::uint64_t displayCounter = 0;
    std::int64_t captureEnd = 0;
    friend bool operator==(const RawFrontier&, const RawFrontier&) = default;
};

/// rawFrontier answers: 0 ok, 1 none yet, 2 writer busy, 3 epoch mismatch.
enum RawFrontierStatus : std::int32_t {
    kFrontierOk = 0,
    kFrontierNone = 1,
    kFrontierBusy = 2,
    kFrontierEpochMismatch = 3,
};

/// What the host transport steps showed about the clock coordinates.
struct CoordinateEvidence {
    bool observed = false;
    bool offsetKnown = false;
    bool broken = false;
    bool drifted = false;
    std::uint64_t stepSequence = 0;     ///< clock epoch of the steps folded in
    std::int64_t nextCaptureBegin = 0;  ///< where the next step must start
    double offsetSeconds = 0.0;         ///< reference seconds minus host timeline seconds
    double offsetTolerance = 0.0;

    /// Well-formed (what a stored evidence must satisfy).
    bool valid() const noexcept;
};

/// The feeder's clock coordinates of the block about to be metered.
struct PendingClockCoordinates {
    bool valid = false;
    std::int64_t samplePosition = 0;
    std::int32_t frameCount = 0;
    bool positionKnown = false;
    bool secondsValid = false;
    double seconds = 0.0;
};

/// The newest plain RMS reading (db -144 when there is none).
struct PlainRmsSnapshot {
    std::uint64_t epoch = 0;
    std::uint64_t sequence = 0;
    std::int64_t captureEnd = 0;
    float db = kClockFloorDb;
    bool valid = false;
};

/// Kind of a history cell.
enum HistoryOrigin : std::uint8_t {
    kHistoryEmpty = 0,
    kHistoryObserved = 1,
    kHistoryInterpolated = 2,
};

/// One 100 ms cell of a replayed history (loudness in LUFS, true peak in dB).
struct HistoryCell {
    float momentary = kClockFloorDb;
    float shortTerm = kClockFloorDb;
    std::uint8_t kind = kHistoryEmpty;
    bool truePeakValid = false;
    float truePeak = kClockFloorDb;
    friend bool operator==(const HistoryCell&, const HistoryCell&) = default;
};

/// Result of appending a row to a replayed history (kept as the tracked history's status).
enum ReplayStatus : std::int32_t {
    kReplayAppended = 0,
    kReplayGridSize = 1,      ///< the grid does not hold 864,000 cells
    kReplayEpoch = 2,         ///< the row's epoch differs
    kReplayUnplaceable = 3,   ///< unattested, unstable, or timeline-bound without coordinates
    kReplayCounterGap = 4,    ///< displayCounter is not the history's + 1
    kReplayInconsistent = 5,  ///< sequence, capture or true peak out of order, or no valid cell
};

/// The part of a requested timeline window (seconds) that a history can show.
struct GraphWindow {
    double from = 0.0;
    double to = 0.0;
    bool clippedStart = false;  ///< the history starts after the requested start
    bool clippedEnd = false;    ///< it ends before the requested end
};

/// Loudness statistics derived from a replayed history (defaults in the initialisers).
struct DerivedStatistics {
    float integrated = kClockFloorDb;
    float lra = 0.0f;
    float mMax = kClockFloorDb;
    float sMax = kClockFloorDb;
    float lraLow = kClockFloorDb;
    float lraHigh = kClockFloorDb;
    float tpMaxDb = kClockFloorDb;
    bool tpMaxValid = false;
    bool truePeakHistoryComplete = true;
    bool integratedValid = false;
    bool lraValid = false;
    bool mMaxValid = false;
    bool sMaxValid = false;
    std::uint32_t integratedAbsoluteCount = 0;
    std::uint32_t integratedGatedCount = 0;
    std::uint32_t lraGatedCount = 0;
    /// Cells by short-term loudness in 0.5 LU steps from -60 to 0 LUFS.
    std::array<std::uint32_t, 121> shortTermDistribution{};
};

/// Raw loudness statistics of the clock stream since the accumulator's base.
struct RawStatisticsResult {
    std::uint64_t epoch = 0;
    std::uint64_t sequence = 0;
    std::int64_t captureEnd = 0;
    std::uint64_t measurementCounter = 0;  ///< sequence - baseSequence
    float integrated = kClockFloorDb;
    float lra = 0.0f;
    float lraLow = 0.0f;
    float lraHigh = 0.0f;
    float mMax = kClockFloorDb;
    float sMax = kClockFloorDb;
    float tpMaxDb = kClockFloorDb;
    bool integratedValid = false;
    bool lraValid = false;
    bool mMaxValid = false;
    bool sMaxValid = false;
    bool tpMaxValid = false;
    bool truePeakHistoryComplete = true;
    std::uint64_t integratedAbsoluteCount = 0;
    std::uint64_t integratedGatedCount = 0;
    std::uint64_t lraGatedCount = 0;
};

/// Statistics status scale (historyStatistics and its raw and plain-RMS parts).
enum StatisticsStatus : std::int32_t {
    kStatisticsOk = 0,
    kStatisticsEmpty = 1,
    kStatisticsStale = 2,
    kStatisticsUnattested = 3,
    kStatisticsIncomplete = 4,
    kStatisticsInvalid = 5,
    kStatisticsAllocationFailed = 6, ///< historyStatistics only: no scratch for the derived part
    kStatisticsBusy = 8,
};

/// Reply word of a non-zero statistics status ("invalid-history" for 5 and anything unknown).
const char* statisticsStatusWord(std::int32_t status) noexcept;

/// One snapshot of the clock statistics; the derived statistics come first (inherited).
struct StatisticsSnapshot : DerivedStatistics {
    // Source coordinates: the frontier read at the start.
    std::uint64_t epoch = 0;
    std::uint64_t sourceSequence = 0;
    std::uint64_t sourceDisplayCounter = 0;
    std::int64_t sourceCaptureEnd = 0;
    // Where the tracked history stands (zero when nothing is recorded yet).
    std::uint64_t mappedEpoch = 0;
    std::uint64_t mappedSequence = 0;
    std::uint64_t mappedDisplayCounter = 0;
    std::int64_t mappedCaptureEnd = 0;
    std::uint64_t editSelectionRevision = 0;
    std::int32_t rawStatus = kStatisticsUnattested;
    RawStatisticsResult raw{};
    std::int32_t plainRmsStatus = kStatisticsUnattested;
    PlainRmsSnapshot plainRms{};
};

inline constexpr std::uint32_t kRadarCells = 600;

struct StreamRadarCell {
    double value = -std::numeric_limits<double>::infinity();
    std::uint32_t expected = 0;
    std::uint32_t observed = 0;
    std::uint32_t interpolated = 0;
};

/// A radar over the clock stream (source rows, or an edited history followed by live rows).
struct StreamRadar {
    std::array<StreamRadarCell, kRadarCells> cells{};
    std::uint64_t epoch = 0;  ///< source coordinates
    std::uint64_t sourceSequence = 0;
    std::uint64_t sourceDisplayCounter = 0;
    std::int64_t sourceCaptureEnd = 0;
    std::uint64_t editedEpoch = 0;         ///< edited radar only
    std::uint64_t total = 0;
    std::uint64_t baseHistoryRows = 0;
    std::uint64_t editDisplayCounter = 0;  ///< edited radar only
    bool hasAfterCounter = false;
    std::uint64_t afterCounter = 0;
    std::uint32_t group = 1;
    std::uint32_t writeIndex = 0;
    std::uint32_t partial = 0;
};

struct RadarCell {
    double value = -std::numeric_limits<double>::infinity();
    std::uint32_t expected = 0;
    std::uint32_t observed = 0;
};

/// A radar over the retained rows.
struct Radar {
    std::array<RadarCell, kRadarCells> cells{};
    std::uint64_t clockEpoch = 0;
    std::uint64_t afterCounter = 0;
    std::uint64_t total = 0;
    std::uint32_t group = 1;
    std::uint32_t writeIndex = 0;
    std::uint32_t partial = 0;
};

} // namespace kirvo::owner
