/*
 * Checks how a hop's host clock is derived from transport spans. A valid clock needs one playing
 * span with a host sample that covers the hop's whole capture range; the marks are gathered
 * separately from the spans that begin inside the hop, so a hop can have marks without a valid
 * clock. Each case runs through a plain list of spans and then through a journal, and both must
 * give the same clock. The later tests pin the mapping from boundary kind to mark bit and the
 * limit on spans read.
 */
#include "MasterFixture.h"
#include "master/RerovevMasterProgramme.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace kirvo {
namespace {

using namespace master_model_testing;
using Spans = std::vector<ProgrammeTransportSpan>;

// The hop under test: capture 48,000..52,800 with its whole length in the programme.
const ProgrammeHopEvent kHopUnderTest = hop(1, 11);
constexpr std::int64_t kBegin = 10 * kHop;
constexpr std::int64_t kEnd = 11 * kHop;

struct ClockCase {
    std::string name;
    Spans spans;
    ProgrammeHopEvent hop = kHopUnderTest;
    bool valid;
    std::int64_t hostSample;
    std::uint8_t marks;
};

class HostClock : public testing::TestWithParam<ClockCase> {};

TEST_P(HostClock, ReadsTheCoveringSpanAndTheMarksOfTheSpansInsideTheHop) {
    const ClockCase& c = GetParam();
    const RerovevHostClock fromList = RerovevMasterProgramme::hostClock(c.spans, c.hop);
    EXPECT_EQ(fromList.valid, c.valid);
    EXPECT_EQ(fromList.hostSample, c.hostSample);
    EXPECT_EQ(fromList.marks, c.marks);
    // The rate stays zero here even for a valid clock; the timeline sets it when a row takes the
    // clock.
    EXPECT_EQ(fromList.sampleRate, 0.0);
    if (c.valid) {
        EXPECT_EQ(fromList.frameRateBase, 25u);
        EXPECT_EQ(fromList.hasEditOrigin, 1);
        EXPECT_EQ(fromList.editOriginSeconds, 3600.0);
    }

    // The same spans read from a journal, behind three older spans that end before the hop.
    ProgrammeTransportJournal journal;
    journal.prepare();
    Spans spans(3, span(-30, -20, 0));
    // The older spans get the distinct begins -30, -29 and -28, so the restored list still rises
    // by capture position.
    for (std::size_t k = 0; k < spans.size(); ++k) spans[k].captureBegin = -30 + static_cast<std::int64_t>(k);
    spans.insert(spans.end(), c.spans.begin(), c.spans.end());
    journal.restore(std::move(spans), false);
    EXPECT_EQ(RerovevMasterProgramme::hostClock(journal, c.hop), fromList);
}

// Starts from a span that would give a valid clock, so the change made by `spoil` alone makes it
// invalid. The span begins at 0, before the hop, and its own boundary leaves no mark unless
// `spoil` moves the begin to kBegin.
ClockCase invalidSpan(const char* name, void (*spoil)(ProgrammeTransportSpan&), std::uint8_t marks) {
    ProgrammeTransportSpan s = span(0, 100 * kHop, 5'000'000, kTransportFirst);
    spoil(s);
    return {name, {s}, kHopUnderTest, false, 0, marks};
}

ProgrammeHopEvent heldHop() {
    ProgrammeHopEvent h = kHopUnderTest;
    h.programmeBegin = 0;
    // The programme part is aligned to the capture end: with 2,400 samples in the programme the
    // clock is read at 52,800 - 2,400 = 50,400, not at the capture begin.
    h.programmeEnd = kHop / 2; // only the second half ran
    return h;
}

ProgrammeHopEvent reversedProgramme() {
    ProgrammeHopEvent h = kHopUnderTest;
    h.programmeEnd = h.programmeBegin - 1;
    return h;
}

ProgrammeHopEvent emptyCapture() {
    ProgrammeHopEvent h = kHopUnderTest;
    h.captureEnd = h.captureBegin;
    return h;
}

const std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Spans and hops are half-open: a span ending at kBegin or starting at kEnd lies outside the hop
// and leaves no mark. Covering means up to the last sample, so a span ending at kEnd - 1 gives no
// clock. The host sample is the span's host begin plus the offset into the span; with kMax -
// kBegin + 1 and offset 48,000 the sum would pass the largest value by one, and the clock is
// invalid instead of wrapping.
INSTANTIATE_TEST_SUITE_P(
    Spans, HostClock,
    testing::Values(
        ClockCase{"CoveringSpan", {span(0, 100 * kHop, 5'000'000)}, kHopUnderTest, true, 5'000'000 + kBegin, 0},
        ClockCase{"ProgrammePartOfAHeldHop", {span(0, 100 * kHop, 0)}, heldHop(), true, kEnd - kHop / 2, 0},
        ClockCase{"SeekInsideTheHop",
                  {span(0, kBegin + 100, 0), span(kBegin + 100, 100 * kHop, 9'000'000, kTransportHostJump)},
                  kHopUnderTest,
                  false,
                  0,
                  kHostClockMarkSeek},
        ClockCase{"SpansOutsideTheHopLeaveNoMark",
                  {span(0, kBegin, 0, kTransportHostJump), span(kBegin, kEnd, kBegin),
                   span(kEnd, 2 * kEnd, 0, kTransportFirst)},
                  kHopUnderTest,
                  true,
                  kBegin,
                  0},
        ClockCase{"NoSpans", {}, kHopUnderTest, false, 0, 0},
        ClockCase{"EmptyCaptureRange", {span(kBegin, kEnd, 0, kTransportFirst)}, emptyCapture(), false, 0, 0},
        ClockCase{"ReversedProgrammeRange", {span(0, 100 * kHop, 0)}, reversedProgramme(), false, 0, 0},
        ClockCase{"SpanEndsInsideTheHop", {span(0, kEnd - 1, 0)}, kHopUnderTest, false, 0, 0},
        ClockCase{"HostSampleOverflows", {span(0, 100 * kHop, kMax - kBegin + 1)}, kHopUnderTest, false, 0, 0},
        ClockCase{"HostSampleAtTheLimit", {span(0, 100 * kHop, kMax - kBegin)}, kHopUnderTest, true, kMax, 0},
        invalidSpan(
            "GapSpan",
            [](ProgrammeTransportSpan& s) {
                s.gap = true;
                s.hasHostSample = s.playing = s.hasEditOrigin = false;
                s.frameRateBase = 0;
                s.captureBegin = kBegin;
            },
            kHostClockMarkBreak),
        invalidSpan(
            "NoHostSample",
            [](ProgrammeTransportSpan& s) {
                s.hasHostSample = false;
                s.boundary = kTransportHostSampleLost;
                s.captureBegin = kBegin;
            },
            kHostClockMarkHostSample),
        invalidSpan(
            "NotPlaying",
            [](ProgrammeTransportSpan& s) {
                s.playing = false;
                s.boundary = kTransportPlayingChanged;
                s.captureBegin = kBegin;
            },
            kHostClockMarkPlaying)),
    [](const testing::TestParamInfo<ClockCase>& info) { return info.param.name; });

TEST(HostClockMarks, EachBoundaryKindGivesItsBitAndAGapAddsTheBreakBit) {
    // Indexed by the numeric boundary kind, so renumbering the kinds breaks this table. One byte
    // per entry makes sizeof the number of kinds, 12.
    const std::uint8_t expected[] = {16, 0, 16, 16, 8, 8, 2, 4, 4, 1, 0, 0};
    for (std::uint8_t kind = 0; kind < sizeof expected; ++kind) {
        ProgrammeTransportSpan s{};
        s.boundary = kind;
        EXPECT_EQ(RerovevMasterProgramme::spanMarks(s), expected[kind]) << int(kind);
        s.gap = true;
        // The break bit is combined by OR: a kind that already gives 16 stays at 16, while kind 6
        // goes from 2 to 18.
        EXPECT_EQ(RerovevMasterProgramme::spanMarks(s), expected[kind] | 16) << int(kind);
    }
}

TEST(HostClockMarks, AtMost256SpansAreReadForTheMarks) {
    Spans spans;
    // One-sample spans from kBegin on put all 300 begins inside the 4,800-sample hop, so only the
    // read limit can hide a mark.
    for (std::int64_t k = 0; k < 300; ++k) spans.push_back(span(kBegin + k, kBegin + k + 1, 0, kTransportContinuous));
    spans.back().boundary = kTransportHostJump; // span 300: beyond the marks window
    EXPECT_EQ(RerovevMasterProgramme::hostClock(spans, kHopUnderTest).marks, 0);
    // Index 255 is the 256th span and must still be read, which fixes the limit from below as the
    // previous check fixed it from above.
    spans[255].boundary = kTransportPlayingChanged; // span 256: the last one read
    EXPECT_EQ(RerovevMasterProgramme::hostClock(spans, kHopUnderTest).marks, kHostClockMarkPlaying);
}

} // namespace
} // namespace kirvo
