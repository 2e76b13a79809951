/*
 * Replays clock rows onto a fixed grid of cells and lets that grid be cropped, cut and continued.
 * append() checks a row completely, works out its cell from the timeline or the sequence, fills
 * short gaps by interpolation and then writes the observed cell. Continuing after an edit needs a
 * fixed order: crop(), then bindSourceCut() with the frontier of the cut, then beginAppend(), with
 * no row appended in between, because an appended row drops the bound origin. The placement
 * fields, the low and high cell marks and the last row's values carry the state from one row to
 * the next.
 */
#include "clock/ReplayedHistory.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace kirvo::owner {

namespace {

// The cell width as the grid has always used it: 0.1 rounded to single precision, then widened.
constexpr double kCellSeconds = static_cast<double>(0.1f);
// Wider than the grid on purpose of the index type: a row past the last grid cell is still
// accepted, but its index must fit the 32-bit lastPlacedCell.
constexpr std::int64_t kMaxCellIndex = std::numeric_limits<std::int32_t>::max();
constexpr std::uint32_t kSettleRows = 30;
constexpr std::int64_t kMaxInterpolatedStep = 5;

// A row that is not timeline-bound needs only attestation, since it is placed by sequence; a bound
// row must also have a usable, finite timeline position.
bool placeable(const ClockRow& row) noexcept {
    if (!row.attested) return false;
    if (!row.timelineBound) return true;
    return row.stable && row.hasRawSpan && row.positionKnown && row.timelineSecondsValid &&
           std::isfinite(row.timelineSeconds);
}

float rowLoudness(double power, bool fullSupport) noexcept {
    // Written as a negated comparison so that a NaN power also lands on the floor instead of
    // reaching log10.
    if (!(power > 1e-15) || !fullSupport) return kClockFloorDb;
    return static_cast<float>(10.0 * std::log10(power) - 0.691);
}

struct RowValues {
    float momentary = kClockFloorDb;
    float shortTerm = kClockFloorDb;
    bool truePeakCounts = false;
    bool truePeakValid = false;
    float truePeak = kClockFloorDb;
};

std::int32_t cropIndex(double seconds, double placed) noexcept {
    if (seconds <= placed) return 0;
    // The small addend absorbs rounding, so a time computed as the start of cell n does not fall
    // into cell n - 1. With placed at 10.0, a time of 10.25 gives about 2.5 and so cell 2.
    const double index = std::floor((seconds - placed) / kCellSeconds + 1e-6);
    return index >= kLastHistoryCell ? kLastHistoryCell : static_cast<std::int32_t>(index);
}

} // namespace

std::unique_ptr<ReplayedHistory> ReplayedHistory::makeUnfilled() {
    // Naming cells here replaces its default initialiser, which would otherwise build the full
    // grid at once.
    auto history = std::unique_ptr<ReplayedHistory>(new ReplayedHistory{.cells = {}});
    history->cells.reserve(kHistoryCells);
    return history;
}

void ReplayedHistory::reset(std::uint64_t newEpoch) noexcept {
    std::fill(cells.begin(), cells.end(), HistoryCell{});
    // An unfilled grid gets its cells now, in the storage reserved for them.
    if (cells.size() < kHistoryCells && gridAllocated()) cells.resize(kHistoryCells);
    originSeconds = -1.0;
    placedSeconds = -1.0;
    lastCell = lowCell = highCell = -1;
    lastPlacedCell = -1;
    settleCountdown = 0;
    lastMomentaryDb = lastShortTermDb = lastTruePeakDb = kClockFloorDb;
    lastTruePeakValid = false;
    epoch = newEpoch;
    displayCounter = 0;
    sequence = 0;
    captureEnd = 0;
    lastRowTimelineBound = false;
    cropActive = false;
    cropFirst = 0;
    cropLast = kHistoryCells - 1;
    hasOrigin = false;
    origin = {};
    hasBase = false;
    base = {};
}

// Copies field by field, so a field added to the struct has to be added here and in reset() too,
// or a reused history keeps a stale value.
void ReplayedHistory::assignFrom(const ReplayedHistory& other) noexcept {
    // Within this grid's storage: a full grid is overwritten, an unfilled one filled.
    cells.assign(other.cells.begin(), other.cells.end());
    originSeconds = other.originSeconds;
    placedSeconds = other.placedSeconds;
    lastCell = other.lastCell;
    lowCell = other.lowCell;
    highCell = other.highCell;
    lastPlacedCell = other.lastPlacedCell;
    settleCountdown = other.settleCountdown;
    lastMomentaryDb = other.lastMomentaryDb;
    lastShortTermDb = other.lastShortTermDb;
    lastTruePeakDb = other.lastTruePeakDb;
    lastTruePeakValid = other.lastTruePeakValid;
    epoch = other.epoch;
    displayCounter = other.displayCounter;
    sequence = other.sequence;
    captureEnd = other.captureEnd;
    lastRowTimelineBound = other.lastRowTimelineBound;
    cropActive = other.cropActive;
    cropFirst = other.cropFirst;
    cropLast = other.cropLast;
    hasOrigin = other.hasOrigin;
    origin = other.origin;
    hasBase = other.hasBase;
    base = other.base;
}

void ReplayedHistory::noteWritten_(std::int32_t cell) noexcept {
    lastCell = cell;
    highCell = std::max(highCell, cell);
    lowCell = lowCell < 0 ? cell : std::min(lowCell, cell);
}

// Moves the content towards higher indices to make room for an earlier origin. Cells pushed past
// the end are lost. If the shift spans the whole grid, or no cell is marked as used, the grid is
// emptied instead and the crop is dropped.
void ReplayedHistory::shiftUp_(double shift) noexcept {
    if (shift < static_cast<double>(kHistoryCells) && highCell >= 0) {
        const auto by = static_cast<std::int64_t>(shift);
        std::move_backward(cells.begin(), cells.end() - by, cells.end());
        std::fill(cells.begin(), cells.begin() + by, HistoryCell{});
        // Unset indices stay at -1, and the others stop at the last cell, so they remain valid
        // subscripts.
        auto move = [by](auto& index) {
            if (index < 0) return;
            index = static_cast<std::remove_reference_t<decltype(index)>>(
                std::min<std::int64_t>(static_cast<std::int64_t>(index) + by, kLastHistoryCell));
        };
        move(lastCell);
        move(lowCell);
        move(highCell);
        if (cropActive) {
            cropFirst = static_cast<std::uint32_t>(std::min<std::int64_t>(cropFirst + by, kLastHistoryCell));
            cropLast = static_cast<std::uint32_t>(std::min<std::int64_t>(cropLast + by, kLastHistoryCell));
        }
    } else {
        std::fill(cells.begin(), cells.end(), HistoryCell{});
        lastCell = lowCell = highCell = -1;
        cropActive = false;
    }
}

ReplayStatus ReplayedHistory::append(const ClockRow& row) noexcept {
    if (!fullGrid()) return kReplayGridSize;
    if (row.epoch != epoch) return kReplayEpoch;
    if (!placeable(row)) return kReplayUnplaceable;
    if (row.displayCounter != displayCounter + 1) return kReplayCounterGap;
    // After beginAppend() a row must also lie behind the base, whose sequence can be ahead of the
    // last replayed row.
    if (row.sequence <= sequence || (hasBase && row.sequence <= base.sequence)) return kReplayInconsistent;
    if (row.captureEnd <= captureEnd) return kReplayInconsistent;
    if (hasBase && row.captureBegin < base.captureEnd) return kReplayInconsistent;
    if (row.hasTp && (!std::isfinite(row.tpMax) || row.tpMax < 0.0)) return kReplayInconsistent;

    // Stays 0 for the row that sets the origin and for one before the origin, which becomes the
    // new cell 0. The range test below is the last refusal, so it has to come before the shift and
    // the interpolation, which cannot be undone.
    std::int64_t cell = 0;
    if (row.timelineBound && originSeconds >= 0.0 && row.timelineSeconds >= originSeconds) {
        const double index = std::floor((row.timelineSeconds - originSeconds) / kCellSeconds);
        if (!std::isfinite(index) || index < 0.0 || index > static_cast<double>(kMaxCellIndex))
            return kReplayInconsistent;
        cell = static_cast<std::int64_t>(index);
    }

    RowValues values;
    values.momentary = rowLoudness(row.mPower, row.mFullSupport);
    values.shortTerm = rowLoudness(row.sPower, row.sFullSupport);
    // A true peak is taken over only if no sequence was skipped. When row 9 follows row 7, its
    // cell is written without a valid true peak.
    if (row.hasTp && row.sequence == sequence + 1) {
        values.truePeakCounts = true;
        values.truePeakValid = true;
        values.truePeak = row.tpMax > 1e-12 ? static_cast<float>(20.0 * std::log10(row.tpMax)) : kClockFloorDb;
    }

    std::uint32_t settling = 0;
    if (row.timelineBound) {
        if (originSeconds < 0.0) {
            originSeconds = placedSeconds = row.timelineSeconds;
        } else if (row.timelineSeconds < originSeconds) {
            // Rounded up so that the old cell 0 always moves clear of the new one: a row 0.25 s
            // before the origin gives about 2.5 and shifts the content by 3 cells.
            shiftUp_(std::ceil((originSeconds - row.timelineSeconds) / kCellSeconds));
            originSeconds = placedSeconds = row.timelineSeconds;
        } else {
            placedSeconds = originSeconds;
        }

        // Without a previous placed cell the step counts as 1, which triggers neither
        // interpolation nor settling.
        const std::int64_t step = lastPlacedCell < 0 ? 1 : cell - lastPlacedCell;
        // Steps of 2 to 5 cells are bridged. From cell 10 at -20 to cell 14 at -12 the step is 4,
        // and cells 11, 12 and 13 get -18, -16 and -14.
        if (step >= 2 && step <= kMaxInterpolatedStep && lastMomentaryDb > kClockPresentDb) {
            for (std::int64_t k = 1; k < step; ++k) {
                const std::int64_t at = lastPlacedCell + k;
                if (at > kLastHistoryCell) continue;
                HistoryCell& target = cells[static_cast<std::size_t>(at)];
                // While settling, content already on the grid wins over interpolated values.
                if (settleCountdown != 0 && !emptyCell(target)) continue;
                const float j = static_cast<float>(k) / static_cast<float>(step);
                HistoryCell filled;
                filled.momentary = std::fmaf(j, values.momentary - lastMomentaryDb, lastMomentaryDb);
                filled.shortTerm = std::fmaf(j, values.shortTerm - lastShortTermDb, lastShortTermDb);
                filled.kind = kHistoryInterpolated;
                if (values.truePeakCounts) {
                    filled.truePeakValid = lastTruePeakValid;
                    if (values.truePeak > kClockPresentDb && lastTruePeakDb > kClockPresentDb && lastTruePeakValid)
                        filled.truePeak = std::fmaf(j, values.truePeak - lastTruePeakDb, lastTruePeakDb);
                }
                target = filled;
                noteWritten_(static_cast<std::int32_t>(at));
            }
        }
        // A long jump forward, a move backward or a second row in the same cell starts settling.
        // For 30 rows, this one included, occupied cells are kept and only empty ones are filled.
        if (lastPlacedCell >= 0 && (step > kMaxInterpolatedStep || step < 1)) settleCountdown = kSettleRows;

        // Read before the countdown drops, so the write below still sees this row's own settling
        // state.
        settling = settleCountdown;
        if (settleCountdown > 0) --settleCountdown;
        lastPlacedCell = static_cast<std::int32_t>(cell);
    } else {
        // originSeconds is kept, so a later bound row returns to the same timeline. Clearing
        // lastPlacedCell prevents interpolation across the unbound stretch.
        placedSeconds = -1.0;
        lastPlacedCell = -1;
        settleCountdown = 0;
        const std::uint64_t from = hasBase ? base.sequence : 0;
        // The first row after the base goes to cell 0: with base 1000, sequence 1001 gives 0. The
        // order checks above keep the subtraction from wrapping below zero.
        cell = static_cast<std::int64_t>((row.sequence - from - 1) % kHistoryCells);
    }
    lastMomentaryDb = values.momentary;
    lastShortTermDb = values.shortTerm;
    lastTruePeakDb = values.truePeak;
    lastTruePeakValid = values.truePeakValid;

    // A row placed beyond the 24-hour grid is not written, and the cell indices stay inside it.
    if (cell <= kLastHistoryCell) {
        HistoryCell& target = cells[static_cast<std::size_t>(cell)];
        if (settling == 0 || emptyCell(target))
            target = HistoryCell{values.momentary, values.shortTerm, kHistoryObserved, values.truePeakValid,
                                 values.truePeak};
        // The marks move even if settling kept the old content of the cell.
        noteWritten_(static_cast<std::int32_t>(cell));
    }
    lastRowTimelineBound = row.timelineBound;
    displayCounter = row.displayCounter;
    sequence = row.sequence;
    captureEnd = row.captureEnd;
    // A bound origin describes the history as it was cut, so one more row makes it obsolete.
    hasOrigin = false;
    return kReplayAppended;
}

std::int32_t ReplayedHistory::crop(double from, double to) noexcept {
    if (!std::isfinite(from) || !std::isfinite(to) || from > to) return 1;
    if (!fullGrid()) return 2;
    if (!lastRowTimelineBound || !std::isfinite(placedSeconds) || placedSeconds < 0.0) return 3;
    const std::int32_t first = cropIndex(from, placedSeconds);
    const std::int32_t last = cropIndex(to, placedSeconds);
    std::fill(cells.begin(), cells.begin() + first, HistoryCell{});
    std::fill(cells.begin() + last + 1, cells.end(), HistoryCell{});
    cropActive = true;
    cropFirst = static_cast<std::uint32_t>(first);
    cropLast = static_cast<std::uint32_t>(last);
    // The marks are rebuilt from cells whose momentary value is above or otherwise off the floor.
    // An observed cell at the floor does not count, and both marks stay -1 if there is no other.
    lowCell = highCell = -1;
    for (std::int32_t c = first; c <= last; ++c) {
        if (cells[static_cast<std::size_t>(c)].momentary == kClockFloorDb) continue;
        if (lowCell < 0) lowCell = c;
        highCell = c;
    }
    lastCell = std::clamp(lastCell, first, last);
    return 0;
}

bool ReplayedHistory::bindSourceCut(const RawFrontier& frontier) noexcept {
    if (!fullGrid() || frontier.epoch != epoch || frontier.displayCounter != displayCounter) return false;
    // The frontier may be ahead of the last replayed row but never behind it. At the same
    // sequence, the captureEnd must match exactly.
    if (frontier.sequence == 0 || frontier.sequence < sequence || frontier.captureEnd < captureEnd) return false;
    if (frontier.sequence == sequence && frontier.captureEnd != captureEnd) return false;
    origin = frontier;
    hasOrigin = true;
    return true;
}

bool ReplayedHistory::beginAppend() noexcept {
    // The negated comparison also refuses a NaN placedSeconds.
    if (!cropActive || !lastRowTimelineBound || !(placedSeconds >= 0.0) || !hasOrigin) return false;
    if (origin.epoch != epoch || origin.displayCounter != displayCounter) return false;
    base = origin;
    hasBase = true;
    return true;
}

std::int32_t ReplayedHistory::graphWindow(double from, double to, GraphWindow& window) const noexcept {
    if (!std::isfinite(from) || !std::isfinite(to) || from > to) return 8;
    if (!lastRowTimelineBound || !std::isfinite(placedSeconds) || placedSeconds < 0.0) return 3;
    if (to < placedSeconds) return 10;
    // The end is measured with the cell width the grid is placed and cropped with, so that cropping
    // to this window keeps the newest cell (a plain 0.1 s width would drop it from cell 68 on).
    const double end = std::fma(static_cast<double>(std::max(highCell, 0)), kCellSeconds, placedSeconds);
    // With placedSeconds 10 and highCell 50 the end is about 15, so a request for 12 to 20 yields
    // 12 to 15 with only the second flag set. A request starting after the end leaves a above b
    // and misses the history.
    const double a = std::max(placedSeconds, from);
    const double b = std::min(end, to);
    if (a > b) return 10;
    window = GraphWindow{a, b, placedSeconds > from, end < to};
    return 1;
}

} // namespace kirvo::owner
