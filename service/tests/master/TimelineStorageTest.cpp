/*
 * Checks where a timeline's rows are stored: taken whole at creation, grown on demand, or refused
 * by the allocator. Tests that need a failure pass `limitedRows` and set `gGrants` before they
 * construct the timeline, because both counters are globals shared between tests. Once an
 * allocation has failed, the timeline reads as empty or refuses the call. The last test counts
 * heap allocations instead of limiting them.
 */
#include "MasterFixture.h"
#include "master/RerovevMasterTimeline.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <new>

namespace kirvo {
namespace {

using namespace master_model_testing;
using Timeline = RerovevMasterTimeline;

// The seam's stand-in: grants `gGrants` allocations, then refuses; counts the rows asked for.
std::atomic<int> gGrants{0};
std::atomic<std::size_t> gLastRows{0};
std::unique_ptr<Timeline::Row[]> limitedRows(std::size_t rows) noexcept {
    // Stored before the grant is checked, so a refused request leaves its size here too.
    gLastRows = rows;
    // fetch_sub returns the count before the subtraction: 3 grants give 3, 2 and 1, which pass,
    // then 0, which is refused.
    if (gGrants.fetch_sub(1) <= 0) return nullptr;
    return Timeline::allocateRows(rows);
}

TEST(TimelineStorage, AFailedFullAllocationLeavesAFailedTimelineThatRefusesEverything) {
    gGrants = 0;
    Timeline timeline(Timeline::Storage::Full, &limitedRows);
    EXPECT_TRUE(timeline.failed());
    EXPECT_EQ(gLastRows.load(), Timeline::kMaxRows);
    EXPECT_FALSE(timeline.add(hop(1, 1), kGeneration, kRate, {}, true));
    EXPECT_EQ(timeline.partialHops(), 0u);
    Timeline::Page page;
    EXPECT_FALSE(timeline.page(std::nullopt, 10, page));
    Timeline::Saved prefix;
    EXPECT_FALSE(timeline.saveClosedPrefix(0, prefix));
    EXPECT_EQ(timeline.save(), Timeline::Saved{});
    EXPECT_FALSE(timeline.ensureStorage(1));
}

TEST(TimelineStorage, OnDemandStorageGrowsByDoublingUntilAnAllocationFails) {
    gGrants = 3; // 1, 2 and 4 rows
    Timeline timeline(Timeline::Storage::OnDemand, &limitedRows);
    EXPECT_EQ(timeline.capacity(), 0u);
    // Forty hops close four rows of ten, which exactly fill the third allocation, so nothing has
    // failed yet.
    for (std::uint64_t s = 1; s <= 40; ++s) timeline.add(hop(1, s), kGeneration, kRate, {}, true);
    EXPECT_EQ(timeline.capacity(), 4u);
    EXPECT_EQ(timeline.total(), 4u);
    EXPECT_FALSE(timeline.failed());
    for (std::uint64_t s = 41; s <= 50; ++s) timeline.add(hop(1, s), kGeneration, kRate, {}, true);
    EXPECT_EQ(gLastRows.load(), 8u);
    EXPECT_TRUE(timeline.failed());
    EXPECT_EQ(timeline.total(), 4u); // the fifth row found no storage
    Timeline::Page page;
    // The four rows already stored cannot be read after the failure either.
    EXPECT_FALSE(timeline.page(std::nullopt, 10, page));
    EXPECT_EQ(timeline.save(), Timeline::Saved{});
}

TEST(TimelineStorage, GrowingKeepsTheRowsAlreadyHeld) {
    Timeline timeline(Timeline::Storage::OnDemand);
    for (std::uint64_t s = 1; s <= 30; ++s)
        timeline.add(hop(1, s, -40.0 + static_cast<double>(s)), kGeneration, kRate, {}, true);
    EXPECT_EQ(timeline.capacity(), 4u);
    Timeline::Page page;
    ASSERT_TRUE(timeline.page(std::nullopt, 10, page));
    ASSERT_EQ(page.rows.size(), 3u);
    // Levels rise by one with each hop, so a row's maximum is its tenth hop: hop 10 gives -40 + 10
    // = -30 and hop 30 gives -10. Both survive the growth from 1 to 2 to 4 rows.
    EXPECT_FLOAT_EQ(page.rows[0].second.mMax, -30.0f);
    EXPECT_FLOAT_EQ(page.rows[2].second.mMax, -10.0f);
    EXPECT_TRUE(timeline.ensureStorage(1'000'000)); // capped at a day
    EXPECT_EQ(timeline.capacity(), Timeline::kMaxRows);
}

TEST(TimelineStorage, AddingHopsAndClosingRowsAfterCreationAllocatesNothing) {
    Timeline timeline(Timeline::Storage::Full);
    RerovevHostClock clock{};
    clock.valid = true;
    // Opened after the constructor has run, so the storage taken at creation is not counted.
    const test::AllocationScope scope;
    // Rows, partial rows, gap rows, a wrap of the ring and a marked gap.
    for (std::uint64_t s = 1; s <= 200; ++s) timeline.add(hop(1, s), kGeneration, kRate, clock, true);
    timeline.add(hop(1, 205), kGeneration, kRate, clock, true);
    timeline.add(hop(2, 1), kGeneration, kRate, clock, true);
    timeline.add(hop(2, 90'000), kGeneration, kRate, clock, true);
    timeline.markGap();
    timeline.flushPartial();
    EXPECT_EQ(scope.count(), 0);
    // A total above the ring's size shows that it did wrap, so the zero count covers overwritten
    // rows as well.
    EXPECT_GT(timeline.total(), Timeline::kMaxRows);
}

} // namespace
} // namespace kirvo
