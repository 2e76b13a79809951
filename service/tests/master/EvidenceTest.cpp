/*
 * Checks how RerovevMasterEvidence turns a stream of programme hops into histogram blocks, maximum
 * candidates, sums and loudness results. The table-driven cases build short hop lists with gaps,
 * epoch changes or altered fields, feed them in order to a fresh accumulator and compare its
 * counters with hand-worked numbers. A further test shows that the sums ignore gaps. The last one
 * meters synthetic noise with MeterCore, replays the hops its observer collected through the
 * accumulator, and expects the same integrated loudness and range from both.
 */
#include "MasterFixture.h"
#include "master/RerovevMasterEvidence.h"
#include "meter/MeterCore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace kirvo {
namespace {

using namespace master_model_testing;

// One call to add(). The rate travels with the hop so that a case can spoil it for a single step.
struct Step {
    ProgrammeHopEvent hop;
    double rate = kRate;
};

// Both ends are included, so run(1, 30, 59) gives 30 hops, each at the default rate.
std::vector<Step> run(std::uint64_t epoch, std::uint64_t first, std::uint64_t last) {
    std::vector<Step> steps;
    for (std::uint64_t s = first; s <= last; ++s) steps.push_back({hop(epoch, s)});
    return steps;
}

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Hops 1..5, then one numbered 7 whose capture and programme positions continue hop 5.
std::vector<Step> sequenceSkip() {
    std::vector<Step> steps = run(1, 1, 6);
    // Only the number changes, so the skip alone must break the run: it falls from 5 to 1 and the
    // sixth hop is rejected for both maxima.
    steps.back().hop.sequence = 7;
    return steps;
}

std::vector<Step> oneHop(void (*change)(Step&)) {
    std::vector<Step> steps = run(1, 1, 1);
    change(steps[0]);
    return steps;
}

// The cases fill this by position, so the field order matters; the last two may be left out.
struct Counts {
    std::uint64_t momentary, shortTerm; // histogram blocks
    std::uint64_t mMaxCandidates, mMaxRejected, sMaxCandidates, sMaxRejected;
    // Length of the contiguous run after the last step, not the longest one seen.
    std::uint64_t run;
    bool multipleEpochs = false;
    std::uint64_t incompleteInputHops = 0;
};

struct EvidenceCase {
    // Becomes the suffix of the test name, so it must be unique and hold only letters, digits and
    // underscores.
    std::string name;
    std::vector<Step> steps;
    Counts expected;
};

class EvidenceRun : public testing::TestWithParam<EvidenceCase> {};

TEST_P(EvidenceRun, CountsHopsForWindowsAndMaximaOnlyAfterAContiguousRun) {
    const EvidenceCase& c = GetParam();
    auto evidence = std::make_unique<RerovevMasterEvidence>();
    for (const Step& s : c.steps) evidence->add(s.hop, s.rate);
    const ProgrammeQuery::Evidence& e = evidence->evidence;
    EXPECT_EQ(e.momentary.totalCount, c.expected.momentary);
    EXPECT_EQ(e.mWindowsKept, c.expected.momentary);
    EXPECT_EQ(e.shortTerm.totalCount, c.expected.shortTerm);
    EXPECT_EQ(e.sWindowsKept, c.expected.shortTerm);
    EXPECT_EQ(e.mMaxCandidates, c.expected.mMaxCandidates);
    EXPECT_EQ(e.mMaxRejected, c.expected.mMaxRejected);
    EXPECT_EQ(e.sMaxCandidates, c.expected.sMaxCandidates);
    EXPECT_EQ(e.sMaxRejected, c.expected.sMaxRejected);
    EXPECT_EQ(evidence->run, c.expected.run);
    EXPECT_EQ(e.multipleEpochs, c.expected.multipleEpochs);
    EXPECT_EQ(e.incompleteInputHops, c.expected.incompleteInputHops);
}

// Momentary blocks start at a run of 4 and short-term ones at 30, so 40 hops give 37 and 11. After
// the break, hops 45 to 48 make a new run of 4, which adds one momentary block (38) and no
// short-term one. Except at rate zero, where nothing is counted, candidates and rejected add up to
// the hops fed.
INSTANTIATE_TEST_SUITE_P(
    Hops, EvidenceRun,
    testing::Values(
        EvidenceCase{"SequenceThreeFeedsNoHistogram", run(1, 1, 3), {0, 0, 3, 0, 3, 0, 3}},
        EvidenceCase{"SequenceFourFeedsTheMomentaryOne", run(1, 1, 4), {1, 0, 4, 0, 4, 0, 4}},
        EvidenceCase{"SequenceThirtyFeedsTheShortTermOne", run(1, 1, 30), {27, 1, 30, 0, 30, 0, 30}},
        EvidenceCase{"RunIsCappedAt31", run(1, 1, 40), {37, 11, 40, 0, 40, 0, 31}},
        // Joining at sequence 30, a window counts only once the run covers it; the short-term maximum
        // needs the hop and the 30 before it.
        EvidenceCase{"JoiningAtSequenceThirty", run(1, 30, 59), {27, 1, 26, 4, 0, 30, 30}},
        EvidenceCase{"ABreakRestartsTheRun", run(1, 1, 40) + run(1, 45, 48), {38, 11, 40, 4, 40, 4, 4}},
        EvidenceCase{"SequenceSkipAlone", sequenceSkip(), {2, 0, 5, 1, 5, 1, 1}},
        // A run of four that reaches sequence 3 only: no momentary window yet.
        EvidenceCase{"StreamFromSequenceZero", run(1, 0, 3), {0, 0, 3, 1, 3, 1, 4}},
        EvidenceCase{"SequenceZeroIsNoCandidate", oneHop([](Step& s) { s.hop.sequence = 0; }), {0, 0, 0, 1, 0, 1, 1}},
        EvidenceCase{"AnotherEpoch", run(1, 1, 2) + run(2, 1, 1), {0, 0, 3, 0, 3, 0, 1, true}},
        EvidenceCase{"IncompleteInput",
                     oneHop([](Step& s) { s.hop.rawPowerDenominator = kHop; }),
                     {0, 0, 1, 0, 1, 0, 1, false, 1}},
        EvidenceCase{"RateNotAboveZero", oneHop([](Step& s) { s.rate = 0.0; }), {0, 0, 0, 0, 0, 0, 0}}),
    [](const testing::TestParamInfo<EvidenceCase>& info) { return info.param.name; });

// Hop 9 does not continue hop 3, yet all four count: 0.1 s each gives 0.4 s. The peak is a
// maximum, so it stays 0.5.
TEST(EvidenceSums, EveryHopAddsItsSumsWhateverItsRun) {
    auto evidence = std::make_unique<RerovevMasterEvidence>();
    for (const Step& s : run(1, 1, 3) + run(1, 9, 9)) evidence->add(s.hop, kRate);
    const ProgrammeQuery::Evidence& e = evidence->evidence;
    EXPECT_EQ(evidence->added, 4u);
    EXPECT_DOUBLE_EQ(e.seconds, 0.4);
    EXPECT_DOUBLE_EQ(e.activeSamples, 4.0 * kHop);
    EXPECT_DOUBLE_EQ(e.rawPowerDenominator, 8.0 * kHop);
    EXPECT_DOUBLE_EQ(e.tpMax, 0.5);
    EXPECT_EQ(e.measuredHops, 4u);
}

// The lowest supported rate keeps a minute of audio quick under the sanitizers.
constexpr double kNoiseRate = 8000.0;

// White noise whose level steps every two seconds, so that the range is not trivially small.
void meterNoise(MeterCore& core, double seconds) {
    constexpr int kBlock = 480;
    std::vector<float> left(kBlock), right(kBlock);
    const float* channels[] = {left.data(), right.data()};
    std::uint32_t state = 12345;
    const auto blocks = static_cast<std::int64_t>(seconds * kNoiseRate / kBlock);
    for (std::int64_t b = 0; b < blocks; ++b) {
        // 16000 frames are two seconds at 8000 Hz. The integer division steps the level from -12
        // dB down to -30 dB in 3 dB steps, then starts over: block 33 starts at frame 15840 and
        // still has -12 dB, block 34 at 16320 has -15 dB.
        const double gain = std::pow(10.0, -(static_cast<double>((b * kBlock / 16000) % 7) * 3.0 + 12.0) / 20.0);
        for (int i = 0; i < kBlock; ++i) {
            // Unsigned arithmetic wraps, and the fixed seed makes every run produce the same
            // signal. The top 24 bits are scaled to -1 up to just below 1.
            state = state * 1664525u + 1013904223u;
            left[static_cast<std::size_t>(i)] =
                static_cast<float>(gain * (static_cast<double>(state >> 8) / 8388608.0 - 1.0));
            // Advancing the state again gives the right channel samples of its own.
            state = state * 1664525u + 1013904223u;
            right[static_cast<std::size_t>(i)] =
                static_cast<float>(gain * (static_cast<double>(state >> 8) / 8388608.0 - 1.0));
        }
        core.process(channels, kBlock);
    }
}

TEST(EvidenceAgainstMeterCore, IntegratedLoudnessAndRangeOfSixtySecondsAgree) {
    MeterCore core(kNoiseRate, 2);
    std::vector<ProgrammeHopEvent> hops;
    // Reserved up front so that the noexcept observer need not reallocate while collecting; an
    // exception there would end the process.
    hops.reserve(700);
    ASSERT_EQ(core.attachProgrammeObserver(
                  [](void* context, const ProgrammeHopEvent& h) noexcept {
                      static_cast<std::vector<ProgrammeHopEvent>*>(context)->push_back(h);
                  },
                  nullptr, &hops),
              0);
    // 61 s is cut to 1016 whole blocks, or 60.96 s, which still leaves room for the 600 hops
    // required next.
    meterNoise(core, 61.0);
    ASSERT_GE(hops.size(), 600u);

    auto evidence = std::make_unique<RerovevMasterEvidence>();
    for (const ProgrammeHopEvent& h : hops) evidence->add(h, kNoiseRate);
    // Runs after the last hop and before g10 and the range values are read.
    evidence->evidence.finalize();

    const double integrated = core.integrated();
    const MeterCore::LoudnessRange range = core.loudnessRange();
    ASSERT_TRUE(std::isfinite(integrated));
    // A range near zero would let the comparisons below agree trivially.
    ASSERT_GT(range.lra, 3.0);
    EXPECT_NEAR(evidence->evidence.g10, integrated, 1e-9);
    EXPECT_NEAR(evidence->evidence.lra, range.lra, 1e-9);
    EXPECT_NEAR(evidence->evidence.lraLow, range.lraLow, 1e-9);
    EXPECT_NEAR(evidence->evidence.lraHigh, range.lraHigh, 1e-9);
}

} // namespace
} // namespace kirvo
