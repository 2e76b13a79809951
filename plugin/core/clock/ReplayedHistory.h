#pragma once

#include "clock/ClockTypes.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kirvo::owner {

/// 24 hours of 100 ms cells onto which clock rows are replayed: by host timeline position when a
/// row is timeline-bound (short gaps interpolated), otherwise by its sequence.
///
/// Construction allocates the full grid (throws std::bad_alloc like any container). Copying copies
/// the cells and every field. All operations report by status; none of them allocates.
struct ReplayedHistory {
    std::vector<HistoryCell> cells = std::vector<HistoryCell>(kHistoryCells);
    double originSeconds = -1.0;   ///< timeline seconds of cell 0, −1 when unset
    double placedSeconds = -1.0;   ///< originSeconds while rows arrive timeline-bound, else −1
    std::int32_t lastCell = -1;
    std::int32_t lowCell = -1;
    std::int32_t highCell = -1;
    std::int32_t lastPlacedCell = -1;
    std::uint32_t settleCountdown = 0;  ///< rows (0..30) during which interpolation keeps cells
    float lastMomentaryDb = kClockFloorDb;
    float lastShortTermDb = kClockFloorDb;
    float lastTruePeakDb = kClockFloorDb;
    bool lastTruePeakValid = false;
    std::uint64_t epoch = 0;
    std::uint64_t displayCounter = 0;
    std::uint64_t sequence = 0;
    std::int64_t captureEnd = 0;
    bool lastRowTimelineBound = false;
    bool cropActive = false;
    std::uint32_t cropFirst = 0;
    std::uint32_t cropLast = kHistoryCells - 1;
    bool hasOrigin = false;
    RawFrontier origin{};  ///< coordinates an edit was cut at; cleared by the next appended row
    bool hasBase = false;
    RawFrontier base{};    ///< where live appending resumed after an edit

    /// A history whose grid storage is allocated but holds no cells yet (`fullGrid()` false, every
    /// field as in a new history): what a history that is reset or assigned before its first read
    /// is made as, so that making it touches none of the grid's pages. Throws std::bad_alloc.
    static std::unique_ptr<ReplayedHistory> makeUnfilled();

    /// Empties every cell and resets every field to a new history of `newEpoch` (storage reused;
    /// an unfilled grid gets its 864,000 empty cells).
    void reset(std::uint64_t newEpoch) noexcept;

    /// Copies `other` into this history without allocating; `other`'s grid must be full and this
    /// one full or unfilled.
    void assignFrom(const ReplayedHistory& other) noexcept;

    /// True when the grid holds exactly 864,000 cells.
    bool fullGrid() const noexcept { return cells.size() == kHistoryCells; }
    /// True when the grid holds, or has storage for, 864,000 cells (full or unfilled).
    bool gridAllocated() const noexcept { return cells.capacity() >= kHistoryCells; }

    /// Appends one row; answers a ReplayStatus and changes nothing on a refusal.
    ReplayStatus append(const ClockRow& row) noexcept;

    /// Cuts the cells down to a window of timeline seconds: 0 cropped, 1 bad window, 2 grid size,
    /// 3 not timeline-bound or no valid placedSeconds.
    std::int32_t crop(double from, double to) noexcept;

    /// Binds a frontier as the cut's origin; false (unchanged) when it does not fit this history.
    bool bindSourceCut(const RawFrontier& frontier) noexcept;

    /// Resumes appending behind a cut: base = origin; false when the history is no bound cut.
    bool beginAppend() noexcept;

    /// Part of [from, to] (timeline seconds) this history can show: 1 window set, 3 no timeline
    /// position, 8 bad window, 10 the window misses the history. `window` is written only on 1.
    std::int32_t graphWindow(double from, double to, GraphWindow& window) const noexcept;

    /// An empty cell (kind 0).
    static bool emptyCell(const HistoryCell& cell) noexcept { return cell.kind == kHistoryEmpty; }

private:
    void noteWritten_(std::int32_t cell) noexcept;
    void shiftUp_(double shift) noexcept;
};

} // namespace kirvo::owner
