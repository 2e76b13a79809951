/*
 * Drives the master timeline with sequences of hops and checks the rows it closes. Ten contiguous
 * hops fill a row; a break in epoch, sequence, capture position or generation closes the open row
 * early and appends gap rows before the new hop starts another. The value tests then check which
 * hops contribute to a row's loudness and power, and the clock tests how a row gets the host
 * sample of its start. The last test ties the revision to hops and appended rows, the count a
 * reader can use to notice changes.
 */
#include "MasterFixture.h"
#include "master/RerovevMasterTimeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace kirvo {
namespace {

using namespace master_model_testing;
using Row = RerovevMasterTimeline::Row;
constexpr float kInf = std::numeric_limits<float>::infinity();

// One call to add(). The defaults describe an accepted hop, so a case only names what it changes.
struct Step {
    ProgrammeHopEvent hop;
    std::int32_t generation = kGeneration;
    double rate = kRate;
};

std::vector<Step> run(std::uint64_t epoch, std::uint64_t first, std::uint64_t last, double lufs = -23.0) {
    std::vector<Step> steps;
    for (std::uint64_t s = first; s <= last; ++s) steps.push_back({hop(epoch, s, lufs)});
    return steps;
}

// Joins runs in feeding order; the break under test lies where two runs meet.
std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Feeds each hop with an invalid, unmarked clock, so clocks play no part in the sequence and value
// cases.
std::unique_ptr<RerovevMasterTimeline> feed(const std::vector<Step>& steps, bool takeAnyClock = true) {
    auto timeline = std::make_unique<RerovevMasterTimeline>(RerovevMasterTimeline::Storage::Full);
    for (const Step& s : steps) timeline->add(s.hop, s.generation, s.rate, RerovevHostClock{}, takeAnyClock);
    return timeline;
}

struct SequenceCase {
    std::string name;
    std::vector<Step> steps;
    std::uint64_t total;       // closed rows appended
    std::uint64_t gapRows;     // held closed gap rows
    std::uint64_t partialRows; // held closed rows cut short
    std::uint64_t openHops;
};

class TimelineSequence : public testing::TestWithParam<SequenceCase> {};

TEST_P(TimelineSequence, ClosesRowsAndAppendsGapRowsAsTheHopsRequire) {
    const SequenceCase& c = GetParam();
    const auto timeline = feed(c.steps);
    EXPECT_EQ(timeline->total(), c.total);
    EXPECT_EQ(timeline->partialHops(), c.openHops);
    std::uint64_t gaps = 0;
    std::uint64_t partials = 0;
    for (const auto& [index, row] : rowsAfter(*timeline)) {
        // The open row is listed last under the index total(), one past the newest closed row. It
        // must be left out, since the expected gap and partial counts cover closed rows only.
        if (index == timeline->total()) continue; // the open row
        gaps += row.gap ? 1 : 0;
        partials += row.partial ? 1 : 0;
    }
    EXPECT_EQ(gaps, c.gapRows);
    EXPECT_EQ(partials, c.partialRows);
}

std::vector<Step> brokenCapture() {
    std::vector<Step> steps = run(1, 1, 3) + run(1, 4, 4);
    // Moves the hop by one sample with its length and sequence number unchanged, so only the
    // capture position shows the break.
    steps.back().hop.captureBegin += 1;
    steps.back().hop.captureEnd += 1;
    return steps;
}

std::vector<Step> newGeneration() {
    std::vector<Step> steps = run(1, 1, 3) + run(1, 4, 4);
    // Sequence and capture positions still adjoin; the generation alone breaks the run.
    steps.back().generation = 2;
    return steps;
}

std::vector<Step> refusedHops() {
    std::vector<Step> steps = run(1, 1, 3);
    // The refused hops must leave no trace: after five of them the accepted hop 4 still adjoins
    // hop 3, giving four open hops and no gap row. The rates lie just outside 8,000 and 192,000,
    // and NaN is tried as well because it fails ordinary comparisons.
    steps.push_back({hop(1, 4), 0, kRate});
    steps.push_back({hop(1, 4), -1, kRate});
    steps.push_back({hop(1, 4), kGeneration, 7999.0});
    steps.push_back({hop(1, 4), kGeneration, 192001.0});
    steps.push_back({hop(1, 4), kGeneration, std::nan("")});
    steps.push_back({hop(1, 4)});
    return steps;
}

// A forward jump appends one gap row per missing hop: from 2 to 7 the hops 3 to 6 are missing, so
// four gap rows follow the partial one, five in all. The number is capped at 86,400, which the
// jump over 999,999 hops reaches. Breaks without a countable distance, such as a new epoch, a step
// back or a new generation, append a single gap row. Rows closed at ten hops are not partial, so
// 25 hops give two full rows and five open hops.
INSTANTIATE_TEST_SUITE_P(Hops, TimelineSequence,
                         testing::Values(SequenceCase{"TenContiguousHops", run(1, 1, 10), 1, 0, 0, 0},
                                         SequenceCase{"NineHopsThenANewEpoch", run(1, 1, 9) + run(2, 1, 1), 2, 1, 1, 1},
                                         SequenceCase{"SequenceJumpOfFive", run(1, 1, 2) + run(1, 7, 7), 5, 4, 1, 1},
                                         // 86,400 gap rows: the partial row before them is overwritten.
                                         SequenceCase{"SequenceJumpOfAMillion", run(1, 1, 2) + run(1, 1000002, 1000002),
                                                      86401, 86400, 0, 1},
                                         SequenceCase{"SequenceGoingBack", run(1, 1, 5) + run(1, 3, 3), 2, 1, 1, 1},
                                         SequenceCase{"CaptureBreakAtTheNextSequence", brokenCapture(), 2, 1, 1, 1},
                                         SequenceCase{"NewGeneration", newGeneration(), 2, 1, 1, 1},
                                         SequenceCase{"RefusedRateOrGeneration", refusedHops(), 0, 0, 0, 4},
                                         SequenceCase{"TwentyFiveContiguousHops", run(1, 1, 25), 2, 0, 0, 5}),
                         [](const testing::TestParamInfo<SequenceCase>& info) { return info.param.name; });

// Expected values of the first row. A maximum without a supported hop stays at minus infinity and
// a minimum at plus infinity, so sMax below sMin means that no short-term value was seen.
struct ValueCase {
    std::string name;
    std::vector<Step> steps;
    float sMax, sMin, mMax, rms;
};

class TimelineRowValues : public testing::TestWithParam<ValueCase> {};

TEST_P(TimelineRowValues, FirstRowCarriesTheMaximaOfItsSupportedHops) {
    const ValueCase& c = GetParam();
    const auto rows = rowsAfter(*feed(c.steps));
    ASSERT_FALSE(rows.empty());
    const Row& row = rows.front().second;
    EXPECT_FLOAT_EQ(row.sMax, c.sMax);
    EXPECT_FLOAT_EQ(row.sMin, c.sMin);
    EXPECT_FLOAT_EQ(row.mMax, c.mMax);
    EXPECT_FLOAT_EQ(row.rms, c.rms);
    // The true peak is a linear amplitude in the hop and is stored in dB; it needs no window
    // support and is the same in each case.
    EXPECT_FLOAT_EQ(row.tp, static_cast<float>(20.0 * std::log10(0.5)));
}

// Hops 21..29 carry −30 LUFS but no short-term support; hop 30, the only supported one, −10.
std::vector<Step> oneShortTermHop() {
    // If unsupported hops were counted, sMin would be -30 instead of -10. Clearing the momentary
    // support as well leaves mMax at minus infinity.
    std::vector<Step> steps = run(1, 21, 29, -30.0) + run(1, 30, 30, -10.0);
    for (Step& s : steps) s.hop.mFullSupport = false;
    return steps;
}

// Both ways of having no power must give minus infinity: a zero denominator must not be divided
// by, and a zero sum has no finite logarithm. The loudness values are unaffected.
std::vector<Step> withoutPower(bool zeroDenominator) {
    std::vector<Step> steps = run(1, 31, 40, -20.0);
    for (Step& s : steps) {
        if (zeroDenominator) {
            s.hop.rawPowerDenominator = 0;
        } else {
            s.hop.rawPowerSum = 0.0;
        }
    }
    return steps;
}

std::vector<Step> risingLoudness() {
    std::vector<Step> steps;
    for (std::uint64_t k = 0; k < 10; ++k) steps.push_back({hop(1, 31 + k, -29.0 + static_cast<double>(k))});
    return steps;
}

// The RMS is the power sum over its denominator in dB: 0.25 gives 10 * log10(0.25) = -6.0206. In
// the rising case the levels run from -29 to -20, which become the minimum and the maximum.
INSTANTIATE_TEST_SUITE_P(
    Rows, TimelineRowValues,
    testing::Values(ValueCase{"RisingLoudness", risingLoudness(), -20.0f, -29.0f, -20.0f, -6.0206f},
                    ValueCase{"NoShortTermSupport", run(1, 1, 10, -18.0), -kInf, kInf, -18.0f, -6.0206f},
                    ValueCase{"OneShortTermHop", oneShortTermHop(), -10.0f, -10.0f, -kInf, -6.0206f},
                    ValueCase{"ZeroPowerDenominator", withoutPower(true), -20.0f, -20.0f, -20.0f, -kInf},
                    ValueCase{"ZeroPowerSum", withoutPower(false), -20.0f, -20.0f, -20.0f, -kInf}),
    [](const testing::TestParamInfo<ValueCase>& info) { return info.param.name; });

struct ClockCase {
    std::string name;
    bool takeAnyClock;
    bool valid;
    std::int64_t hostSample;
};

class TimelineRowClock : public testing::TestWithParam<ClockCase> {};

// The row's first hop has no host clock but a seek mark; the second a valid clock and a timecode
// mark. The row's clock names the host sample at the row's start and gathers both marks.
TEST_P(TimelineRowClock, TakesTheClockOfTheRowStartAndGathersEveryMark) {
    const ClockCase& c = GetParam();
    RerovevMasterTimeline timeline(RerovevMasterTimeline::Storage::Full);
    RerovevHostClock first{};
    first.marks = kHostClockMarkSeek;
    RerovevHostClock second{};
    second.valid = true;
    second.hostSample = 1'000'000;
    second.frameRateBase = 25;
    second.marks = kHostClockMarkTimecode;
    timeline.add(hop(1, 1), kGeneration, kRate, first, c.takeAnyClock);
    timeline.add(hop(1, 2), kGeneration, kRate, second, c.takeAnyClock);
    // Two hops do not fill a row, so it is closed by hand before it is read.
    timeline.flushPartial();
    const auto rows = rowsAfter(timeline);
    ASSERT_EQ(rows.size(), 1u);
    const RerovevHostClock& clock = rows[0].second.clock;
    EXPECT_EQ(clock.valid, c.valid);
    EXPECT_EQ(clock.hostSample, c.hostSample);
    EXPECT_EQ(clock.sampleRate, c.valid ? kRate : 0.0);
    EXPECT_EQ(clock.marks, kHostClockMarkSeek | kHostClockMarkTimecode);
}

// The clock comes from the second hop, one hop after the row start, so it is taken back by 4,800
// samples: 1,000,000 - 4,800 = 995,200. When only the first hop may give the clock, the row has
// none, yet the marks of both hops are kept.
INSTANTIATE_TEST_SUITE_P(Clocks, TimelineRowClock,
                         testing::Values(ClockCase{"AnyHopGivesTheClock", true, true, 1'000'000 - kHop},
                                         ClockCase{"OnlyTheFirstHopGivesTheClock", false, false, 0}),
                         [](const testing::TestParamInfo<ClockCase>& info) { return info.param.name; });

TEST(TimelineRowClock, AClockThatCannotReachBackToTheRowStartIsNotTaken) {
    RerovevMasterTimeline timeline(RerovevMasterTimeline::Storage::Full);
    RerovevHostClock early{};
    early.valid = true;
    // Taking this back by the 4,800 samples to the row start would fall below the smallest 64-bit
    // value, so the row stays without a clock.
    early.hostSample = std::numeric_limits<std::int64_t>::min() + 1;
    timeline.add(hop(1, 1), kGeneration, kRate, RerovevHostClock{}, true);
    timeline.add(hop(1, 2), kGeneration, kRate, early, true);
    timeline.flushPartial();
    EXPECT_FALSE(rowsAfter(timeline).at(0).second.clock.valid);
}

TEST(TimelineRevision, CountsEveryHopAndEveryAppendedRow) {
    // Hop 10 closes its row exactly, so the jump to 14 leaves no partial row and adds gap rows for
    // hops 11 to 13 only. The revision starts at 1 and ends at 16.
    const auto timeline = feed(run(1, 1, 10) + run(1, 14, 14)); // 11 hops, 1 full row, 3 gap rows
    EXPECT_EQ(timeline->revision(), 1u + 11u + 4u);
}

} // namespace
} // namespace kirvo
