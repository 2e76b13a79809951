// ClockHistory: the three radar projections (retained rows, source rows, edited stream).

#include "clock/ClockHistory.h"
#include "clock/RadarGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kirvo::owner {

namespace {

// Minus infinity is the neutral start for std::max: the first real loudness replaces it, and a
// cell whose rows had no value keeps it.
constexpr double kNoValue = -std::numeric_limits<double>::infinity();

// Radar value of a measured row: loudness as a separate multiply and add, rounded to single
// precision; no value without full support or power.
double measuredValue(const ClockRow& row, bool shortTerm) noexcept {
    const double power = shortTerm ? row.sPower : row.mPower;
    const bool support = shortTerm ? row.sFullSupport : row.mFullSupport;
    // The negated comparison also turns a NaN power into no value.
    if (!support || !(power > 1e-15)) return kNoValue;
    // A power of 0.01 gives 10 × −2 − 0.691 = −20.691.
    return static_cast<double>(static_cast<float>(10.0 * std::log10(power) - 0.691));
}

template <class Cells>
void prepareCells(Cells& cells, const RadarGeometry& geometry) {
    for (auto& cell : cells) cell = {};
    geometry.forEachExpected([&](std::uint32_t index, std::uint32_t expected) { cells[index].expected = expected; });
}

// A row without a value still counts as observed, so observed tells how many rows reached the
// cell, not how many had a loudness. std::max keeps its first argument when the second is NaN, so
// the cell value is never spoiled.
template <class Cell>
void addObserved(Cell& cell, double value) noexcept {
    cell.value = std::max(cell.value, value);
    cell.observed += 1;
}

} // namespace

// Keys rows either by sequence or by display counter and walks them from the newest back, keeping
// the loudest value per cell. A false return leaves radar untouched, because the result is built
// in a local and copied at the end.
bool ClockHistory::projectRadar_(double windowSeconds, bool shortTerm, std::uint64_t clockEpoch,
                                 std::uint64_t afterCounter, bool byDisplayCounter, Radar& radar) const {
    const auto group = RadarGeometry::groupForWindow(windowSeconds);
    if (!group) return false;
    std::uint64_t current = 0;
    if (!currentClockEpoch(current) || current != clockEpoch) return false;
    // With no row drained in this epoch there is no newest sequence to measure from.
    if (!hasLastDrained_ || lastDrained_.epoch != clockEpoch) return false;

    std::uint64_t newest = lastDrained_.sequence;
    if (byDisplayCounter) {
        if (rowCount_ == 0 || !row(rowCount_ - 1).attested) return false;
        newest = row(rowCount_ - 1).displayCounter;
    }
    // Guards the unsigned subtraction below against wrapping. Equality is allowed and gives a
    // radar over zero rows.
    if (newest < afterCounter) return false;

    const RadarGeometry geometry(newest - afterCounter, *group);
    Radar out;
    prepareCells(out.cells, geometry);
    out.clockEpoch = clockEpoch;
    out.afterCounter = afterCounter;
    out.total = geometry.total();
    out.group = geometry.group();
    out.writeIndex = geometry.writeIndex();
    out.partial = geometry.partial();

    for (std::uint32_t i = rowCount_; i-- > 0;) {
        const Row& r = row(i);
        const std::uint64_t key = byDisplayCounter ? r.displayCounter : r.sequence;
        // Rows are stored oldest to newest, so the first one outside the epoch or at the start key
        // ends the scan. The start key itself is excluded: with afterCounter 400, key 401 is
        // position 1.
        if (r.epoch != clockEpoch || key <= afterCounter) break;
        const std::uint64_t position = key - afterCounter;
        if (geometry.olderThanKept(position)) break;
        // Tested after the age check, so only an unattested row inside the kept span rejects the
        // radar.
        if (byDisplayCounter && !r.attested) return false;
        const auto cell = geometry.cellOf(position);
        if (!cell) continue;  // ahead of the newest key
        const double power = shortTerm ? r.sPower : r.mPower;
        double value = kNoValue;
        // The two keys differ in what counts as a value. Display-counter rows need full support
        // and a power above 1e-15, while sequence rows need only a positive power: 1e-16 gives
        // −160.691 there and no value here. Neither result is rounded to single precision, unlike
        // measuredValue.
        if (byDisplayCounter) {
            if ((shortTerm ? r.sFullSupport : r.mFullSupport) && power > 1e-15)
                value = 10.0 * std::log10(power) - 0.691;
        } else if (power > 0.0) {
            value = 10.0 * std::log10(power) - 0.691;
        }
        addObserved(out.cells[*cell], value);
    }
    radar = out;
    return true;
}

// Measures all rows against one frontier read at the start. Returns 0 on success, 1 for an
// unsupported window, 3 for another epoch, 4 for missing or inconsistent source data, 5 while the
// writer is busy and 7 when afterCounter lies beyond the frontier. Only 0 writes radar.
std::int32_t ClockHistory::sourceRadar(double windowSeconds, bool shortTerm, std::uint64_t clockEpoch,
                                       std::uint64_t afterCounter, StreamRadar& radar) const {
    const auto group = RadarGeometry::groupForWindow(windowSeconds);
    if (!group) return 1;
    RawFrontier frontier;
    switch (rawFrontier(clockEpoch, frontier)) {
    case kFrontierOk: break;
    case kFrontierEpochMismatch: return 3;
    case kFrontierBusy: return 5;
    default: return 4;
    }
    if (frontier.sequence == 0 || frontier.sequence < frontier.displayCounter || frontier.captureEnd <= 0) return 4;
    if (frontier.displayCounter < afterCounter) return 7;

    const RadarGeometry geometry(frontier.displayCounter - afterCounter, *group);
    StreamRadar out;
    prepareCells(out.cells, geometry);
    out.epoch = frontier.epoch;
    out.sourceSequence = frontier.sequence;
    out.sourceDisplayCounter = frontier.displayCounter;
    out.sourceCaptureEnd = frontier.captureEnd;
    out.total = geometry.total();
    // Zero means no start point here, whereas editedStreamRadar takes a pointer and accepts zero
    // as a given counter.
    out.hasAfterCounter = afterCounter != 0;
    out.afterCounter = afterCounter;
    out.group = geometry.group();
    out.writeIndex = geometry.writeIndex();
    out.partial = geometry.partial();

    for (std::uint32_t i = rowCount_; i-- > 0;) {
        const Row& r = row(i);
        if (r.epoch != frontier.epoch || r.displayCounter <= afterCounter) break;
        const std::uint64_t position = r.displayCounter - afterCounter;
        if (geometry.olderThanKept(position)) break;
        // Rows newer than the frontier are skipped before the consistency checks, so they cannot
        // fail a radar that does not include them.
        if (r.displayCounter > frontier.displayCounter) continue;
        // The stable mark matters only for timeline-bound rows. A sequence or capture end past the
        // frontier contradicts a display counter within it.
        if (!r.attested || (r.timelineBound && !r.stable) || r.sequence < r.displayCounter ||
            r.sequence > frontier.sequence || r.captureEnd > frontier.captureEnd)
            return 4;
        if (const auto cell = geometry.cellOf(position)) addObserved(out.cells[*cell], measuredValue(r, shortTerm));
    }
    radar = out;
    return 0;
}

// Lays the edited history's filled cells first and the live rows recorded after the edit behind
// them, as one run of positions. With afterCounter given, the edited cells are left out and
// positions start after that counter. Besides the sourceRadar codes, 2 means an unusable edit, 6 a
// start before the edit and 8 a total that would overflow.
std::int32_t ClockHistory::editedStreamRadar(const ReplayedHistory& edited, double windowSeconds, bool shortTerm,
                                             StreamRadar& radar, const std::uint64_t* afterCounter) const {
    const auto group = RadarGeometry::groupForWindow(windowSeconds);
    if (!group) return 1;

    const bool cut = edited.cropActive && edited.lastRowTimelineBound && std::isfinite(edited.placedSeconds) &&
                     edited.placedSeconds >= 0.0;
    // A cleared history has no crop: the full range is selected and its base equals its origin.
    const bool cleared = !edited.cropActive && edited.cropFirst == 0 && edited.cropLast == kHistoryCells - 1 &&
                         edited.hasBase && edited.origin.sequence != 0 && edited.base == edited.origin;
    if (!edited.hasOrigin || !(cut || cleared)) return 2;
    if (!edited.fullGrid() || edited.cropFirst > edited.cropLast || edited.cropLast >= kHistoryCells) return 2;
    if (edited.highCell < -1 || edited.highCell > kLastHistoryCell) return 2;
    if (edited.origin.epoch != edited.epoch || edited.origin.displayCounter != edited.displayCounter) return 2;

    RawFrontier frontier;
    switch (rawFrontier(edited.epoch, frontier)) {
    case kFrontierOk: break;
    case kFrontierEpochMismatch: return 3;
    case kFrontierBusy: return 5;
    default: return 4;
    }
    // The frontier must have reached the edit point; this also keeps the live subtraction below
    // from wrapping.
    if (frontier.sequence < edited.origin.sequence || frontier.displayCounter < edited.displayCounter ||
        frontier.captureEnd < edited.origin.captureEnd)
        return 2;

    std::uint64_t baseRows = 0;
    // Only cells with a value in the chosen loudness take a position, so gaps close up. The
    // placing loop further down must use the same test, or its positions would no longer end at
    // baseRows.
    for (std::int64_t c = edited.cropFirst; c <= edited.highCell; ++c) {
        const HistoryCell& cell = edited.cells[static_cast<std::size_t>(c)];
        if ((shortTerm ? cell.shortTerm : cell.momentary) <= kClockPresentDb) continue;
        if (cell.kind != kHistoryObserved && cell.kind != kHistoryInterpolated) return 2;
        ++baseRows;
    }

    const std::uint64_t editCounter = edited.displayCounter;
    const std::uint64_t live = frontier.displayCounter - editCounter;
    std::uint64_t total = 0;
    if (afterCounter) {
        if (*afterCounter < editCounter) return 6;
        if (*afterCounter > frontier.displayCounter) return 7;
        total = frontier.displayCounter - *afterCounter;
    } else {
        if (baseRows > std::numeric_limits<std::uint64_t>::max() - live) return 8;
        // With 300 base rows, an edit at counter 1000 and a frontier at 1200, live is 200 and
        // total 500.
        total = baseRows + live;
    }

    const RadarGeometry geometry(total, *group);
    StreamRadar out;
    prepareCells(out.cells, geometry);
    out.epoch = frontier.epoch;
    out.sourceSequence = frontier.sequence;
    out.sourceDisplayCounter = frontier.displayCounter;
    out.sourceCaptureEnd = frontier.captureEnd;
    out.editedEpoch = edited.epoch;
    out.total = total;
    out.baseHistoryRows = baseRows;
    out.editDisplayCounter = editCounter;
    out.hasAfterCounter = afterCounter != nullptr;
    out.afterCounter = afterCounter ? *afterCounter : 0;
    out.group = geometry.group();
    out.writeIndex = geometry.writeIndex();
    out.partial = geometry.partial();

    if (!afterCounter) {
        std::uint64_t position = 0;
        for (std::int64_t c = edited.cropFirst; c <= edited.highCell; ++c) {
            const HistoryCell& cell = edited.cells[static_cast<std::size_t>(c)];
            const float value = shortTerm ? cell.shortTerm : cell.momentary;
            if (value <= kClockPresentDb) continue;
            // Advances for every filled cell, even one that gets no radar cell, so the later ones
            // keep their place.
            const auto index = geometry.cellOf(++position);
            if (!index) continue;
            StreamRadarCell& target = out.cells[*index];
            target.value = std::max(target.value, static_cast<double>(value));
            if (cell.kind == kHistoryInterpolated) target.interpolated += 1;
            else target.observed += 1;
        }
    }

    for (std::uint32_t i = rowCount_; i-- > 0;) {
        const Row& r = row(i);
        // Rows of another epoch are passed over rather than ending the scan, unlike in the other
        // two projections.
        if (r.epoch != edited.epoch) continue;
        if (r.displayCounter <= editCounter) break;  // at or before the cut
        if (r.displayCounter > frontier.displayCounter) continue;
        // Live rows continue after the base: with 300 base rows and an edit at 1000, row 1001
        // lands on position 301.
        const std::uint64_t position =
            afterCounter ? r.displayCounter - *afterCounter : r.displayCounter + baseRows - editCounter;
        // Must come before position is used, since the subtraction above wraps for rows older than
        // the start.
        if (afterCounter && r.displayCounter <= *afterCounter) break;
        if (geometry.olderThanKept(position)) break;
        if (!r.attested) return 4;
        // A live row that began before the edit's capture end would overlap audio the edited
        // history already covers.
        if (r.sequence <= edited.origin.sequence || r.captureBegin < edited.origin.captureEnd) return 2;
        if (const auto index = geometry.cellOf(position)) addObserved(out.cells[*index], measuredValue(r, shortTerm));
    }
    radar = out;
    return 0;
}

} // namespace kirvo::owner
