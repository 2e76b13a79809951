// The text forms of a timed read's suffix that the end-to-end reads do not reach: timecode flags
// and unknown origins, exact seconds, and transport that cannot be written as runs.

#include <gtest/gtest.h>

#include "warden/TimingSuffix.h"

namespace kirvo {
namespace {

TEST(TimingSuffix, TimecodeAndClockTexts) {
    const struct {
        std::uint32_t word;
        // Counts only when the word carries the origin-known bit: the first case passes 0.0
        // without it and expects "-".
        double origin;
        const char* text;
    } timecodes[] = {
        {30 | kTimecodePulldownBit | kTimecodeDropFrameBit, 0.0, "30:1:1:-"},
        {24 | kTimecodeOriginKnownBit, 3600.1, "24:0:0:3600.0999999999999"},
        {25 | kTimecodeOriginKnownBit, -0.5, "25:0:0:-0.5"},
        {kTimecodePulldownBit | kTimecodeOriginKnownBit, 1.0, ""}, // no base rate: no timecode
    };
    for (const auto& t : timecodes) EXPECT_EQ(timecodeText({0, 10, t.word, t.origin}), t.text) << t.text;

    // 4294967295 is the largest 32-bit unsigned value, so a signed conversion would show as a
    // negative number. Seventeen significant digits let 0.1 read back as the same double.
    EXPECT_EQ(clockToken(4294967295u, 7, {-5, 10, -20, 0.1, false}), "1:4294967295:7:-5:10:-20:0.10000000000000001:0");
}

TEST(TimingSuffix, TransportItems) {
    AnalysisSnapshot window;
    window.actualFrames = 130;
    PCMTiming timing;
    EXPECT_EQ(pcmTimingSuffix(window, timing, true), "\t-\t-\t-\tU") << "no states at all";

    // One run of 130 unknown frames is still written as "-", not as U130.
    window.transport.assign(130, kTransportUnknown);
    timing.hostKnown = true;
    timing.hostSampleEnd = -48;
    timing.timecode = "25:0:0:-";
    EXPECT_EQ(pcmTimingSuffix(window, timing, true), "\t-\t-48\t25:0:0:-\tU") << "only unknown states";

    window.transport[0] = kTransportStopped;
    window.transport.back() = kTransportPlaying;
    // The run lengths add up to the window, 1 + 128 + 1 = 130 frames; the closing P is the state
    // of the last frame.
    EXPECT_EQ(pcmTimingSuffix(window, timing, true), "\tS1,U128,P1\t-48\t25:0:0:-\tP");
    EXPECT_EQ(pcmTimingSuffix(window, timing, false), "\tS1,U128,P1\t-48\t25:0:0:-");

    // Alternating states make 130 runs of one frame each. Index 129 is odd, so the last state
    // stays P.
    for (std::size_t i = 0; i < window.transport.size(); ++i)
        window.transport[i] = i % 2 ? kTransportPlaying : kTransportStopped;
    EXPECT_EQ(pcmTimingSuffix(window, timing, true), "\t-\t-48\t25:0:0:-\tP") << "more than 64 runs";

    // A single stopped run would fit easily, so only the mode can turn the runs into "-" here.
    window.transport.assign(130, kTransportStopped);
    timing.mode = RerovevTransportSync::Mode::Continuous;
    EXPECT_EQ(pcmTimingSuffix(window, timing, true), "\t-\t-48\t25:0:0:-\tS")
        << "a continuous room hides the runs, not the last state";
}

} // namespace
} // namespace kirvo
