/*
 * Checks the evidence a ProgrammeQuery computes from ingested hops against the meter core that
 * produced them, and against hand-worked counts. A test meters a tone, feeds the recorded slots to
 * the ingester, builds a query over it and reads an Evidence record for the current ingester and
 * selection revisions. Edits go through the query's own selection, so a second read shows what a
 * cut changed. The histogram test skips the ingester and fills Evidence records directly.
 */
#include "QueryFixture.h"

#include "programme/ProgrammeQuery.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace kirvo {
namespace {

using namespace query_testing;
using Evidence = ProgrammeQuery::Evidence;

// Throws instead of returning null, so a refused limit fails the test with the reported error and
// callers can dereference the result at once.
std::unique_ptr<ProgrammeQuery> queryOver(const ProgrammeIngester& in, std::uint64_t maxIntervals = 64) {
    std::string error;
    auto q = ProgrammeQuery::make(in, {maxIntervals}, &error);
    if (!q) throw std::runtime_error(error);
    return q;
}

// Passes both current revisions, so status 0 is expected whatever edits came before. The check is
// EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
std::unique_ptr<Evidence> evidenceOf(const ProgrammeQuery& q) {
    auto ev = std::make_unique<Evidence>();
    EXPECT_EQ(q.evidenceSelected(q.ingester().revision(), q.selection().revision(), *ev), 0u);
    return ev;
}

TEST(ProgrammeQueryEvidence, UneditedProgrammeMatchesTheMeterCoreBitForBit) {
    MeteredProgramme p = meter(75, wanderingLevel);
    p.feed();
    const auto q = queryOver(*p.ingester);
    const auto ev = evidenceOf(*q);

    // The comparisons below use exact equality on doubles, so the query has to reproduce the
    // core's results to the last bit, not just closely.
    const double integrated = p.core->integrated();
    const double gate8 = p.core->integratedGate(-8.0);
    const MeterCore::LoudnessRange range = p.core->loudnessRange();
    ASSERT_TRUE(std::isfinite(integrated));
    // A wide range is required first; with a flat programme the range comparisons would prove
    // little.
    ASSERT_GT(range.lra, 5.0);
    EXPECT_EQ(ev->g10, integrated);
    EXPECT_EQ(ev->g8, gate8);
    EXPECT_EQ(ev->lra, range.lra);
    EXPECT_EQ(ev->lraLow, range.lraLow);
    EXPECT_EQ(ev->lraHigh, range.lraHigh);

    // 75 s at 4800 frames per hop is 750 hops. A momentary window spans 4 hops and a short-term
    // window 30, so the first 3 and 29 hops have no full window.
    EXPECT_EQ(ev->measuredHops, 750u);
    EXPECT_EQ(ev->deletedHops, 0u);
    EXPECT_EQ(ev->mWindowsBroken, 0u);
    EXPECT_EQ(ev->sWindowsBroken, 0u);
    EXPECT_EQ(ev->mWindowsKept, 750u - 3);
    EXPECT_EQ(ev->sWindowsKept, 750u - 29);
    EXPECT_EQ(ev->mMaxRejected, 0u);
    EXPECT_EQ(ev->sMaxRejected, 0u);
    EXPECT_FALSE(ev->multipleEpochs);
    EXPECT_DOUBLE_EQ(ev->seconds, 75.0);
    // The distribution holds two halves of equal length in one array: momentary blocks first,
    // short-term blocks after them.
    std::uint64_t mBlocks = 0, sBlocks = 0;
    for (std::size_t i = 0; i < ProgrammeQuery::kDistributionBuckets; ++i) {
        mBlocks += ev->distribution[i];
        sBlocks += ev->distribution[ProgrammeQuery::kDistributionBuckets + i];
    }
    EXPECT_EQ(mBlocks, ev->momentary.totalCount);
    EXPECT_EQ(sBlocks, 750u - 29);

    ProgrammeQuery::Summary summary;
    ASSERT_EQ(q->summarySelected(p.ingester->revision(), q->selection().revision(), summary), 0u);
    EXPECT_EQ(summary.g10, ev->g10);
    EXPECT_EQ(summary.distribution, ev->distribution);
    EXPECT_EQ(summary.sMaxCandidates, ev->sMaxCandidates);
}

TEST(ProgrammeQueryEvidence, DroppingOneHopBreaksTheWindowsThatContainIt) {
    MeteredProgramme p = meter(20, wanderingLevel);
    p.feed();
    const auto q = queryOver(*p.ingester);
    const auto before = evidenceOf(*q);
    const std::vector<HopRow> rows = p.hopRows();
    // Ranges are half-open, so this removes exactly one hop. Hop 100 lies far enough from both
    // ends of the 200 hops for its loss to touch a full set of windows.
    ASSERT_EQ(q->selection().drop({rows[100].ordinal, rows[100].ordinal + 1}), 0u);
    const auto after = evidenceOf(*q);

    EXPECT_EQ(after->deletedHops, 1u);
    EXPECT_EQ(after->measuredHops, before->measuredHops - 1);
    // Windows ending at hops 101 to 103 still contain hop 100 and count as broken. The window
    // ending at hop 100 goes with its hop, so kept windows fall by 4, not 3; likewise 29 and 30
    // for short-term.
    EXPECT_EQ(after->mWindowsBroken, before->mWindowsBroken + 3);
    EXPECT_EQ(after->sWindowsBroken, before->sWindowsBroken + 29);
    EXPECT_EQ(after->mWindowsKept, before->mWindowsKept - 4);
    EXPECT_EQ(after->sWindowsKept, before->sWindowsKept - 30);
    EXPECT_EQ(after->momentary.totalCount, before->momentary.totalCount - 4);
    // The maxima only admit hops whose own windows are whole.
    EXPECT_EQ(after->mMaxRejected, 4u);
    EXPECT_EQ(after->sMaxRejected, 30u);
}

TEST(ProgrammeQueryEvidence, StaleRevisionsLeaveTheOutputUntouched) {
    MeteredProgramme p = meter(3, wanderingLevel);
    p.feed();
    const auto q = queryOver(*p.ingester);
    auto ev = std::make_unique<Evidence>();
    // A marker value that a refused call must not overwrite.
    ev->measuredHops = 77;
    EXPECT_EQ(q->evidenceSelected(p.ingester->revision() + 1, q->selection().revision(), *ev), 1u);
    EXPECT_EQ(q->evidenceSelected(p.ingester->revision(), q->selection().revision() + 1, *ev), 2u);
    EXPECT_EQ(ev->measuredHops, 77u);

    const auto emptyIngester = makeIngester();
    auto empty = ProgrammeQuery::make(*emptyIngester, {1});
    ASSERT_TRUE(empty);
    const auto none = evidenceOf(*empty);
    EXPECT_EQ(none->g10, ProgrammeQuery::kMinusInfinity);
    EXPECT_EQ(none->leq, ProgrammeQuery::kMinusInfinity);
    EXPECT_EQ(none->rms, 0.0);
    EXPECT_EQ(none->measuredHops, 0u);

    // The two values just outside the accepted limits for the interval count.
    for (std::uint64_t bad : {std::uint64_t{0}, std::uint64_t{4097}}) {
        std::string error;
        EXPECT_FALSE(ProgrammeQuery::make(*p.ingester, {bad}, &error));
        EXPECT_EQ(error, "maxIntervals");
    }
}

TEST(ProgrammeQueryHistogram, GatesRoundingAndTheFoldedTopBucket) {
    // Inverts loudness = −0.691 + 10·log10(power), so blocks can be given in LUFS.
    const auto power = [](double lufs) { return std::pow(10.0, (lufs + 0.691) / 10.0); };
    auto ev = std::make_unique<Evidence>();
    // A short-term block that rounds to exactly −70 LUFS stays out.
    ev->shortTerm.add(power(-70.0), true);
    EXPECT_EQ(ev->shortTerm.totalCount, 0u);
    // One gated short-term block gives no range.
    ev->shortTerm.add(power(-20.0), true);
    ev->finalize();
    EXPECT_EQ(ev->lra, ProgrammeQuery::kMinusInfinity);
    EXPECT_EQ(ev->lraLow, ProgrammeQuery::kMinusInfinity);

    auto loud = std::make_unique<Evidence>();
    // Levels above 10 LUFS fold into the top bin, whose centre is 9.995. Both ends of the range
    // land there and their difference is exactly 0.
    for (double l : {10.5, 12.0, 25.0, 31.0}) loud->shortTerm.add(power(l), true);
    loud->finalize();
    EXPECT_DOUBLE_EQ(loud->lraLow, 9.995);
    EXPECT_DOUBLE_EQ(loud->lraHigh, 9.995);
    EXPECT_EQ(loud->lra, 0.0);
    EXPECT_EQ(loud->distribution[2 * ProgrammeQuery::kDistributionBuckets - 1], 4u);

    // An empty histogram has no level to gate against, so the start lies one past the last bin.
    EXPECT_EQ(ProgrammeQuery::Histogram{}.start(-10.0), ProgrammeQuery::Histogram::kBins);
    ProgrammeQuery::Histogram h;
    h.add(power(-23.0), false);
    // One block at −23 puts the relative gate at −33, which is 37 LU above the −70 floor, or 3700
    // bins of 0.01.
    EXPECT_EQ(h.start(-10.0), 3700);

    // Merging two non-empty records marks several epochs, whatever they came from.
    auto a = std::make_unique<Evidence>();
    auto b = std::make_unique<Evidence>();
    a->measuredHops = 1;
    b->measuredHops = 2;
    a->momentary.add(power(-23.0), false);
    b->momentary.add(power(-23.0), false);
    b->mMax = -12.0;
    // The merge also refreshes g10, as it is read below without a call to finalize. Two equal
    // blocks average to the same −23.
    a->merge(*b);
    EXPECT_TRUE(a->multipleEpochs);
    EXPECT_EQ(a->measuredHops, 3u);
    EXPECT_EQ(a->mMax, -12.0);
    EXPECT_NEAR(a->g10, -23.0, 1e-9);
}

} // namespace
} // namespace kirvo
