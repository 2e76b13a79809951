/*
 * Tests the way of a hop from the sink through the queues into retained rows, statistics and the
 * tracked grid. Feeding publishes the frontier at once, while rows and readings appear after a
 * drain, so many checks depend on whether a drain came between. The tests cover overflow,
 * eviction, refused input, the coordinates stored in a row, and clones that must not follow their
 * source.
 */
#include "ClockTestSupport.h"

#include <gtest/gtest.h>

namespace kirvo::owner {
namespace {

using namespace testing;

TEST(ClockHistoryQueue, OverflowBeforeADrainIsCountedAndTheNextRowIsADiscontinuity) {
    auto history = makeHistory(2048);
    // The queues hold 1024 hops between drains, so the 1025th is dropped from both. The rows
    // already queued stay gapless: the newest hop is lost, not the oldest.
    feed(*history, 1, 1, 1025);
    EXPECT_EQ(history->droppedClockHops(), 1u);
    EXPECT_EQ(history->droppedStatisticsHops(), 1u);
    drainAll(*history);
    ASSERT_EQ(history->rowCount(), 1024u);
    EXPECT_FALSE(history->row(0).discontinuity);
    EXPECT_FALSE(history->row(1023).discontinuity);

    feed(*history, 1, 1026, 1026);
    drainAll(*history);
    ASSERT_EQ(history->rowCount(), 1025u);
    // Sequence 1025 is missing in front of this row. Its display counter is still 1026, because
    // the dropped hop was counted too.
    EXPECT_TRUE(history->row(1024).discontinuity);
    EXPECT_EQ(history->row(1024).displayCounter, 1026u);
}

TEST(ClockHistoryQueue, FirstDrainedRowIsADiscontinuityUnlessItIsSequenceOne) {
    struct Case {
        std::uint64_t sequence;
        bool discontinuity;
    };
    // Sequence 1 has nothing before it to miss, while a history that first sees sequence 5 has
    // lost four hops.
    for (const Case c : {Case{1, false}, Case{5, true}}) {
        auto history = makeHistory(8);
        feed(*history, 1, c.sequence, c.sequence);
        drainAll(*history);
        ASSERT_EQ(history->rowCount(), 1u);
        EXPECT_EQ(history->row(0).discontinuity, c.discontinuity) << "sequence " << c.sequence;
        EXPECT_TRUE(history->row(0).attested);
    }
}

TEST(ClockHistoryQueue, FullRetainedRowsEvictTheOldest) {
    auto history = makeHistory(3);
    feed(*history, 1, 1, 4);
    EXPECT_EQ(history->drain(100), 8u);  // four rows and four statistics records
    EXPECT_EQ(history->evictedRows(), 1u);
    ASSERT_EQ(history->rowCount(), 3u);
    // Row 0 is the oldest retained row, not a fixed ring slot: after sequence 1 is evicted, the
    // rows read 2, 3, 4.
    for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(history->row(i).sequence, i + 2);
    EXPECT_EQ(history->drain(0), 0u);
}

TEST(ClockHistoryQueue, UnstableTimelineHopPublishesWithoutARow) {
    auto history = makeHistory(8);
    RawFrontier frontier;
    EXPECT_EQ(history->rawFrontier(1, frontier), kFrontierNone);

    feed(*history, 1, 1, 2);
    // The hop is bound to the timeline but not stable. It moves the frontier to sequence 3, yet
    // adds no row, so the display counter stays at 2.
    history->setNextHopFlags(true, false);
    feed(*history, 1, 3, 3);
    drainAll(*history);
    EXPECT_EQ(history->rowCount(), 2u);
    ASSERT_EQ(history->rawFrontier(1, frontier), kFrontierOk);
    EXPECT_EQ(frontier.sequence, 3u);
    EXPECT_EQ(frontier.displayCounter, 2u);
    EXPECT_EQ(frontier.captureEnd, 3 * kHop);
    // The frontier belongs to epoch 1; asking for another epoch is reported as a mismatch, not as
    // an empty history.
    EXPECT_EQ(history->rawFrontier(2, frontier), kFrontierEpochMismatch);
}

TEST(ClockHistoryQueue, RecordedRowsCarryThePendingCoordinates) {
    auto history = makeHistory(8);
    history->setNextHopFlags(true, true);
    // Coordinates and flags have to be set before the hop is fed, since the hop takes whatever is
    // pending when it passes the sink.
    history->setPendingCoordinates({true, 9600, 480, true, true, 12.5});
    feed(*history, 1, 1, 1);
    drainAll(*history);
    const ClockRow& row = history->row(0);
    EXPECT_TRUE(row.timelineBound && row.stable && row.hasRawSpan && row.positionKnown && row.timelineSecondsValid);
    EXPECT_EQ(row.rawSampleBegin, 9600);
    EXPECT_EQ(row.rawSampleCount, 480);
    EXPECT_EQ(row.timelineSeconds, 12.5);
}

// A feeder that only clears the valid flag must not leave its old position in later rows, nor an
// unbound hop's stable flag: stored segments refuse both.
TEST(ClockHistoryQueue, InvalidCoordinatesLeaveTheEmptyFormInTheRow) {
    auto history = makeHistory(8);
    history->setPendingCoordinates({false, 9600, 480, true, true, 12.5});
    history->setNextHopFlags(false, false);
    feed(*history, 1, 1, 1);
    // The span and position are valid here and only the seconds are not, so the row must keep the
    // first two and store 0.0 in place of 12.5.
    history->setPendingCoordinates({true, 9600, 4800, true, false, 12.5});
    feed(*history, 1, 2, 2);
    drainAll(*history);
    const ClockRow& stale = history->row(0);
    EXPECT_FALSE(stale.hasRawSpan || stale.positionKnown || stale.timelineSecondsValid);
    EXPECT_TRUE(stale.stable) << "an unbound row is always stable";
    EXPECT_EQ(stale.rawSampleBegin, 0);
    EXPECT_EQ(stale.rawSampleCount, 0);
    EXPECT_EQ(stale.timelineSeconds, 0.0);
    const ClockRow& noSeconds = history->row(1);
    EXPECT_TRUE(noSeconds.hasRawSpan && noSeconds.positionKnown);
    EXPECT_FALSE(noSeconds.timelineSecondsValid);
    EXPECT_EQ(noSeconds.timelineSeconds, 0.0);
}

TEST(ClockHistoryQueue, PlainRmsReadingFollowsTheNewestHop) {
    struct Case {
        float rmsDb;
        bool hasRms;
        std::int32_t status;
        bool valid;
    };
    // At -144 dB the read succeeds with a reading marked not valid, while -143.5 dB with status 5
    // gives no reading. A hop without RMS gives status 3, whatever number it carries.
    const Case cases[] = {
        {-20.0f, true, 0, true},
        {-144.0f, true, 0, false},
        {-143.5f, true, 5, false},
        {-20.0f, false, 3, false},
    };
    for (const Case& c : cases) {
        auto history = makeHistory(8);
        PlainRmsSnapshot reading;
        EXPECT_EQ(history->plainRms(1, reading), 1);
        ClockHop hop = makeHop(1, 1);
        hop.rmsDb = c.rmsDb;
        hop.hasRms = c.hasRms;
        ClockHistory::sink(history.get(), hop);
        EXPECT_EQ(history->plainRms(1, reading), 4) << "no reading drained yet";
        drainAll(*history);
        EXPECT_EQ(history->plainRms(1, reading), c.status) << c.rmsDb;
        if (c.status == 0) {
            EXPECT_EQ(reading.db, c.rmsDb);
            EXPECT_EQ(reading.valid, c.valid);
            EXPECT_EQ(reading.captureEnd, kHop);
        }
        // Hop 2 is fed but not drained, so the frontier is ahead of the reading from hop 1. Status
        // 4 then replaces the earlier result in each case, even the good one.
        feed(*history, 1, 2, 2);
        EXPECT_EQ(history->plainRms(1, reading), 4) << "behind the frontier";
    }
}

TEST(ClockHistoryQueue, AccumulatorRefusesANewEpochNotStartingAtOne) {
    RawStatisticsAccumulator accumulator;
    RawStatisticsResult result;
    EXPECT_EQ(accumulator.snapshot(result), 1);
    EXPECT_EQ(accumulator.append(makeHop(1, 1)), 0);
    // A new epoch has to begin at sequence 1. The refusal sticks: the next hop of epoch 2 and the
    // snapshot report 4 as well.
    EXPECT_EQ(accumulator.append(makeHop(2, 2)), 4);
    EXPECT_EQ(accumulator.append(makeHop(2, 3)), 4);
    EXPECT_EQ(accumulator.snapshot(result), 4);
    // Sequence 2 would have continued epoch 1, but the earlier refusal still holds. If epoch 2 had
    // been taken, this hop would be older and return 2, as the epoch 0 hop below does.
    EXPECT_EQ(accumulator.append(makeHop(1, 2)), 4) << "the refused epoch was never taken";
    EXPECT_EQ(accumulator.append(makeHop(0, 1)), 2) << "older epoch is ignored";
    EXPECT_EQ(accumulator.append(makeHop(3, 1)), 0) << "a later epoch at sequence 1 resets";
    ClockHop invalid = makeHop(3, 2);
    invalid.mFullSupport = true;
    // The epoch and sequence are in order here, so status 5 comes from the hop's contents.
    EXPECT_EQ(accumulator.append(invalid), 5);
}

// A new history fills neither its row ring nor its tracked grid: rows are appended until the ring
// first fills, and the first row resets the grid. Until then it is charged and copied in full.
TEST(ClockHistoryQueue, RowsAndTheTrackedGridAreFilledAsTheyArrive) {
    auto history = makeHistory(4);
    const std::uint64_t charged = history->allocatedBytes();
    // The charge covers the full capacity of four rows before any row exists, and must be the same
    // once rows arrive.
    EXPECT_EQ(charged, kClockHistoryBaseBytes + 4 * kClockRowBytes + kReplayedHistoryBytes + kRawStatisticsBytes);
    const ReplayedHistory* out = nullptr;
    EXPECT_EQ(history->trackedHistory(1, out), 2) << "no row, no clock epoch";
    // A clone is sized by the rows it retains rather than by the source's capacity, with one row
    // as the least.
    EXPECT_EQ(history->cloneRetained_()->allocatedBytes(),
              kClockHistoryBaseBytes + kClockRowBytes + kReplayedHistoryBytes + kRawStatisticsBytes);

    feed(*history, 1, 1, 3);
    drainAll(*history);
    ASSERT_EQ(history->trackedHistory(1, out), 0);
    ASSERT_TRUE(out->fullGrid());
    EXPECT_EQ(out->lowCell, 0);
    EXPECT_EQ(out->highCell, 2);
    // Spot checks past highCell, up to the last cell of the grid: the reset by the first row must
    // leave them at their default value.
    for (const std::uint32_t cell : {3u, 1000u, kHistoryCells - 1}) EXPECT_EQ(out->cells[cell], HistoryCell{}) << cell;
    EXPECT_EQ(history->allocatedBytes(), charged);
    // Cloned while the ring is still growing, with three of four rows, to check that the copy
    // keeps their order before any wrap.
    const auto growing = history->cloneRetained_();
    ASSERT_EQ(growing->rowCount(), 3u);
    EXPECT_EQ(growing->row(0).sequence, 1u);
    EXPECT_EQ(growing->row(2).sequence, 3u);

    feed(*history, 1, 4, 7);
    drainAll(*history);
    ASSERT_EQ(history->rowCount(), 4u);
    // Seven rows have gone through a ring of four, so 1 to 3 are evicted and 4 to 7 remain, read
    // oldest first across the wrap.
    EXPECT_EQ(history->evictedRows(), 3u);
    for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(history->row(i).sequence, 4u + i);
}

TEST(ClockHistoryQueue, CloneKeepsRowsAndAFrozenFrontier) {
    auto history = makeHistory(4);
    feed(*history, 1, 1, 6);
    drainAll(*history);
    auto clone = history->cloneRetained_();
    // This moves the source's frontier to 7 after the clone was taken. The clone must still report
    // 6, together with the rows 3 to 6 and two evictions of that moment.
    feed(*history, 1, 7, 7);
    ASSERT_EQ(clone->rowCount(), 4u);
    EXPECT_EQ(clone->row(0).sequence, 3u);
    EXPECT_EQ(clone->evictedRows(), 2u);
    RawFrontier frontier;
    ASSERT_EQ(clone->rawFrontier(1, frontier), kFrontierOk);
    EXPECT_EQ(frontier.sequence, 6u);
    ASSERT_NE(clone->rawStatistics(), nullptr);
    EXPECT_EQ(clone->rawStatistics()->sequence, 6u);
    ASSERT_NE(clone->tracked(), nullptr);
    EXPECT_EQ(clone->tracked()->displayCounter, 6u);

    // Hop 7 is still waiting in the queue, so compaction sees four rows and must keep them with
    // sequence 3 first.
    history->compactForArchive_();
    EXPECT_EQ(history->rowCapacity(), 4u);
    EXPECT_EQ(history->row(0).sequence, 3u);
}

} // namespace
} // namespace kirvo::owner
