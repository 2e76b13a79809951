/*
 * Feeds synthetic hops, or noise through a meter core, into a clock history and checks the figures
 * its statistics query returns. Hops enter through the static sink and wait in queues until
 * drained, so the tests drain before they read results. A snapshot carries two separate parts: raw
 * figures built from the statistics queue, and derived ones computed from the grid of recorded
 * rows. One part can be missing or incomplete while the other still answers.
 */
#include "ClockTestSupport.h"
#include "meter/MeterCore.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace kirvo::owner {
namespace {

using namespace testing;

TEST(ClockStatistics, EmptyBeforeAnyHopAndDefaultsBeforeAnyRow) {
    auto history = makeHistory(64);
    StatisticsSnapshot snapshot;
    EXPECT_EQ(history->historyStatistics(1, snapshot), kStatisticsEmpty);

    history->setNextHopFlags(true, false);  // published, not recorded
    feed(*history, 1, 1, 1);
    drainAll(*history);
    ASSERT_EQ(history->historyStatistics(1, snapshot), kStatisticsOk);
    EXPECT_EQ(snapshot.sourceSequence, 1u);
    // The hop was drained but not recorded, so no row reached the grid: the source sequence
    // advances while the mapped figures keep their defaults.
    EXPECT_EQ(snapshot.sourceDisplayCounter, 0u);
    EXPECT_EQ(snapshot.mappedSequence, 0u);
    EXPECT_FALSE(snapshot.integratedValid);
    EXPECT_EQ(snapshot.integrated, kClockFloorDb);
    EXPECT_EQ(history->historyStatistics(2, snapshot), kStatisticsStale);
    EXPECT_STREQ(statisticsStatusWord(kStatisticsBusy), "source-unstable");
    EXPECT_STREQ(statisticsStatusWord(7), "invalid-history");
}

TEST(ClockStatistics, StatisticsQueueOverflowLeavesTheDerivedPartValid) {
    auto history = makeHistory(256);
    history->setNextHopFlags(true, false);  // fills only the statistics queue
    // With no drain in between, the statistics queue takes 1024 of the 1100 hops and drops 1100 −
    // 1024 = 76. The clock queue drops none because these hops are not recorded.
    feed(*history, 1, 1, 1100);
    EXPECT_EQ(history->droppedStatisticsHops(), 76u);
    EXPECT_EQ(history->droppedClockHops(), 0u);
    drainAll(*history);
    history->setNextHopFlags(false, true);
    feed(*history, 1, 1101, 1150);
    drainAll(*history);

    StatisticsSnapshot snapshot;
    ASSERT_EQ(history->historyStatistics(1, snapshot), kStatisticsOk);
    EXPECT_EQ(snapshot.rawStatus, kStatisticsIncomplete);
    EXPECT_TRUE(snapshot.integratedValid);
    EXPECT_NEAR(snapshot.integrated, -23.0f, 1e-3);
    // The display counter counts recorded rows, not hop sequences: hops 1101 to 1150 give 50.
    EXPECT_EQ(snapshot.mappedDisplayCounter, 50u);
    EXPECT_EQ(snapshot.plainRmsStatus, kStatisticsOk);
    EXPECT_EQ(snapshot.plainRms.db, -20.0f);
}

TEST(ClockStatistics, NoScratchForTheDerivedPartAnswersAllocationFailedAndChangesNothing) {
    auto history = makeHistory(64);
    feed(*history, 1, 1, 40, -20.0);
    drainAll(*history);
    StatisticsSnapshot before;
    ASSERT_EQ(history->historyStatistics(1, before), kStatisticsOk);
    ASSERT_TRUE(before.integratedValid);

    StatisticsSnapshot untouched;
    untouched.sourceSequence = 99;
    {
        // The refusal targets the size of the scratch bins and ends with this block, so the later
        // query can allocate again and must repeat the earlier figures.
        kirvo::test::RefuseAllocationsOf refuse(sizeof(LoudnessBins));
        EXPECT_EQ(history->historyStatistics(1, untouched), kStatisticsAllocationFailed);
    }
    EXPECT_EQ(untouched.sourceSequence, 99u) << "the snapshot is written only on success";
    EXPECT_EQ(history->replayStatus(), kReplayAppended);

    StatisticsSnapshot after;
    ASSERT_EQ(history->historyStatistics(1, after), kStatisticsOk);
    EXPECT_EQ(after.integrated, before.integrated);
    EXPECT_EQ(after.mappedDisplayCounter, before.mappedDisplayCounter);
    EXPECT_EQ(after.shortTermDistribution, before.shortTermDistribution);
}

TEST(ClockStatistics, RawLoudnessRangeNeedsAMinute) {
    auto history = makeHistory(1024);
    StatisticsSnapshot snapshot;
    for (std::uint64_t s = 1; s <= 600; ++s) {
        // Integer division switches the level every ten hops: 1 to 9 give −20, 10 to 19 give −30.
        // Both levels pass the relative gate, so the range comes out as the 10 LU between them.
        const double lufs = (s / 10) % 2 == 0 ? -20.0 : -30.0;
        ClockHistory::sink(history.get(), makeHop(1, s, lufs, lufs));
        drainAll(*history);
        // At 100 ms a hop, 599 hops last 59.9 s and 600 last 60 s, which puts the two checks on
        // either side of the minute.
        if (s != 599 && s != 600) continue;
        ASSERT_EQ(history->historyStatistics(1, snapshot), kStatisticsOk);
        ASSERT_EQ(snapshot.rawStatus, kStatisticsOk);
        EXPECT_GT(snapshot.raw.lraGatedCount, 1u);
        EXPECT_NEAR(snapshot.raw.lra, 10.0f, 0.02f);
        EXPECT_EQ(snapshot.raw.lraValid, s == 600) << s;
        EXPECT_EQ(snapshot.raw.measurementCounter, s);
        EXPECT_TRUE(snapshot.lraValid) << "the derived range has no minimum duration";
    }
}

TEST(ClockStatistics, DerivedGateSkipsCellsBelowTheAbsoluteGate) {
    ReplayedHistory history;
    history.reset(1);
    // Mean of the cells above −70 LUFS is −65 LUFS; −72 passes the relative gate only.
    const double levels[] = {-62.0, -68.0, -72.0, -65.0};
    std::uint64_t n = 0;
    for (const double lufs : levels) {
        ++n;
        ASSERT_EQ(history.append(makeRow(1, n, n, lufs)), kReplayAppended);
    }
    DerivedStatistics statistics;
    auto scratch = std::make_unique<LoudnessBins>();
    ASSERT_TRUE(ClockHistory::derivedStatistics(history, statistics, *scratch));
    // The −72 cell must be missing from both counts. The energy mean of the other three is about
    // −64.3 LUFS, so a gate 10 LU lower, near −74.3, would let it through; the absolute gate has
    // to remove it.
    EXPECT_EQ(statistics.integratedAbsoluteCount, 3u);
    EXPECT_EQ(statistics.integratedGatedCount, 3u);
    EXPECT_EQ(statistics.mMax, -62.0f);

    // One filled cell that is not a number makes the whole computation fail; it is not skipped.
    history.cells[1].momentary = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(ClockHistory::derivedStatistics(history, statistics, *scratch));
}

TEST(ClockStatistics, SteadyNoiseAgreesWithTheMeterCore) {
    constexpr int kRate = 48000;
    constexpr int kBlock = 480;
    MeterCore core(kRate, 2);
    auto history = makeHistory(1024);
    ASSERT_TRUE(core.attachClockObserver(&ClockHistory::sink, history.get()));

    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> left(kBlock), right(kBlock);
    const float* channels[] = {left.data(), right.data()};
    // 90 s in blocks of 10 ms are 9000 blocks, and ten blocks make a hop, hence the 900 sequences
    // expected below. Draining every 50 blocks leaves about five hops waiting at a time.
    for (int block = 0; block < 90 * kRate / kBlock; ++block) {
        for (int i = 0; i < kBlock; ++i) {
            left[i] = noise(random);
            right[i] = noise(random);
        }
        core.process(channels, kBlock);
        if (block % 50 == 0) drainAll(*history);
    }
    drainAll(*history);

    StatisticsSnapshot snapshot;
    ASSERT_EQ(history->historyStatistics(1, snapshot), kStatisticsOk);
    ASSERT_EQ(snapshot.rawStatus, kStatisticsOk);
    ASSERT_TRUE(snapshot.integratedValid);
    ASSERT_TRUE(snapshot.raw.integratedValid);
    const double reference = core.integrated();
    EXPECT_NEAR(snapshot.integrated, reference, 0.05);
    EXPECT_NEAR(snapshot.raw.integrated, reference, 0.05);
    EXPECT_EQ(snapshot.sourceSequence, 900u);
    EXPECT_TRUE(snapshot.raw.lraValid);
    EXPECT_TRUE(snapshot.tpMaxValid);
}

} // namespace
} // namespace kirvo::owner
