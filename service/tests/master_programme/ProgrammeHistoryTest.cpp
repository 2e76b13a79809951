// The master programme's history: pruning archived rows and spans within the limits, a slot the
// ingester refuses, and the kept-hop reads and timeline support of a heal in force.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "ProgrammeRoom.h"
#include "tests/master/MasterFixture.h"

namespace kirvo::programme_testing {
namespace {

// Checks which history rows stay readable when a limit, a refused hop or a heal cuts into them.
// The pruning tests build archived segments by hand and call pruneArchive directly, while the live
// tests upload sine blocks so that hops pass through the observer queue into the ingester.
// Archiving joins the two halves, since it moves the live hops into a segment and ends the failed
// or healed state. The expected counts rest on the block size: ten blocks of 480 frames make one
// hop of 4800 frames, or 100 ms at 48 kHz.
constexpr std::int32_t kBlock = 480;
using Segment = RerovevMasterProgramme::ArchivedSegment;

Segment segment(std::size_t hops, std::size_t mappings = 0, std::size_t spans = 0) {
    Segment s;
    s.generation = 1;
    s.sampleRate = 48000.0;
    s.labels = {"L", "R"};
    s.hops.resize(hops);
    for (std::size_t i = 0; i < hops; ++i) s.hops[i].ordinal = i;
    s.mappings.resize(mappings);
    s.spans.resize(spans);
    return s;
}

// A failed ASSERT returns from this helper only, so the calling test runs on with fewer blocks
// uploaded than it expects.
void feed(Client& client, std::int64_t start, int blocks) {
    for (int b = 0; b < blocks; ++b)
        ASSERT_EQ(client.send(ProgrammeRoom::upload(sine(start + std::int64_t{b} * kBlock, kBlock))), "OK\n");
}

TEST(ProgrammeHistory, PruningTrimsTheOldestArchivedRowsFirst) {
    RerovevMasterProgramme::Limits limits = smallLimits();
    limits.hopRows = 10;
    struct Case {
        const char* name;
        std::vector<std::size_t> hops; // per archived segment, oldest first
        std::vector<std::size_t> mappings;
        std::vector<std::size_t> expectHeld; // hop rows left in each remaining segment
        // Rows written off but still held in the vector. A segment holding 8 with 4 trimmed counts
        // as 4 retained rows.
        std::vector<std::uint64_t> expectTrimmed;
        std::uint64_t evicted;
    };
    // With a limit of 10, {8, 6} is 4 over. That is exactly half of the first segment, so the rows
    // stay in memory and are only counted as trimmed. {8, 7} is 5 over, more than half, so the
    // vector shrinks to 3 and its trimmed count returns to 0. In {2, 8, 4} the excess of 4 takes
    // both rows of the first segment, which then leaves, and 2 of the second.
    const std::vector<Case> cases{
        {"within the limit", {4, 6}, {0, 0}, {4, 6}, {0, 0}, 0},
        {"half trimmed stays in place", {8, 6}, {0, 0}, {8, 6}, {4, 0}, 4},
        {"more than half trimmed compacts", {8, 7}, {0, 0}, {3, 7}, {0, 0}, 5},
        {"fully trimmed segment leaves", {8, 7, 3}, {0, 0, 0}, {7, 3}, {0, 0}, 8},
        {"a segment with mappings left stays", {8, 7, 3}, {1, 0, 0}, {0, 7, 3}, {0, 0, 0}, 8},
        {"trimming runs on into the next segment", {2, 8, 4}, {0, 0, 0}, {8, 4}, {2, 0}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RerovevMasterProgramme p(limits);
        for (std::size_t i = 0; i < c.hops.size(); ++i) p.archive.push_back(segment(c.hops[i], c.mappings[i]));
        p.pruneArchive();
        ASSERT_EQ(p.archive.size(), c.expectHeld.size());
        for (std::size_t i = 0; i < p.archive.size(); ++i) {
            EXPECT_EQ(p.archive[i].hops.size(), c.expectHeld[i]) << i;
            EXPECT_EQ(p.archive[i].hopTrimmed, c.expectTrimmed[i]) << i;
        }
        EXPECT_EQ(p.evictedHops, c.evicted);
        const auto state = p.historyState();
        EXPECT_EQ(state.evictedHops, c.evicted);
        // Retained rows leave out the trimmed ones: {8, 6} still holds 14 rows in memory but must
        // report 10.
        EXPECT_LE(state.retainedHops, 10u);
    }
}

TEST(ProgrammeHistory, PruningNeverTouchesLiveRows) {
    RerovevMasterProgramme::Limits limits = smallLimits();
    limits.hopRows = 8;
    ProgrammeRoom room(limits);
    RerovevMasterProgramme& p = room.programme();
    Client& master = room.publisher("src");
    feed(master, 0, 100); // 10 live hops, already above the limit
    EXPECT_EQ(p.historyState().retainedHops, 10u);
    // Live rows count towards the limit but cannot be pruned. The total of 15 is 7 over the limit
    // of 8, yet only the 5 archived rows can go, so the history stays at 10.
    p.archive.push_back(segment(5));
    p.pruneArchive();
    EXPECT_TRUE(p.archive.empty());
    EXPECT_EQ(p.evictedHops, 5u);
    EXPECT_EQ(p.historyState().retainedHops, 10u);
    EXPECT_EQ(p.historyState().evictedHops, 5u);
}

TEST(ProgrammeHistory, TooManyArchivedSpansDropTheOldest) {
    RerovevMasterProgramme p;
    // The two segments hold 65537 spans together and one is dropped, leaving 65536. The loss falls
    // on the older segment, and only that one is marked as having incomplete transport.
    p.archive.push_back(segment(1, 0, 40000));
    p.archive.push_back(segment(1, 0, 25537));
    p.pruneArchive();
    EXPECT_EQ(p.archive[0].spans.size(), 39999u);
    EXPECT_TRUE(p.archive[0].transportIncomplete);
    EXPECT_EQ(p.archive[1].spans.size(), 25537u);
    EXPECT_FALSE(p.archive[1].transportIncomplete);
}

TEST(ProgrammeHistory, ARefusedSlotStopsDrainingAndMarksTheMeasurement) {
    ProgrammeRoom room;
    RerovevMasterProgramme& p = room.programme();
    Client& master = room.publisher("src");
    feed(master, 0, 20);
    ASSERT_TRUE(p.observerQueue);
    const std::uint64_t hops = p.historyState().retainedHops;
    // The event waits in the queue until the next upload drains it, so the failure shows up during
    // the feed below.
    p.observerQueue->offerHop(ProgrammeHopEvent{}); // a hop the ingester cannot accept
    feed(master, 20 * kBlock, 20);
    EXPECT_TRUE(p.historyFailed);
    EXPECT_TRUE(p.view.incomplete);
    EXPECT_TRUE(p.historyState().incomplete);
    EXPECT_EQ(p.historyState().retainedHops, hops);
    // The failure lasts: later uploads are still metered, but they add no hops to the history.
    feed(master, 40 * kBlock, 20);
    EXPECT_EQ(p.historyState().retainedHops, hops);
    EXPECT_TRUE(p.view.measured); // metering goes on
    EXPECT_NEAR(p.view.seconds, 0.6, 1e-12);
    // Archiving ends the failed state; the next measurement has its history again.
    p.archiveHistory();
    EXPECT_FALSE(p.historyFailed);
    // The failure flag is cleared, but the gap it left must stay visible in the history as a
    // whole.
    EXPECT_TRUE(p.historyIncomplete);
}

TEST(ProgrammeHistory, AHealInForceReadsKeptHops) {
    ProgrammeRoom room;
    RerovevMasterProgramme& p = room.programme();
    Client& master = room.publisher("src");
    feed(master, 0, 100);
    ASSERT_TRUE(p.ingester);
    const std::uint64_t epoch = p.ingester->revision();
    const Page<HopRow> raw = p.ingester->pageHops(0, 10, epoch);
    ASSERT_EQ(raw.rows.size(), 10u);

    // Of the ten raw hops, the heal keeps 0, 1, 2, 5 and 6 by index and everything from 8 on as
    // the tail, so 3, 4 and 7 are dropped.
    auto heal = std::make_unique<RerovevMasterProgramme::ActiveHeal>();
    for (std::uint64_t i : {0, 1, 2, 5, 6}) heal->index.keep(i);
    heal->index.tailStart = 8;
    // This has to equal the number of hops kept before the tail. It is the position at which the
    // tail begins, so position 5 reads raw hop 8 and position 6 reads raw hop 9.
    heal->index.tailSelected = 5;
    heal->droppedSamples = 3 * 4800;
    p.activeHeal = std::move(heal);

    const auto state = p.ingester->state();
    EXPECT_EQ(p.liveRetainedHops(state), 7u);
    EXPECT_EQ(p.liveEvictedHops(state), 0u);
    // Ten hops last 1.0 s, and the three dropped hops take away 0.3 s.
    EXPECT_NEAR(p.liveMeasuredSeconds(), 0.7, 1e-12);
    struct Case {
        std::uint64_t offset, count, epoch;
        std::uint32_t status;
        std::vector<std::uint64_t> rawRows;
    };
    // Offsets count kept hops, not raw ones, so offset 4 is raw hop 6. A count of 100 is cut to
    // what remains, while 0 and 4097 are refused, and offset 7 is already past the end because
    // seven hops are kept.
    const std::vector<Case> cases{
        {0, 7, epoch, kPageOk, {0, 1, 2, 5, 6, 8, 9}},
        {2, 3, epoch, kPageOk, {2, 5, 6}},
        {4, 100, epoch, kPageOk, {6, 8, 9}},
        {7, 1, epoch, kPagePastEnd, {}},
        {0, 0, epoch, kPageBadCount, {}},
        {0, 4097, epoch, kPageBadCount, {}},
        {0, 1, epoch + 1, kPageRevisionMismatch, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << "+" << c.count);
        const Page<HopRow> page = p.liveHops(c.offset, c.count, c.epoch);
        EXPECT_EQ(page.status, c.status);
        ASSERT_EQ(page.rows.size(), c.rawRows.size());
        for (std::size_t i = 0; i < page.rows.size(); ++i)
            EXPECT_EQ(page.rows[i].ordinal, raw.rows[c.rawRows[i]].ordinal);
    }
    EXPECT_EQ(p.historyState().retainedHops, 7u);
    // Archiving copies only the kept hops.
    p.archiveHistory();
    ASSERT_EQ(p.archive.size(), 1u);
    EXPECT_EQ(p.archive.front().hops.size(), 7u);
    EXPECT_FALSE(p.activeHeal);
}

TEST(ProgrammeHistory, TimelineSupportFollowsTheKeptRun) {
    using master_model_testing::hop;
    struct Case {
        std::uint64_t run;
        bool momentary, shortTerm;
    };
    // The runs lie on both sides of the two window lengths: momentary loudness spans 400 ms, or 4
    // hops, and short-term loudness spans 3 s, or 30 hops. A shorter run must leave the value
    // non-finite, because the window would reach across a cut.
    for (const Case c : {Case{1, false, false}, Case{3, false, false}, Case{4, true, false}, Case{29, true, false},
                         Case{30, true, true}}) {
        SCOPED_TRACE(c.run);
        RerovevMasterTimeline timeline(RerovevMasterTimeline::Storage::Full);
        RerovevMasterProgramme::addTimelineHop(timeline, nullptr, hop(1, 40), 1, 48000.0, c.run);
        RerovevMasterTimeline::Page page;
        ASSERT_TRUE(timeline.page(std::nullopt, 1, page));
        ASSERT_EQ(page.rows.size(), 1u);
        const auto& row = page.rows[0].second;
        EXPECT_EQ(std::isfinite(row.mMax), c.momentary);
        EXPECT_EQ(std::isfinite(row.sMax), c.shortTerm);
        EXPECT_FALSE(row.clock.valid); // no journal, no host clock
    }
}

} // namespace
} // namespace kirvo::programme_testing
