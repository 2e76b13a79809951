/*
 * Tests how a stream of hops is folded into the cells of a circular radar, first as pure geometry
 * and then through a history. The source radar reads retained rows, while the edited radar joins a
 * committed edit with the live rows that follow it. Cuts given as a display counter restart the
 * count, so totals are hops after the cut.
 */
#include "ClockTestSupport.h"
#include "clock/RadarGeometry.h"

#include <gtest/gtest.h>

namespace kirvo::owner {
namespace {

using namespace testing;

TEST(ClockRadar, GeometryTable) {
    struct Case {
        double window;
        std::uint64_t total;
        std::uint32_t group, writeIndex, partial;
        std::uint64_t firstKeptPosition;  // oldest stream position still shown
        std::uint32_t newestExpected;     // expected hops of the newest cell
    };
    // The radar has 600 cells of window / 60 hops each. For 1205 hops in groups of 1, the write
    // index is 1205 mod 600 = 5 and the oldest kept hop is 606. For 3001 hops in groups of 5, the
    // 600 full cells wrap to index 0 and the single extra hop takes over that cell, so positions 1
    // to 5 are gone and 6 is the oldest.
    const Case cases[] = {
        {60, 1205, 1, 5, 0, 606, 1},
        {900, 7, 15, 0, 7, 1, 7},
        {300, 3001, 5, 0, 1, 6, 1},
        {3600, 36000, 60, 0, 0, 1, 60},
        {60, 0, 1, 0, 0, 1, 0},
    };
    for (const Case& c : cases) {
        const auto group = RadarGeometry::groupForWindow(c.window);
        ASSERT_TRUE(group);
        const RadarGeometry geometry(c.total, *group);
        EXPECT_EQ(geometry.group(), c.group) << c.window << "/" << c.total;
        EXPECT_EQ(geometry.writeIndex(), c.writeIndex) << c.window << "/" << c.total;
        EXPECT_EQ(geometry.partial(), c.partial) << c.window << "/" << c.total;
        // With no hops there is no newest cell, and cellOf below would have nothing to
        // dereference.
        if (c.total == 0) continue;
        EXPECT_TRUE(geometry.cellOf(c.firstKeptPosition)) << c.window << "/" << c.total;
        if (c.firstKeptPosition > 1) {
            EXPECT_TRUE(geometry.olderThanKept(c.firstKeptPosition - 1));
            // One whole group further back is also gone, so the slot now reused by newer hops must
            // not be returned for the old position.
            EXPECT_FALSE(geometry.cellOf(c.firstKeptPosition - c.group));
        }
        std::uint32_t newestExpected = 0;
        const std::uint32_t newestCell = *geometry.cellOf(c.total);
        // A newest cell that is still filling expects just the hops that have arrived: 7 of 15 in
        // the second case, 1 of 5 in the third.
        geometry.forEachExpected([&](std::uint32_t index, std::uint32_t expected) {
            if (index == newestCell) newestExpected = expected;
        });
        EXPECT_EQ(newestExpected, c.newestExpected) << c.window << "/" << c.total;
    }
    EXPECT_FALSE(RadarGeometry::groupForWindow(120));
}

TEST(ClockRadar, SourceRadarKeepsTheNewestSixHundredHops) {
    auto history = makeHistory(2000);
    // Batches of at most 500 hops with a drain after each stay below the queue's 1024, so no hop
    // is dropped.
    for (std::uint64_t first = 1; first <= 1205; first += 500) {
        feed(*history, 1, first, std::min<std::uint64_t>(first + 499, 1205));
        drainAll(*history);
    }
    StreamRadar radar;
    // Three refusals with their own status: a window that is not offered, an epoch the history
    // does not hold, and a cut at 1206, beyond the newest hop 1205.
    EXPECT_EQ(history->sourceRadar(45, false, 1, 0, radar), 1);
    EXPECT_EQ(history->sourceRadar(60, false, 2, 0, radar), 3);
    EXPECT_EQ(history->sourceRadar(60, false, 1, 1206, radar), 7);
    ASSERT_EQ(history->sourceRadar(60, false, 1, 0, radar), 0);
    EXPECT_EQ(radar.total, 1205u);
    EXPECT_EQ(radar.writeIndex, 5u);
    EXPECT_EQ(radar.partial, 0u);
    std::uint64_t observed = 0;
    for (const auto& cell : radar.cells) observed += cell.observed;
    EXPECT_EQ(observed, 600u);
    // Hop 1205 sits at (1205 - 1) mod 600 = 4, one cell before the write index.
    EXPECT_NEAR(radar.cells[4].value, -23.0, 1e-4);  // hop 1,205

    Radar projected;
    // Cutting at 1198 leaves hops 1199 to 1205. These seven do not fill a group of 15, so they
    // share cell 0.
    ASSERT_TRUE(history->projectRadar_(900, true, 1, 1198, true, projected));
    EXPECT_EQ(projected.group, 15u);
    EXPECT_EQ(projected.total, 7u);
    EXPECT_EQ(projected.cells[0].expected, 7u);
    EXPECT_EQ(projected.cells[0].observed, 7u);
}

TEST(ClockRadar, EditedRadarFollowsTheCutWithLiveRows) {
    constexpr double kOrigin = 50.0;
    auto history = makeHistory(512);
    history->setNextHopFlags(true, true);
    for (std::uint64_t n = 1; n <= 120; ++n) {
        history->setPendingCoordinates({true, 0, 4800, true, true, midCell(kOrigin, static_cast<std::int64_t>(n - 1))});
        ClockHop hop = makeHop(1, n);
        hop.mFullSupport = true;  // every cell carries a momentary value
        ClockHistory::sink(history.get(), hop);
    }
    drainAll(*history);
    ClockHistory::PreparedEdit edit;
    ASSERT_EQ(history->prepareHistoryEdit(kOrigin, kOrigin + 600.0, edit, false, false, true), 1);
    EXPECT_TRUE(edit.hasWindow);
    history->commitHistoryEdit_(edit, 3);
    // From here the hops are not bound to the timeline. They extend the edited radar as live rows:
    // 120 from the edit plus 30 live give a total of 150.
    history->setNextHopFlags(false, true);
    feed(*history, 1, 121, 150);
    drainAll(*history);

    std::uint64_t revision = 0;
    const ReplayedHistory* edited = history->editedBase(1, revision);
    ASSERT_NE(edited, nullptr);
    StreamRadar radar;
    ASSERT_EQ(history->editedStreamRadar(*edited, 60, false, radar), 0);
    EXPECT_EQ(radar.baseHistoryRows, 120u);
    EXPECT_EQ(radar.editDisplayCounter, 120u);
    EXPECT_EQ(radar.total, 150u);
    EXPECT_EQ(radar.writeIndex, 150u);
    for (std::uint32_t i = 0; i < 150; ++i) {
        // With one hop per cell, each must be either observed or interpolated, so a sum of 0 would
        // be a hole and 2 a hop counted twice where edit and live rows meet.
        EXPECT_EQ(radar.cells[i].observed + radar.cells[i].interpolated, 1u) << i;
        EXPECT_EQ(radar.cells[i].expected, 1u) << i;
    }
    EXPECT_EQ(radar.cells[150].expected, 0u);

    // The cut falls among the live rows, leaving 150 - 130 = 20 hops.
    const std::uint64_t cut = 130;
    ASSERT_EQ(history->editedStreamRadar(*edited, 60, false, radar, &cut), 0);
    EXPECT_EQ(radar.total, 20u);
    // A cut at 100 lies before the edit's display counter of 120, and is refused with status 6.
    const std::uint64_t early = 100;
    EXPECT_EQ(history->editedStreamRadar(*edited, 60, false, radar, &early), 6);
}

} // namespace
} // namespace kirvo::owner
