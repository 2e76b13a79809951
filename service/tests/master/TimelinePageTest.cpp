/*
 * Checks how a timeline hands its rows out, through cursor pages and through saved images, at the
 * edges of a ring that holds 86,400 rows. The two builders make the inputs: gap rows fill the ring
 * at one row per call, and hop rows carry levels that can be recognised when read back. Row
 * numbers go on counting after the ring wraps, so the expected values tell apart the rows counted,
 * the rows held and the open row that follows the closed ones.
 */
#include "MasterFixture.h"
#include "master/RerovevMasterTimeline.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>

namespace kirvo {
namespace {

using namespace master_model_testing;
using Timeline = RerovevMasterTimeline;

std::unique_ptr<Timeline> withGapRows(std::uint64_t rows) {
    auto timeline = std::make_unique<Timeline>(Timeline::Storage::Full);
    for (std::uint64_t k = 0; k < rows; ++k) timeline->markGap();
    return timeline;
}

// Closed rows 0..(closed − 1) of ten contiguous hops each (row r at −30 + r LUFS), then `open` hops
// in the open row.
std::unique_ptr<Timeline> withHopRows(std::uint64_t closed, std::uint64_t open) {
    auto timeline = std::make_unique<Timeline>(Timeline::Storage::Full);
    for (std::uint64_t r = 0; r < closed; ++r) {
        // r * 10 + s runs 1..10, then 11..20, so the hop sequence is unbroken across rows; a jump
        // in it would put gap rows among the expected ones.
        for (std::uint64_t s = 1; s <= 10; ++s)
            timeline->add(hop(1, r * 10 + s, -30.0 + static_cast<double>(r)), kGeneration, kRate, {}, true);
    }
    // `open` has to stay below ten, since a tenth hop would close the row.
    for (std::uint64_t s = 1; s <= open; ++s) timeline->add(hop(1, closed * 10 + s), kGeneration, kRate, {}, true);
    return timeline;
}

TEST(TimelinePage, TheRowAfterAFullDayOverwritesTheOldest) {
    const auto timeline = withGapRows(86401);
    Timeline::Page page;
    // A cursor names the last row already read, so 0 asks for row 1 onwards. The 86,401 rows are
    // numbered 0 to 86,400, and just row 0 has been overwritten.
    ASSERT_TRUE(timeline->page(0, 2, page));
    EXPECT_EQ(page.total, 86401u);
    EXPECT_EQ(page.retained, 86400u);
    EXPECT_FALSE(page.cursorEvicted); // row 1 is the oldest: nothing after the cursor was lost
    ASSERT_EQ(page.rows.size(), 2u);
    EXPECT_EQ(page.rows[0].first, 1u);

    // Without a cursor the page starts at the oldest held row, and no eviction is reported
    // although row 0 is gone.
    ASSERT_TRUE(timeline->page(std::nullopt, 1, page));
    EXPECT_EQ(page.rows.at(0).first, 1u);
    EXPECT_FALSE(page.cursorEvicted);

    timeline->markGap(); // row 1 goes too
    // Rows 2 to 86,401 are held now. Cursor 0 expects row 1 next, so the page starts at row 2 and
    // flags the loss.
    ASSERT_TRUE(timeline->page(0, 1, page));
    EXPECT_TRUE(page.cursorEvicted);
    EXPECT_EQ(page.rows.at(0).first, 2u);
}

TEST(TimelinePage, LimitsOutsideOneTo1024FailAndLeaveThePageAlone) {
    const auto timeline = withHopRows(2, 0);
    Timeline::Page page;
    // A marker value: it is still there after a refused call only if the call left the page
    // unwritten.
    page.total = 77;
    for (std::size_t limit : {std::size_t{0}, std::size_t{1025}}) {
        EXPECT_FALSE(timeline->page(std::nullopt, limit, page)) << limit;
        EXPECT_EQ(page.total, 77u);
    }
    EXPECT_TRUE(timeline->page(std::nullopt, 1024, page));
}

TEST(TimelinePage, TheOpenRowComesLastOnceEveryClosedRowWasRead) {
    const auto timeline = withHopRows(3, 3);
    Timeline::Page page;
    ASSERT_TRUE(timeline->page(std::nullopt, 10, page));
    EXPECT_TRUE(page.hasPartial);
    ASSERT_EQ(page.rows.size(), 4u);
    // The total leaves the open row out: closed rows 0 to 2 make it 3, which is also the open
    // row's number.
    EXPECT_EQ(page.rows.back().first, page.total);
    EXPECT_TRUE(page.rows.back().second.partial);
    EXPECT_FLOAT_EQ(page.rows.back().second.rms, -6.0206f); // computed as when the row closes
    EXPECT_FALSE(page.rows[2].second.partial);

    ASSERT_TRUE(timeline->page(std::nullopt, 3, page)); // the limit ends the page before it
    EXPECT_EQ(page.rows.back().first, 2u);
    ASSERT_TRUE(timeline->page(2, 3, page));
    ASSERT_EQ(page.rows.size(), 1u);
    EXPECT_EQ(page.rows[0].first, 3u);
    ASSERT_TRUE(timeline->page(3, 3, page)); // a cursor at the open row reads nothing more
    EXPECT_TRUE(page.rows.empty());
    // Adding one to this cursor would wrap to 0 and read the timeline from its start again.
    ASSERT_TRUE(timeline->page(~std::uint64_t{0}, 3, page));
    EXPECT_TRUE(page.rows.empty());
}

TEST(TimelineImage, AFullRingWithAnOpenRowSavesADayAndRestoresToStartWithAGap) {
    auto timeline = withGapRows(86400);
    for (std::uint64_t s = 1; s <= 3; ++s) timeline->add(hop(1, s, -14.0), kGeneration, kRate, {}, true);
    const Timeline::Saved saved = timeline->save();
    // An image counts the open row as a row: 86,400 closed rows and the open one make 86,401, so
    // the oldest closed row is dropped to keep the image at a day.
    EXPECT_EQ(saved.total, 86401u);
    ASSERT_EQ(saved.rows.size(), 86400u);
    EXPECT_TRUE(saved.rows.back().partial);
    EXPECT_FLOAT_EQ(saved.rows.back().sMax, -std::numeric_limits<float>::infinity());

    Timeline restored(Timeline::Storage::Full);
    ASSERT_TRUE(restored.restore(saved));
    EXPECT_EQ(restored.total(), 86401u);
    EXPECT_EQ(restored.retained(), 86400u);
    EXPECT_EQ(restored.revision(), 86401u);
    EXPECT_EQ(restored.save(), saved);

    // Hop 4 follows the saved hop 3, yet the restored row 86,400 is not continued: a gap row takes
    // number 86,401 and the hop opens row 86,402.
    restored.add(hop(1, 4), kGeneration, kRate, {}, true); // would continue the saved open row's hops
    EXPECT_EQ(restored.total(), 86402u);
    Timeline::Page page;
    ASSERT_TRUE(restored.page(86400, 5, page));
    ASSERT_EQ(page.rows.size(), 2u);
    EXPECT_TRUE(page.rows[0].second.gap);
    EXPECT_EQ(page.rows[1].first, 86402u); // the new hop's open row
}

TEST(TimelineImage, RestoreRefusesAnImpossibleImageAndKeepsTheTimeline) {
    auto timeline = withHopRows(2, 1);
    const Timeline::Saved before = timeline->save();
    // The total agrees with the rows here, so the refusal can come only from holding one row more
    // than a day.
    Timeline::Saved tooMany;
    tooMany.rows.resize(86401);
    tooMany.total = 86401;
    // Three rows held out of two ever counted cannot be.
    Timeline::Saved shortTotal;
    shortTotal.rows.resize(3);
    shortTotal.total = 2;
    EXPECT_FALSE(timeline->restore(tooMany));
    EXPECT_FALSE(timeline->restore(shortTotal));
    EXPECT_EQ(timeline->save(), before);
}

TEST(TimelineImage, ClosedPrefixNeedsEveryRowBeforeItsEnd) {
    const auto timeline = withGapRows(86402); // rows 2..86,401 held
    Timeline::Saved out;
    out.total = 5;
    // End 1 lies before the oldest held row, and 86,403 lies past the 86,402 closed rows. Both
    // leave `out` as it was.
    EXPECT_FALSE(timeline->saveClosedPrefix(1, out));
    EXPECT_FALSE(timeline->saveClosedPrefix(86403, out));
    EXPECT_EQ(out.total, 5u);
    ASSERT_TRUE(timeline->saveClosedPrefix(0, out));
    EXPECT_EQ(out.total, 0u);
    EXPECT_TRUE(out.rows.empty());
    ASSERT_TRUE(timeline->saveClosedPrefix(12, out));
    EXPECT_EQ(out.total, 12u);
    // Rows 0 and 1 are overwritten, so a prefix ending at 12 counts 12 rows but carries the ten
    // numbered 2 to 11.
    EXPECT_EQ(out.rows.size(), 10u);

    const auto rows = withHopRows(3, 4);
    ASSERT_TRUE(rows->saveClosedPrefix(2, out));
    ASSERT_EQ(out.rows.size(), 2u);
    // Row 1 was fed at -30 + 1 = -29, and the open row's four hops stay out of the prefix.
    EXPECT_FLOAT_EQ(out.rows[1].mMax, -29.0f);
}

TEST(TimelineImage, EmptyingKeepsTheStorageAndStartsOver) {
    auto timeline = withHopRows(2, 5);
    timeline->clear();
    EXPECT_EQ(timeline->total(), 0u);
    EXPECT_EQ(timeline->revision(), 1u);
    EXPECT_EQ(timeline->capacity(), Timeline::kMaxRows);
    // The open row's five hops are dropped along with the two closed rows.
    EXPECT_EQ(timeline->save(), Timeline::Saved{});
    timeline->add(hop(7, 1), kGeneration, kRate, {}, true); // no last hop: no gap row
    EXPECT_EQ(timeline->total(), 0u);
    EXPECT_EQ(timeline->partialHops(), 1u);
}

} // namespace
} // namespace kirvo
