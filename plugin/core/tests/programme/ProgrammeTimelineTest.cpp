/*
 * Checks the two paged views of a programme: the timeline, with one point per second, and the
 * endpoints, with one row per hop. Each test meters a tone, feeds its slots to an ingester and
 * reads pages through small helpers that gather the output parameters. A pin built from the basis
 * of an earlier page lets a later call detect that hops were evicted in between. Refusals are told
 * apart by the status in the page.
 */
#include "QueryFixture.h"

#include "programme/ProgrammeQuery.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace kirvo {
namespace {

using namespace query_testing;
using Pin = ProgrammeQuery::TimelineBasisPin;

// Throws on refusal so the tests never go on with a null query.
std::unique_ptr<ProgrammeQuery> queryOver(const ProgrammeIngester& in) {
    auto q = ProgrammeQuery::make(in, {64});
    if (!q) throw std::runtime_error("query");
    return q;
}

struct Timeline {
    ProgrammeQuery::TimelinePage page;
    ProgrammeQuery::TimelineBasis basis;
};

// Reads both revisions at the moment of the call, so a page from here is not refused as stale. The
// stale case calls timelineSelected directly with a raised revision.
Timeline timeline(const ProgrammeQuery& q, std::uint64_t offset, std::uint64_t count, const Pin* pin = nullptr) {
    Timeline t;
    q.timelineSelected(offset, count, q.ingester().revision(), q.selection().revision(), pin, t.page, t.basis);
    return t;
}

struct Endpoints {
    bool written = false;
    ProgrammeQuery::EndpointPage page;
    ProgrammeQuery::EndpointBasis basis;
};

// Keeps the return value in written; tests that read the page in detail assert it first.
Endpoints endpoints(const ProgrammeQuery& q, std::uint64_t offset, std::uint64_t count, const Pin* pin = nullptr) {
    Endpoints e;
    e.written = q.endpointsSelected(offset, count, q.ingester().revision(), q.selection().revision(), pin, e.page,
                                    e.basis);
    return e;
}

// Filled by position, so the values must stay in the order of the pin's fields. The eviction count
// is among them, which ties the pin to the hops retained when the basis was read.
Pin pinOf(const ProgrammeQuery::TimelineBasis& b) {
    return {true, b.hasHops, b.firstCapture, b.oldestValid, b.oldestOrdinal, b.hopsEvicted};
}

TEST(ProgrammeTimeline, HopEndingOnASecondBoundaryBelongsToTheEarlierSecond) {
    MeteredProgramme p = meter(5, wanderingLevel);
    p.feed();
    const auto q = queryOver(*p.ingester);
    const std::vector<HopRow> rows = p.hopRows();
    ASSERT_EQ(rows[9].event.captureEnd, 48000);  // the tenth hop ends exactly at one second
    ASSERT_EQ(q->selection().drop({rows[9].ordinal, rows[9].ordinal + 1}), 0u);

    const Timeline t = timeline(*q, 0, 256);
    ASSERT_EQ(t.page.status, 0u);
    EXPECT_EQ(t.page.totalSeconds, 5u);
    ASSERT_EQ(t.page.points.size(), 5u);
    // A second is marked deleted when one of its hops was dropped, though its other nine remain.
    // Hop 9 ends at frame 48000 and therefore marks second 0, not second 1.
    EXPECT_TRUE(t.page.points[0].deleted);
    EXPECT_FALSE(t.page.points[1].deleted);
    // Hops 10 to 12 have broken 400 ms windows, but the window ending at hop 13 covers 10 to 13
    // and is whole, so second 1 still has a momentary value.
    EXPECT_TRUE(t.page.points[1].hasM);
    // The 29 hops after the dropped one have broken 3 s windows: none in the third second has one.
    EXPECT_FALSE(t.page.points[2].hasS);
    // The first whole 3 s window after the cut covers hops 10 to 39. Hop 39 is the last of the
    // fourth second, so that point has a short-term value.
    EXPECT_TRUE(t.page.points[3].hasS);
    // True peak and RMS need no window of several hops, so even the second with the cut keeps them
    // from its remaining hops.
    for (const auto& point : t.page.points) {
        EXPECT_TRUE(point.hasTp);
        EXPECT_TRUE(point.hasRms);
        EXPECT_FALSE(point.gap);
    }
    EXPECT_EQ(t.page.points[2].second, 2u);
}

TEST(ProgrammeTimeline, RefusalsCarryTheirStatus) {
    MeteredProgramme p = meter(5, wanderingLevel);
    p.feed();
    const auto q = queryOver(*p.ingester);
    struct Case {
        std::uint64_t offset, count, revisionBump, points;
        std::uint32_t status;
    };
    // Fields are offset, count, revision bump, expected points and expected status. A count must
    // lie within 1 to 256; a larger count than the programme has left is cut short, not refused.
    const std::vector<Case> cases = {
        {5, 1, 0, 0, 2},    // offset equal to the total
        {4, 256, 0, 1, 0},  // the last second only
        {0, 0, 0, 0, 3},
        {0, 257, 0, 0, 3},
        {0, 10, 1, 0, 4},
    };
    for (const Case& c : cases) {
        Timeline t;
        q->timelineSelected(c.offset, c.count, p.ingester->revision() + c.revisionBump, q->selection().revision(),
                            nullptr, t.page, t.basis);
        EXPECT_EQ(t.page.status, c.status) << c.offset << "/" << c.count;
        EXPECT_EQ(t.page.points.size(), c.points);
        // Even a refused page reports the ingester's current revision, not the one the caller
        // passed.
        EXPECT_EQ(t.page.revision, p.ingester->revision());
        Endpoints e;
        // There are ten hops to a second, so the offset times ten puts the endpoint call at the
        // same place: 5 s becomes hop 50, again equal to the total.
        e.written = q->endpointsSelected(c.offset * 10, c.count, p.ingester->revision() + c.revisionBump,
                                         q->selection().revision(), nullptr, e.page, e.basis);
        ASSERT_TRUE(e.written);
        EXPECT_EQ(e.page.status, c.status == 0 ? 0u : c.status);
    }
    // An origin after the first capture is out of range; one before it lengthens the page.
    Timeline t;
    q->timelineSelected(0, 10, p.ingester->revision(), q->selection().revision(), nullptr, t.page, t.basis, 1);
    EXPECT_EQ(t.page.status, 2u);
    // With no hops, offset 0 also equals the total, yet the answer is status 1 for an empty
    // programme, not 2 for out of range.
    MeteredProgramme empty = meter(0, wanderingLevel);
    const auto eq = queryOver(*empty.ingester);
    EXPECT_EQ(timeline(*eq, 0, 1).page.status, 1u);
    EXPECT_EQ(endpoints(*eq, 0, 1).page.status, 1u);
}

TEST(ProgrammeTimeline, PinTakenBeforeAnEvictionReportsAChangedBasis) {
    // Eight seconds give 80 hops for an ingester that holds 50, so feeding everything must evict.
    MeteredProgramme p = meter(8, wanderingLevel, 50);
    p.feed(60);  // fewer than 50 hops so far
    const auto q = queryOver(*p.ingester);
    const Timeline before = timeline(*q, 0, 8);
    ASSERT_EQ(before.page.status, 0u);
    ASSERT_EQ(before.basis.hopsEvicted, 0u);
    const Pin pin = pinOf(before.basis);
    // While nothing has been evicted the pin still matches, which shows that the later refusal
    // comes from the eviction and not from pinning itself.
    EXPECT_EQ(timeline(*q, 0, 8, &pin).page.status, 0u);
    EXPECT_EQ(endpoints(*q, 0, 8, &pin).page.status, 0u);

    p.feed();
    ASSERT_GT(p.ingester->state().hops.evicted, 0u);
    // The revisions are read afresh here, so only the pin is out of date. The page comes back
    // empty with status 1 and basisChanged set, which separates it from the status 1 of an empty
    // programme.
    const Timeline after = timeline(*q, 0, 8, &pin);
    EXPECT_EQ(after.page.status, 1u);
    EXPECT_TRUE(after.page.basisChanged);
    EXPECT_TRUE(after.page.points.empty());
    const Endpoints e = endpoints(*q, 0, 8, &pin);
    ASSERT_TRUE(e.written);
    EXPECT_EQ(e.page.status, 1u);
    EXPECT_TRUE(e.page.basisChanged);
    EXPECT_TRUE(e.page.rows.empty());
    // A fresh pin matches again; the first row is now a gap since older hops were evicted.
    const Pin fresh = pinOf(after.basis);
    const Endpoints again = endpoints(*q, 0, 1, &fresh);
    ASSERT_EQ(again.page.status, 0u);
    EXPECT_TRUE(again.page.rows[0].gap);

    // Second 0 placed at capture 0, before the oldest retained hop: the evicted seconds show nothing.
    ASSERT_GE(after.basis.firstCapture, 48000);
    Timeline early;
    q->timelineSelected(0, 8, p.ingester->revision(), q->selection().revision(), &fresh, early.page, early.basis,
                        std::int64_t{0});
    ASSERT_EQ(early.page.status, 0u);
    EXPECT_EQ(early.page.firstCapture, 0);
    // Counted from capture 0 the page spans all 8 seconds, while the basis counts the 5 seconds
    // that the 50 retained hops cover.
    EXPECT_EQ(early.page.totalSeconds, 8u);
    EXPECT_EQ(early.basis.totalSeconds, 5u);
    const auto& empty = early.page.points[0];
    EXPECT_FALSE(empty.hasM || empty.hasS || empty.hasTp || empty.hasRms || empty.hasRun || empty.hasHold ||
                 empty.gap || empty.deleted || empty.inputIncomplete);
    EXPECT_TRUE(early.page.points[7].hasTp);
}

TEST(ProgrammeEndpoints, WindowsAppearOnceTheScanHasSeenEnoughHops) {
    // Silence for the first second, then tone.
    MeteredProgramme p = meter(6, [](int s) { return s == 0 ? kSilence : -20.0; });
    p.feed();
    const auto q = queryOver(*p.ingester);
    const Endpoints first = endpoints(*q, 0, 40);
    ASSERT_TRUE(first.written);
    ASSERT_EQ(first.page.status, 0u);
    ASSERT_EQ(first.page.rows.size(), 40u);
    EXPECT_EQ(first.basis.actualStep, static_cast<std::uint32_t>(kHop));
    EXPECT_EQ(first.basis.totalHops, 60u);
    const auto& row0 = first.page.rows[0];
    EXPECT_FALSE(row0.gap);
    EXPECT_EQ(row0.sequence, 1u);
    // Digital silence with complete input.
    EXPECT_TRUE(row0.tpZero);
    EXPECT_FALSE(row0.hasTp);
    EXPECT_FALSE(row0.hasRms);
    EXPECT_EQ(row0.rmsDb, ProgrammeQuery::kMinusInfinity);
    EXPECT_FALSE(first.page.rows[2].hasM);
    EXPECT_FALSE(first.page.rows[28].hasS);
    // The first 3 s window is complete at hop 29. Ten silent hops inside it do not break it,
    // because silence was still measured.
    EXPECT_TRUE(first.page.rows[29].hasS);
    EXPECT_TRUE(first.page.rows[15].hasM);  // tone from hop 11 fills the 400 ms window by hop 14
    EXPECT_FALSE(first.page.rows[15].tpZero);
    // Amplitude 0.1 divided by √2 is about 0.0707, or −23.01 dB, while the peak stays at −20.
    EXPECT_NEAR(first.page.rows[15].rmsDb, -23.0, 0.1);  // a −20 dBFS sine
    EXPECT_NEAR(first.page.tpMaxDb, -20.0, 0.1);

    // A page 35 hops in still shows both windows on its first row because the scan looked back.
    const Endpoints later = endpoints(*q, 35, 5);
    ASSERT_EQ(later.page.status, 0u);
    ASSERT_EQ(later.page.rows.size(), 5u);
    EXPECT_TRUE(later.page.rows[0].hasM);
    EXPECT_TRUE(later.page.rows[0].hasS);
    // The short-term window of hop 35 starts at hop 6, well before this page. Equality is exact,
    // so a row's values must not depend on where its page begins.
    EXPECT_EQ(later.page.rows[0].mEndpoint, first.page.rows[35].mEndpoint);
    EXPECT_EQ(later.page.rows[0].sEndpoint, first.page.rows[35].sEndpoint);
    EXPECT_EQ(endpoints(*q, 60, 1).page.status, 2u);
    // Hops 58 and 59 are the only ones left, so the page is shortened to two rows.
    EXPECT_EQ(endpoints(*q, 58, 10).page.rows.size(), 2u);
}

} // namespace
} // namespace kirvo
