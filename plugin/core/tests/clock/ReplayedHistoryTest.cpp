/*
 * Checks how clock rows are replayed onto a grid of 100 ms cells and how edits change that grid.
 * The first tests drive a replayed history directly: append places timeline-bound rows by their
 * seconds, while crop and graphWindow work on the filled range. The later ones go through a clock
 * history, where hops are fed to the sink, drained into rows and tracked. There an edit takes two
 * steps, prepare and then commit, and the raw statistics restart once they have reached the cut.
 */
#include "ClockTestSupport.h"

#include <gtest/gtest.h>

namespace kirvo::owner {
namespace {

using namespace testing;

constexpr double kOrigin = 100.0;

class ReplayedHistoryTest : public ::testing::Test {
protected:
    // Rows of another epoch are refused, so the grid is reset to epoch 1, the one placeAt uses.
    ReplayedHistoryTest() { history.reset(1); }

    // Appends timeline-bound row n (sequence and display counter n) at grid cell `cell`.
    ReplayStatus placeAt(std::uint64_t n, std::int64_t cell, double lufs) {
        // Cell 0 lands exactly on the origin, since the first row placed sets it. Cell 3 lands at
        // 100.35 s, half a cell from either edge, so rounding cannot move the row to a neighbour.
        return history.append(makeTimelineRow(1, n, n, midCell(kOrigin, cell), lufs));
    }

    ReplayedHistory history;
};

TEST_F(ReplayedHistoryTest, ShortGapBetweenPlacedRowsIsInterpolated) {
    ASSERT_EQ(placeAt(1, 0, -30.0), kReplayAppended);
    ASSERT_EQ(placeAt(2, 3, -20.0), kReplayAppended);
    EXPECT_EQ(history.cells[0].kind, kHistoryObserved);
    EXPECT_EQ(history.cells[1].kind, kHistoryInterpolated);
    EXPECT_EQ(history.cells[2].kind, kHistoryInterpolated);
    EXPECT_EQ(history.cells[3].kind, kHistoryObserved);
    // The 10 dB step from −30 to −20 is spread over three cells: −30 + 10/3 = −26.67, then −23.33.
    EXPECT_NEAR(history.cells[1].momentary, -26.6667f, 1e-3);
    EXPECT_NEAR(history.cells[2].momentary, -23.3333f, 1e-3);
    EXPECT_EQ(history.highCell, 3);
    EXPECT_EQ(history.lowCell, 0);

    // A jump of more than 5 cells is left as a gap.
    ASSERT_EQ(placeAt(3, 10, -20.0), kReplayAppended);
    for (int c = 4; c < 10; ++c) EXPECT_EQ(history.cells[c].kind, kHistoryEmpty) << c;
    EXPECT_EQ(history.settleCountdown, 29u);
}

TEST_F(ReplayedHistoryTest, RowBeforeTheOriginShiftsTheGrid) {
    ASSERT_EQ(placeAt(1, 0, -30.0), kReplayAppended);
    ASSERT_EQ(placeAt(2, 1, -29.0), kReplayAppended);
    ASSERT_EQ(history.append(makeTimelineRow(1, 3, 3, kOrigin - 0.2, -28.0)), kReplayAppended);
    // The origin moves back 0.2 s, two cells, so the old cells 0 and 1 become 2 and 3. Cell 1 is
    // left empty: a row that goes back in time is not joined to its neighbours by interpolation.
    EXPECT_EQ(history.originSeconds, kOrigin - 0.2);
    EXPECT_EQ(history.cells[0].momentary, -28.0f);
    EXPECT_EQ(history.cells[1].kind, kHistoryEmpty);
    EXPECT_EQ(history.cells[2].momentary, -30.0f);
    EXPECT_EQ(history.cells[3].momentary, -29.0f);
    EXPECT_EQ(history.lowCell, 0);
    EXPECT_EQ(history.highCell, 3);
}

TEST_F(ReplayedHistoryTest, RowBeforeTheOriginShiftsTheCropWindowWithTheCells) {
    ASSERT_EQ(placeAt(1, 0, -30.0), kReplayAppended);
    ASSERT_EQ(placeAt(2, 1, -29.0), kReplayAppended);
    ASSERT_EQ(history.crop(kOrigin, kOrigin + 0.1), 0);
    ASSERT_TRUE(history.cropActive);
    ASSERT_EQ(history.cropFirst, 0u);
    ASSERT_EQ(history.cropLast, 1u);

    ASSERT_EQ(history.append(makeTimelineRow(1, 3, 3, kOrigin - 0.2, -28.0)), kReplayAppended);
    EXPECT_TRUE(history.cropActive);
    EXPECT_EQ(history.cropFirst, 2u) << "the window follows its cells two places up";
    EXPECT_EQ(history.cropLast, 3u);
    EXPECT_EQ(history.cells[history.cropFirst].momentary, -30.0f);
}

TEST_F(ReplayedHistoryTest, RefusalsLeaveTheHistoryUnchanged) {
    ASSERT_EQ(placeAt(1, 0, -30.0), kReplayAppended);
    // Each refused row differs in one respect from a good second row (epoch 1, sequence 2, counter
    // 2, cell 1): not stable, counter 3, epoch 2, repeated sequence 1. A refusal that changed the
    // history would spoil the checks after it.
    ClockRow unstable = makeTimelineRow(1, 2, 2, midCell(kOrigin, 1));
    unstable.stable = false;
    EXPECT_EQ(history.append(unstable), kReplayUnplaceable);
    EXPECT_EQ(history.append(makeTimelineRow(1, 2, 3, midCell(kOrigin, 1))), kReplayCounterGap);
    EXPECT_EQ(history.append(makeTimelineRow(2, 2, 2, midCell(kOrigin, 1))), kReplayEpoch);
    EXPECT_EQ(history.append(makeTimelineRow(1, 1, 2, midCell(kOrigin, 1))), kReplayInconsistent);
    EXPECT_EQ(history.displayCounter, 1u);
    EXPECT_EQ(history.highCell, 0);
}

TEST_F(ReplayedHistoryTest, CropBeforeTheFirstFilledSecondEmptiesEverything) {
    for (std::uint64_t n = 1; n <= 20; ++n) ASSERT_EQ(placeAt(n, static_cast<std::int64_t>(n - 1), -23.0), 0);
    ASSERT_EQ(history.crop(kOrigin + 1.0, kOrigin + 5.0), 0);
    EXPECT_EQ(history.lowCell, 10);
    EXPECT_EQ(history.highCell, 19);
    // This end falls at cell 5, below the remaining low cell 10. Nothing is left, which still
    // counts as success, and both bounds become −1, the mark of an empty grid.
    EXPECT_EQ(history.crop(0.0, kOrigin + 0.5), 0);
    EXPECT_EQ(history.lowCell, -1);
    EXPECT_EQ(history.highCell, -1);
    EXPECT_EQ(history.cells[5].kind, kHistoryEmpty);
    EXPECT_EQ(history.crop(1.0, 0.0), 1);
}

TEST_F(ReplayedHistoryTest, GraphWindowClipsToTheHistory) {
    for (std::uint64_t n = 1; n <= 20; ++n) ASSERT_EQ(placeAt(n, static_cast<std::int64_t>(n - 1), -23.0), 0);
    GraphWindow window;
    // Unlike crop, graphWindow returns 1 on success. Here 10 means the window ends before the
    // history begins; the 8 further down means a reversed window.
    EXPECT_EQ(history.graphWindow(0.0, kOrigin - 5.0, window), 10);
    ASSERT_EQ(history.graphWindow(0.0, kOrigin + 100.0, window), 1);
    EXPECT_EQ(window.from, kOrigin);
    // The end is the start of the last filled cell, 19 × 0.1 s after the origin, not the 2.0 s
    // where that cell ends.
    EXPECT_NEAR(window.to, kOrigin + 1.9, 1e-6);
    EXPECT_TRUE(window.clippedStart);
    EXPECT_TRUE(window.clippedEnd);
    EXPECT_EQ(history.graphWindow(5.0, 4.0, window), 8);
}

TEST(ClockHistoryReplay, CounterGapStopsReplayUntilTheNextEpoch) {
    auto history = makeHistory(64);
    feed(*history, 1, 1, 5);
    drainAll(*history);
    // The hops that feed makes are given no display counter, so it cannot produce this gap; the
    // row goes straight to trackRow_, with 7 where 6 was due.
    history->trackRow_(makeRow(1, 7, 7));  // a row whose display counter skips one
    EXPECT_EQ(history->replayStatus(), kReplayCounterGap);
    StatisticsSnapshot snapshot;
    EXPECT_EQ(history->historyStatistics(1, snapshot), kReplayCounterGap);
    feed(*history, 1, 6, 8);
    drainAll(*history);
    EXPECT_EQ(history->historyStatistics(1, snapshot), kReplayCounterGap) << "ignored for the rest of the epoch";
    EXPECT_EQ(history->tracked()->displayCounter, 5u);

    // A new epoch lifts the stop, and its display counter starts again at 1.
    feed(*history, 2, 1, 3);
    drainAll(*history);
    EXPECT_EQ(history->replayStatus(), kReplayAppended);
    EXPECT_EQ(history->historyStatistics(2, snapshot), 0);
    EXPECT_EQ(snapshot.mappedDisplayCounter, 3u);
}

TEST(ClockHistoryReplay, ClearWithoutAnEditDoesNothing) {
    auto history = makeHistory(64);
    feed(*history, 1, 1, 5);
    drainAll(*history);
    ClockHistory::PreparedEdit edit;
    // Result 0 means there was nothing to clear, so no grid is prepared; 1 in the tests below
    // means an edit was prepared.
    EXPECT_EQ(history->prepareHistoryEdit(0, 0, edit, true, false, false), 0);
    EXPECT_EQ(edit.tracked, nullptr);
    EXPECT_EQ(history->prepareHistoryEdit(0, 0, edit, false, false, false), 3) << "a cut needs a timeline";
}

// A history whose hops 1..`hops` of epoch 1 were recorded on the host timeline, one per cell.
std::unique_ptr<ClockHistory> placedHistory(std::uint64_t hops) {
    auto history = makeHistory(256);
    history->setNextHopFlags(true, true);
    for (std::uint64_t n = 1; n <= hops; ++n) {
        // Pending coordinates have to be set before the hop they belong to is fed, so that each
        // hop gets its own seconds.
        history->setPendingCoordinates({true, 0, 4800, true, true, midCell(kOrigin, static_cast<std::int64_t>(n - 1))});
        feed(*history, 1, n, n);
    }
    drainAll(*history);
    return history;
}

TEST(ClockHistoryReplay, RowsAfterACommittedCutContinueBehindTheBase) {
    auto history = placedHistory(20);
    ClockHistory::PreparedEdit edit;
    ASSERT_EQ(history->prepareHistoryEdit(kOrigin + 0.5, kOrigin + 1.0, edit, false, false, false), 1);
    history->commitHistoryEdit_(edit, 7);
    std::uint64_t revision = 0;
    const ReplayedHistory* edited = history->editedBase(1, revision);
    ASSERT_NE(edited, nullptr);
    EXPECT_EQ(revision, 7u);
    EXPECT_EQ(edited->lowCell, 5);
    EXPECT_EQ(edited->highCell, 10);
    EXPECT_TRUE(history->hasRawCoordinates() == false) << "the accumulator stood at the cut and restarted";
    EXPECT_EQ(history->rawStatistics()->baseSequence, 20u);

    history->setNextHopFlags(false, true);
    // The kept cells live on in the edited base, while the tracked grid starts again behind
    // sequence 20: hop 21 goes to cell 0 and hop 23 to cell 2.
    feed(*history, 1, 21, 23);
    drainAll(*history);
    EXPECT_EQ(history->replayStatus(), kReplayAppended);
    const ReplayedHistory* tracked = history->tracked();
    EXPECT_EQ(tracked->lastCell, 2);  // sequence 23 − base 20 − 1
    EXPECT_EQ(tracked->cells[0].kind, kHistoryObserved);
}

// Grids made ahead (and used before) take the copies an edit and a clone make: what they then hold
// is what a new copy would hold.
TEST(ClockHistoryReplay, CopiesIntoReservedGridsAreTheCopiesMadeWithoutThem) {
    const auto same = [](const ReplayedHistory& a, const ReplayedHistory& b) {
        return a.cells == b.cells && a.originSeconds == b.originSeconds && a.placedSeconds == b.placedSeconds &&
               a.lastCell == b.lastCell && a.lowCell == b.lowCell && a.highCell == b.highCell &&
               a.lastPlacedCell == b.lastPlacedCell && a.epoch == b.epoch && a.displayCounter == b.displayCounter &&
               a.sequence == b.sequence && a.captureEnd == b.captureEnd && a.cropActive == b.cropActive &&
               a.cropFirst == b.cropFirst && a.cropLast == b.cropLast && a.hasOrigin == b.hasOrigin &&
               a.origin == b.origin && a.hasBase == b.hasBase && a.base == b.base;
    };
    const auto usedReserve = [](std::size_t grids) {
        ClockHistory::GridReserve reserve = ClockHistory::GridReserve::make(grids);
        // The grids are dirtied on purpose: a copy that left one of these fields as it was would
        // show up in the comparison.
        for (auto& grid : reserve.grids) {
            grid->reset(9);
            grid->cells[3].kind = kHistoryObserved;
            grid->cropActive = true;
            grid->lowCell = 99;
        }
        return reserve;
    };
    auto history = placedHistory(20);
    ClockHistory::PreparedEdit plain;
    ASSERT_EQ(history->prepareHistoryEdit(kOrigin + 0.5, kOrigin + 1.0, plain, false, false, false), 1);
    ClockHistory::GridReserve two = usedReserve(2);
    ClockHistory::PreparedEdit reserved;
    // Preparing leaves the history as it was, so the same edit can be prepared a second time for
    // comparison. This one uses up both reserved grids.
    ASSERT_EQ(history->prepareHistoryEdit(kOrigin + 0.5, kOrigin + 1.0, reserved, false, false, false, &two), 1);
    EXPECT_TRUE(two.grids.empty());
    EXPECT_TRUE(same(*reserved.tracked, *plain.tracked));
    EXPECT_TRUE(same(*reserved.edited, *plain.edited));
    history->commitHistoryEdit_(reserved, 7);

    ClockHistory::GridReserve one = usedReserve(1);
    const auto clone = history->cloneRetained_(&one);
    EXPECT_TRUE(one.grids.empty());
    ASSERT_TRUE(clone->tracked() && clone->edited());
    EXPECT_TRUE(same(*clone->tracked(), *history->tracked()));
    EXPECT_TRUE(same(*clone->edited(), *history->edited()));
}

// The cut lies beyond the statistics the accumulator has taken: its restart waits for that record.
TEST(ClockHistoryReplay, AccumulatorRestartWaitsForTheRecordAtTheCut) {
    auto history = placedHistory(20);
    // Hop 21 is published but not recorded (an unstable timeline hop), and its statistics record
    // still waits in the queue: the frontier, and so the cut, stand at 21.
    history->setNextHopFlags(true, false);
    // No drain may follow here: it would bring the accumulator to 21, and the restart would no
    // longer have to wait.
    feed(*history, 1, 21, 21);

    ClockHistory::PreparedEdit edit;
    ASSERT_EQ(history->prepareHistoryEdit(kOrigin + 0.5, kOrigin + 1.0, edit, false, false, false), 1);
    history->commitHistoryEdit_(edit, 3);
    EXPECT_TRUE(history->hasRawCoordinates()) << "the accumulator stands at 20, the cut at 21";
    StatisticsSnapshot snapshot;
    ASSERT_EQ(history->historyStatistics(1, snapshot), kStatisticsOk);
    EXPECT_EQ(snapshot.rawStatus, kStatisticsIncomplete);

    // Taking record 21 brings the accumulator to the cut, where it drops its coordinates and
    // starts again with base 21. Hop 21 lies before the new start, so the count is 0.
    drainAll(*history);
    EXPECT_FALSE(history->hasRawCoordinates());
    EXPECT_EQ(history->rawStatistics()->baseSequence, 21u);
    ASSERT_EQ(history->historyStatistics(1, snapshot), kStatisticsOk);
    EXPECT_EQ(snapshot.rawStatus, kStatisticsOk);
    EXPECT_EQ(snapshot.raw.measurementCounter, 0u) << "measured from the cut";
}

} // namespace
} // namespace kirvo::owner
