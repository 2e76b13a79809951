/*
 * Checks the planning of a heal, which keeps the hops whose transport clock falls inside a frame
 * window and drops the others from a selection. Hand-made transport spans go into a journal, the
 * journal maps capture samples to frames, and the planner combines it with the metered hops and
 * the current selection. The result is a checkpoint that takes effect only when it is restored
 * into the selection. Pins taken beforehand tie a plan to the state it was computed from, so they
 * have to be read after the last change to the selection.
 */
#include "QueryFixture.h"

#include "programme/ProgrammeHeal.h"
#include "programme/ProgrammeTransportJournal.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kirvo {
namespace {

using namespace query_testing;

// Five seconds of programme: 50 hops covering capture samples [0, 240000).
constexpr std::int64_t kEnd = 5 * 48000;

// Each call takes two fresh ordinals from a counter shared by the whole run: 0 and 1, then 2 and
// 3. Spans listed in braces are evaluated left to right, so their ordinals rise in list order. A
// negative host means that the host clock equals the capture position.
ProgrammeTransportSpan span(std::int64_t begin, std::int64_t end, std::uint32_t base = 25, double origin = 0.0,
                            bool playing = true, std::int64_t host = -1) {
    static std::uint64_t ordinal = 0;
    ProgrammeTransportSpan s;
    s.captureBegin = begin;
    s.captureEnd = end;
    s.hostSampleBegin = host < 0 ? begin : host;
    s.firstOrdinal = ordinal;
    s.lastOrdinal = ++ordinal;
    ++ordinal;
    s.frameRateBase = base;
    s.editOriginSeconds = origin;
    s.hasEditOrigin = true;
    s.hasHostSample = true;
    s.playing = playing;
    return s;
}

// The fixed ordinals 1000 and 1001 lie above those the few span() calls here hand out, so a gap
// placed last in a list also comes last by ordinal.
ProgrammeTransportSpan gapSpan(std::int64_t begin, std::int64_t end) {
    ProgrammeTransportSpan s;
    s.captureBegin = begin;
    s.captureEnd = end;
    s.firstOrdinal = 1000;
    s.lastOrdinal = 1001;
    s.gap = true;
    return s;
}

// The end frame is exclusive: window(3, 100) covers frames 3 to 99.
ProgrammeHealWindow window(std::uint64_t first, std::uint64_t end, std::uint32_t base = 25, bool drop = false,
                           bool native = false, bool pulldown = false) {
    ProgrammeHealWindow w;
    w.firstFrame = first;
    w.endFrame = end;
    w.base = base;
    w.drop = drop;
    w.nativeClock = native;
    w.pulldown = pulldown;
    return w;
}

ProgrammeTransportJournal journalOf(std::vector<ProgrammeTransportSpan> spans) {
    ProgrammeTransportJournal j;
    j.prepare();
    j.restore(std::move(spans), false);
    return j;
}

// The initialiser is positional, so its order has to match the fields of ProgrammeHealPlanPins.
ProgrammeHealPlanPins pinsOf(const ProgrammeIngester& in, const Selection& s) {
    return {in.envelope().sourceId, in.envelope().producerGeneration, in.revision(), s.revision()};
}

// The five seconds are metered once and shared by the tests of the suite, which reach the ingester
// through a const reference. Selections and journals are built per test, so no cut carries over
// from one to the next.
class ProgrammeHeal : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        programme_ = new MeteredProgramme(meter(5, wanderingLevel));
        programme_->feed();
    }
    static void TearDownTestSuite() {
        delete programme_;
        programme_ = nullptr;
    }
    static const ProgrammeIngester& ingester() { return *programme_->ingester; }
    static inline MeteredProgramme* programme_ = nullptr;
};

TEST(ProgrammeHealWindowValidity, NativeAndTimecodeLimits) {
    struct Case {
        ProgrammeHealWindow w;
        bool valid;
    };
    // The limit is 100 hours counted in nominal frames, and the end frame must stay below it:
    // 360000 s * 24 = 8640000 is refused and one less passes. Pulldown does not lower it, since
    // 359999 frames at base 1 pass although 100 real hours at 0.999 fps hold only about 359640. A
    // native window may be empty, while a timecode window may not.
    const std::vector<Case> cases = {
        {window(0, 8639999, 24, false, true), true},
        {window(0, 8640000, 24, false, true), false},  // 100 hours at 24 fps
        {window(0, 43199999, 240, false, true), true}, // the rate is capped at 120
        {window(0, 43200000, 240, false, true), false},
        {window(0, 359999, 1, false, true, true), true}, // 0.999 fps: 360,000 frames
        {window(0, 360000, 1, false, true, true), false},
        {window(7, 7, 25, false, true), true},          // empty native window
        {window(8, 7, 25, false, true), false},
        {window(0, 10, 0, false, true), false},
        {window(0, 10, 256, false, true), false},
        {window(0, 10, 25, true, true), true},          // drop is ignored for native windows
        {window(7, 7, 25), false},
        {window(0, 10, 25, true), false},               // 25 fps drop frame
        {window(0, 10, 30, true), true},
        {window(0, 10, 60, true), true},
        {window(0, 10, 25, false, false, true), false}, // 25 fps pulldown
        {window(0, 10, 24, false, false, true), true},
        {window(0, 10, 48), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(validProgrammeHealWindow(c.w), c.valid)
            << c.w.firstFrame << ".." << c.w.endFrame << " @" << c.w.base << (c.w.nativeClock ? " native" : "");
}

TEST(ProgrammeHealWindowValidity, StatusWords) {
    // The position in the array is the numeric status, so a new status inserted in the middle
    // would shift the words after it.
    const char* words[] = {"Ok", "StaleIdentity", "InvalidRate", "InvalidWindow", "NoHistory",
                           "TransportIncomplete", "MissingClock", "ChangedFormat", "ClockWrapAmbiguous",
                           "PartialHop", "PageReadFailed", "CapacityExhausted", "RevisionExhausted",
                           "AllocationFailed", "QueryFailed", "NoOverlap"};
    for (std::uint32_t i = 0; i < 16; ++i) EXPECT_STREQ(programmeHealPlanStatusToString(i), words[i]);
    EXPECT_STREQ(programmeHealPlanStatusToString(16), "Unknown");
}

TEST_F(ProgrammeHeal, HopClassesAgainstTheFrameGrid) {
    const ProgrammeTransportJournal j = journalOf({span(0, kEnd)});
    // At 25 fps a hop of 4,800 samples spans 2.5 frames: hop k covers frames floor(2.5k)..floor(2.5k + 2.49).
    EXPECT_EQ(classifyProgrammeHealHop(j, 0, 4800, kRate, window(3, 100), 0.0), kHealHopOutside);
    // A frame is 1920 samples, so this hop runs from 2.5 to just under 5 and touches frames 2 to
    // 4. Frame 2 lies before the window, which makes the hop partial.
    EXPECT_EQ(classifyProgrammeHealHop(j, 4800, 9600, kRate, window(3, 100), 0.0), kHealHopPartial);
    // Samples 9600 to 14399 fall in frames 5 to 7, all within the window.
    EXPECT_EQ(classifyProgrammeHealHop(j, 9600, 14400, kRate, window(3, 100), 0.0), kHealHopInside);
    // An empty sample range and an offset that is not a number are reported as invalid, apart from
    // a valid range for which the journal has no span.
    EXPECT_EQ(classifyProgrammeHealHop(j, 9600, 9600, kRate, window(3, 100), 0.0), kHealHopInvalid);
    EXPECT_EQ(classifyProgrammeHealHop(j, 0, 4800, kRate, window(3, 100), std::nan("")), kHealHopInvalid);
    EXPECT_EQ(classifyProgrammeHealHop(j, kEnd, kEnd + 10, kRate, window(3, 100), 0.0), kHealHopClockMissing);
    // Native clock: the coordinate offset moves the hop by whole seconds of frames.
    EXPECT_EQ(classifyProgrammeHealHop(j, 0, 4800, kRate, window(25, 28, 25, false, true), 1.0), kHealHopInside);
    // A hop crossing into a span that does not continue the previous one has no clock.
    const ProgrammeTransportJournal split = journalOf({span(0, 7000), span(8000, kEnd)});
    // The hop needs samples 7000 to 8000, which neither span covers.
    EXPECT_EQ(classifyProgrammeHealHop(split, 4800, 9600, kRate, window(0, 200), 0.0), kHealHopClockMissing);
    // A hop split over two contiguous spans with one piece in and one out is partial.
    const ProgrammeTransportJournal jump = journalOf({span(0, 7200), span(7200, kEnd, 25, 0.0, true, 480000)});
    // The piece up to sample 7200 lies in frames 2 and 3. The rest continues at host sample
    // 480000, which is frame 250 and beyond the end at 200.
    EXPECT_EQ(classifyProgrammeHealHop(jump, 4800, 9600, kRate, window(0, 200), 0.0), kHealHopPartial);
}

TEST_F(ProgrammeHeal, PlanStatusTable) {
    // With zero seconds metered there are no hops, which is what the NoHistory row needs.
    MeteredProgramme empty = meter(0, wanderingLevel);
    struct Case {
        const char* word;
        std::vector<ProgrammeTransportSpan> spans;
        ProgrammeHealWindow w;
        std::uint64_t maxRanges = 64;
        bool staleSource = false;
        bool exhaustedSelection = false;
        bool emptyProgramme = false;
        std::uint64_t kept = 0;  // newKeptHops when "Ok"
    };
    // Window 3 to 100 keeps hops 2 to 39, because hop 1 straddles frame 3 and hop 40 starts at
    // frame 100: 38 hops. Native window 25 to 128 keeps hops 10 to 49, 40 in all. The gap row
    // fails although its gap starts after the last hop. In the wrap row, an origin of 86399 s plus
    // five seconds passes 24 hours. The capacity row allows one range, but dropping hops 0 to 1
    // and 40 to 49 takes two.
    const std::vector<Case> cases = {
        {"Ok", {span(0, kEnd)}, window(3, 100), 64, false, false, false, 38},
        {"Ok", {span(0, kEnd)}, window(25, 128, 25, false, true), 64, false, false, false, 40},
        // Transport stopped: every hop maps to the one frame at host sample 96,000.
        {"Ok", {span(0, kEnd, 25, 0.0, false, 96000)}, window(50, 51), 64, false, false, false, 50},
        {"StaleIdentity", {span(0, kEnd)}, window(3, 100), 64, true},
        {"InvalidWindow", {span(0, kEnd)}, window(0, 100, 25, true)},
        {"NoHistory", {span(0, kEnd)}, window(3, 100), 64, false, false, true},
        {"TransportIncomplete", {span(0, kEnd), gapSpan(kEnd, kEnd + 100)}, window(3, 100)},
        {"MissingClock", {span(9600, kEnd)}, window(3, 100)},
        {"ChangedFormat", {span(0, kEnd, 30)}, window(3, 100)},
        {"ClockWrapAmbiguous", {span(0, kEnd, 25, 86399.0)}, window(3, 100)},
        {"CapacityExhausted", {span(0, kEnd)}, window(3, 100), 1},
        {"RevisionExhausted", {span(0, kEnd)}, window(3, 100), 64, false, true},
    };
    for (const Case& c : cases) {
        const ProgrammeIngester& in = c.emptyProgramme ? *empty.ingester : ingester();
        Selection selection(c.maxRanges);
        // The largest 64-bit value leaves no next revision for the plan to use.
        if (c.exhaustedSelection) {
            Selection::Checkpoint cp;
            cp.revision = ~std::uint64_t{0};
            ASSERT_EQ(selection.restore(cp), 0u);
        }
        // The pins are read after the restore above; taken earlier, they would be stale and hide
        // the exhausted revision.
        ProgrammeHealPlanPins pins = pinsOf(in, selection);
        if (c.staleSource) pins.sourceId = "other";
        const ProgrammeTransportJournal j = journalOf(c.spans);
        auto plan = std::make_unique<ProgrammeHealPlan>();
        // A marker value that no plan over 50 hops can produce, so a failing call that writes to
        // its output is noticed.
        plan->existingKeptHops = 999;
        const std::uint32_t status = planProgrammeHeal(in, j, selection, pins, c.w, *plan, 0.0);
        EXPECT_STREQ(programmeHealPlanStatusToString(status), c.word);
        if (status != kHealOk) {
            EXPECT_EQ(plan->existingKeptHops, 999u) << c.word;  // untouched
            continue;
        }
        EXPECT_EQ(plan->existingKeptHops, 50u);
        EXPECT_EQ(plan->newKeptHops, c.kept);
        EXPECT_EQ(plan->newDroppedHops, 50u - c.kept);
        EXPECT_EQ(plan->evidence.measuredHops, c.kept);
        EXPECT_EQ(plan->summary.measuredHops, c.kept);
        EXPECT_EQ(plan->checkpoint.healRestriction, plan->checkpoint.deleted);
        EXPECT_TRUE(plan->checkpoint.healRestrictionActive);
        EXPECT_EQ(plan->checkpoint.healWindow, c.w);
        // One revision per dropped run, or one for a heal that drops nothing.
        EXPECT_EQ(plan->checkpoint.revision, c.kept == 38 ? 3u : 2u);
    }
}

TEST_F(ProgrammeHeal, DropsTheStraddlingHopAndKeepsThePinnedRevisionWhenRepeated) {
    const std::vector<HopRow> rows = programme_->hopRows();
    const ProgrammeTransportJournal j = journalOf({span(0, kEnd)});
    Selection selection(64);
    ASSERT_EQ(selection.drop({rows[20].ordinal, rows[21].ordinal}), 0u);  // a user cut inside the window
    auto plan = std::make_unique<ProgrammeHealPlan>();
    ASSERT_EQ(planProgrammeHeal(ingester(), j, selection, pinsOf(ingester(), selection), window(3, 100), *plan, 0.0),
              kHealOk);
    // The cut removes hop 20, leaving 49. The window alone would keep 38 hops, and hop 20 is one
    // of them, so 37 remain and 12 are newly dropped: two at the front and ten at the back.
    EXPECT_EQ(plan->existingKeptHops, 49u);
    EXPECT_EQ(plan->newKeptHops, 37u);
    EXPECT_EQ(plan->newDroppedHops, 12u);
    // The ranges added by the heal end one past the ordinal of their last hop, while the user's
    // cut keeps the end it was given.
    const std::vector<OrdinalRange> expected = {
        {rows[0].ordinal, rows[1].ordinal + 1},   // outside, then straddling frame 3
        {rows[20].ordinal, rows[21].ordinal},     // the user's cut
        {rows[40].ordinal, rows[49].ordinal + 1}, // past the end frame
    };
    EXPECT_EQ(plan->checkpoint.deleted, expected);
    EXPECT_GT(plan->checkpoint.revision, selection.revision());

    // Commit, then plan the same window again: nothing changes, not even the revision.
    ASSERT_EQ(selection.restore(plan->checkpoint), 0u);
    auto again = std::make_unique<ProgrammeHealPlan>();
    ASSERT_EQ(planProgrammeHeal(ingester(), j, selection, pinsOf(ingester(), selection), window(3, 100), *again, 0.0),
              kHealOk);
    // The whole checkpoint is compared, revision included. A heal that drops nothing takes a new
    // revision only when it changes the restriction, and here the same window is already in force.
    EXPECT_EQ(again->checkpoint, selection.checkpoint());
    EXPECT_EQ(again->newDroppedHops, 0u);
    EXPECT_EQ(again->evidence.g10, plan->evidence.g10);

    // The old plan's pins no longer match.
    ProgrammeHealPlanPins stale = pinsOf(ingester(), selection);
    // The other three pins still match, so one outdated revision is enough to refuse the plan.
    stale.selectionRevision -= 1;
    EXPECT_EQ(planProgrammeHeal(ingester(), j, selection, stale, window(3, 100), *again, 0.0), kHealStaleIdentity);
}

} // namespace
} // namespace kirvo
