/*
 * Runs the input's built-in tone source on a queue that the tests advance by hand, and checks the
 * channel plan, the generated samples, the refusals and the tick timing. A test puts its fixture
 * into self-test mode, starts the input, runs some ticks and then reads the source description,
 * the tone state or a snapshot. The mode has to be set before the start that should use it, and a
 * snapshot is read after at least one tick. The tone state belongs to a running session: it is
 * null after a refused start and after a stop.
 */
#include "InputFixture.h"
#include "input/SyntheticSource.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using kirvo::NativeInput;
using kirvo::SyntheticTones;
using kirvo::test::InputFixture;
using kirvo::test::jsonNumber;
using StartError = NativeInput::StartError;
using Strings = std::vector<std::string>;

// The first three values after the name go in, the rest come out. In plain mode captureChannels
// has no effect and measurement sets both counts: 3 gives 3 raw and 3 measured channels.
struct PlanCase {
    const char* name;
    bool captureMode;
    std::int64_t captureChannels;
    std::int64_t measurement;
    std::int64_t raw;
    std::int64_t measured;
    std::int64_t frames;
    const char* deviceName;
};

TEST(SyntheticSource, ChannelPlans) {
    // A measurement count of 0 picks the default, which is two channels in plain mode and all raw
    // channels in capture mode. Plans of 1 to 3 raw channels tick in 2,048 frames, those of 17 and
    // 32 in 32,768; the raw count decides, so 32 raw with 2 measured is still a wide plan.
    const std::vector<PlanCase> cases = {
        {"plain default", false, 32, 0, 2, 2, 2048, "KIRVO Synthetic · 2 ch"},
        {"plain 3", false, 32, 3, 3, 3, 2048, "KIRVO Synthetic · 3 ch"},
        {"plain 17 goes wide", false, 32, 17, 17, 17, 32768, "KIRVO Synthetic · 17 ch"},
        {"capture 32, measure 2", true, 32, 2, 32, 2, 32768, "KIRVO Synthetic · 32 raw / 2 meas"},
        {"capture 0 clamps to 1", true, 0, 0, 1, 1, 2048, "KIRVO Synthetic · 1 raw / 1 meas"},
        {"capture 40 clamps to 32", true, 40, 0, 32, 32, 32768, "KIRVO Synthetic · 32 raw / 32 meas"},
    };
    for (const PlanCase& c : cases) {
        SCOPED_TRACE(c.name);
        InputFixture f;
        f.selfTest(c.captureMode, c.captureChannels);
        // The device given here plays no part in self-test mode: the source still reports its own
        // fixed UID below.
        ASSERT_EQ(f.input->start("hw:ignored", c.measurement, {}), std::nullopt);
        const NativeInput::Source& s = f.input->source();
        EXPECT_EQ(s.deviceName, c.deviceName);
        EXPECT_EQ(s.captureChannels, c.raw);
        EXPECT_EQ(s.channels, c.measured);
        EXPECT_EQ(s.captureLabels.size(), static_cast<std::size_t>(c.raw));
        EXPECT_EQ(s.captureLabels.back(), "Ch" + std::to_string(c.raw));
        EXPECT_EQ(s.measurementLabels.back(), "Ch" + std::to_string(c.measured));
        // The measured channels are the first raw ones, with indices from zero: 2 measured of 32
        // end at index 1 and label Ch2.
        EXPECT_EQ(s.measurementIndices.back(), c.measured - 1);
        EXPECT_EQ(s.captureRoleOrigin, "unknown");
        EXPECT_EQ(s.physicalSourceUID, "kirvo:synthetic");
        EXPECT_EQ(s.sourceKind, "synthetic");
        EXPECT_EQ(f.input->sampleRate(), 48000);
        EXPECT_TRUE(f.input->running());
        ASSERT_NE(f.input->syntheticTones(), nullptr);
        EXPECT_EQ(f.input->syntheticTones()->channels, c.raw);
        EXPECT_EQ(f.input->syntheticTones()->frames, c.frames);
        // The tones come from the queue alone, so no audio stream may have been opened.
        EXPECT_TRUE(f.streams.empty());
        // The core measures only the measured channels of the raw ones.
        f.runTicks(1);
        const auto snapshot = f.input->takeSnapshot();
        ASSERT_TRUE(snapshot);
        const std::string json = snapshot->json;
        // Cuts the array out up to its first closing bracket. Commas number one fewer than
        // entries, so 17 measured channels must give 16. If the key were absent, substr would
        // throw and fail the test.
        const std::size_t from = json.find("\"peakMax\":[");
        const std::string peaks = json.substr(from, json.find(']', from) - from);
        EXPECT_EQ(std::count(peaks.begin(), peaks.end(), ','), c.measured - 1) << peaks;
        EXPECT_FALSE(std::isnan(jsonNumber(json, "peakMax", static_cast<int>(c.measured - 1))));
    }
}

TEST(SyntheticSource, TonesOfStereoAndOtherPlans) {
    InputFixture f;
    f.selfTest();
    ASSERT_EQ(f.input->start("", 0, {}), std::nullopt);
    const SyntheticTones* tones = f.input->syntheticTones();
    EXPECT_EQ(tones->frequencies, (std::vector<double>{562.5, 1125.0}));
    EXPECT_EQ(tones->amplitudes, (std::vector<float>{0.7f, 0.5f}));
    EXPECT_EQ(f.input->source().captureLabels, (Strings{"Ch1", "Ch2"}));

    // Starting again without a stop replaces the running plan. The tone state is fetched anew
    // after each start instead of being read through the pointer from the previous run.
    ASSERT_EQ(f.input->start("", 3, {}), std::nullopt);
    tones = f.input->syntheticTones();
    // Each tone fits whole cycles into a tick: 48000 / 2048 is 23.4375 Hz, and these three are 1,
    // 5 and 8 times that. The stereo pair above is 24 and 48 times.
    EXPECT_EQ(tones->frequencies, (std::vector<double>{23.4375, 117.1875, 187.5}));
    ASSERT_EQ(tones->amplitudes.size(), 3u);
    EXPECT_FLOAT_EQ(tones->amplitudes[0], 0.4f);
    EXPECT_FLOAT_EQ(tones->amplitudes[1], 0.412f);
    EXPECT_FLOAT_EQ(tones->amplitudes[2], 0.424f);

    // 32 channels at 32,768 frames: whole cycles per tick, amplitudes up to 0.772.
    f.process.captureSelectionMode = true;
    // The flag set on the process state counts from this start on. Measuring 2 channels does not
    // narrow the tones, which cover all 32 raw ones.
    ASSERT_EQ(f.input->start("", 2, {}), std::nullopt);
    tones = f.input->syntheticTones();
    ASSERT_EQ(tones->frequencies.size(), 32u);
    for (const double hz : tones->frequencies) {
        // The step for this tick length is 48000 / 32768 = 1.46484375 Hz, which a double holds
        // exactly, so the cycle count can be compared with its rounded value without a tolerance.
        const double cycles = hz * 32768 / 48000;
        EXPECT_EQ(cycles, std::round(cycles)) << hz;
    }
    // The amplitudes rise by 0.012 per channel from 0.4, so the 32nd is 0.4 + 31 × 0.012 = 0.772.
    EXPECT_NEAR(tones->amplitudes.back(), 0.772f, 1e-6);
}

TEST(SyntheticSource, SamplesFollowThePhaseAcrossTicks) {
    InputFixture f;
    f.selfTest();
    ASSERT_EQ(f.input->start("", 0, {}), std::nullopt);
    const SyntheticTones* tones = f.input->syntheticTones();
    f.runTicks(100);
    EXPECT_EQ(f.queue.ran, 100u);
    // t0 + F × dt a hundred times: 204800 / 48000 up to the roundings of the sums.
    EXPECT_NEAR(tones->phaseSeconds, 204800.0 / 48000.0, 1e-13);
    // The buffer holds the 100th tick, from the phase the 99 before it left (never wrapped).
    double t0 = 0;
    // Repeats the additions one by one because the samples are compared exactly: a single
    // multiplication by 99 could round differently in the last bits.
    for (int tick = 0; tick < 99; ++tick) t0 = t0 + 2048 * (1.0 / 48000);
    for (const int i : {0, 1, 777, 2047}) {
        // Channel 1 is the 1125 Hz tone at amplitude 0.5. The sum is done in double and narrowed
        // to float at the end; regrouping the factors could change the last bit and break the
        // exact match.
        const double expected = std::sin((i * (1.0 / 48000) + t0) * (1125.0 * 2 * M_PI)) * double(0.5f);
        EXPECT_EQ(tones->buffers[1][static_cast<std::size_t>(i)], static_cast<float>(expected)) << i;
    }
}

TEST(SyntheticSource, StartErrors) {
    struct Case {
        const char* name;
        bool captureMode;
        std::int64_t captureChannels;
        std::int64_t measurement;
        Strings labels;
        StartError expected;
    };
    // Both the code and the message must match. In the last case the given labels replace those of
    // the first two raw channels, which makes L, Ch3, Ch3, Ch4: the pair is fine by itself and
    // clashes only within the raw list.
    const std::vector<Case> cases = {
        {"plain 33", false, 32, 33, {}, {"selection-invalid", "measurement channel count must be 0...32, got 33"}},
        {"plain -1", false, 32, -1, {}, {"selection-invalid", "measurement channel count must be 0...32, got -1"}},
        {"capture, too many measured", true, 4, 5, {}, {"selection-invalid", *NativeInput::measurementProblem(5, 4)}},
        {"label count", true, 4, 2, {"L"}, {"selection-invalid", "expected 2 measurement labels, got 1"}},
        {"bad label",
         false,
         32,
         2,
         {"L", "a,b"},
         {"selection-invalid", "measurement layout rejected: " + *NativeInput::labelProblem(Strings{"L", "a,b"})}},
        {"label collides with a raw channel",
         true,
         4,
         2,
         {"L", "Ch3"},
         {"selection-invalid", "capture labels rejected: duplicate label"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InputFixture f;
        f.selfTest(c.captureMode, c.captureChannels);
        // A refused start must leave nothing behind: no running state, no session number used up
        // and no tones.
        EXPECT_EQ(f.input->start("", c.measurement, c.labels), c.expected);
        EXPECT_FALSE(f.input->running());
        EXPECT_EQ(f.input->currentSession(), 0u);
        EXPECT_EQ(f.input->syntheticTones(), nullptr);
    }
}

TEST(SyntheticSource, GivenLabelsNameTheMeasuredRawChannels) {
    InputFixture f;
    f.selfTest(true, 4);
    ASSERT_EQ(f.input->start("", 2, Strings{"L", "R"}), std::nullopt);
    EXPECT_EQ(f.input->source().captureLabels, (Strings{"L", "R", "Ch3", "Ch4"}));
    EXPECT_EQ(f.input->source().measurementLabels, (Strings{"L", "R"}));
    EXPECT_EQ(f.input->source().captureRoleOrigin, "user-layout");
    EXPECT_EQ(f.input->source().deviceName, "KIRVO Synthetic · 4 raw / 2 meas");
}

TEST(SyntheticSource, SessionsCountUpAndStopEndsTheTicks) {
    InputFixture f;
    f.selfTest();
    ASSERT_EQ(f.input->start("", 0, {}), std::nullopt);
    EXPECT_EQ(f.input->currentSession(), 1u);
    f.runTicks(2);
    // A restart without a stop in between still opens a new session, so the number goes from 1 to
    // 2.
    ASSERT_EQ(f.input->start("", 0, {}), std::nullopt);
    EXPECT_EQ(f.input->currentSession(), 2u);
    f.input->stop();
    EXPECT_FALSE(f.input->running());
    EXPECT_EQ(f.input->syntheticTones(), nullptr);
    // Deadlines already queued run as no-ops and schedule nothing further.
    f.queue.advance(std::chrono::seconds(1));
    EXPECT_EQ(f.queue.pending(), 0u);
    EXPECT_EQ(f.input->takeSnapshot(), std::nullopt);
}

TEST(SyntheticSource, AnOverrunningTickLeavesNoBacklog) {
    InputFixture f;
    f.selfTest();
    ASSERT_EQ(f.input->start("", 0, {}), std::nullopt);
    // Ticks that take 70 ms of a 20 ms period: each one runs at the next deadline still ahead.
    f.queue.taskCost = std::chrono::milliseconds(70);
    // With 70 ms per run, 400 ms has room for the start of at most six runs (400 / 70 is about
    // 5.7), where a backlog would show up as more queued deadlines.
    f.queue.advance(std::chrono::milliseconds(400));
    EXPECT_EQ(f.queue.pending(), 1u);
    const std::uint64_t slow = f.queue.ran;
    EXPECT_LE(slow, 6u);
    // Back at normal cost: one tick per period, no burst of the deadlines that were missed.
    f.queue.taskCost = std::chrono::nanoseconds(0);
    f.queue.advance(std::chrono::milliseconds(100));
    // 100 ms at one tick per 20 ms is exactly five; a catch-up burst would push the count higher.
    EXPECT_EQ(f.queue.ran - slow, 5u);
}

TEST(SyntheticSource, TenSecondsOfTheStereoTones) {
    InputFixture f;
    f.selfTest();
    ASSERT_EQ(f.input->start("", 0, {}), std::nullopt);
    f.runTicks(235); // 235 × 2048 frames: just over 10 s of signal
    const auto snapshot = f.input->takeSnapshot();
    ASSERT_TRUE(snapshot);
    EXPECT_NEAR(jsonNumber(snapshot->json, "i"), -4.594, 0.05) << snapshot->json.substr(0, 400);
    // A sine's peak is its amplitude, so the expected levels are 20 log10 of 0.7 and 0.5, about
    // -3.10 and -6.02 dB, one for each channel.
    EXPECT_NEAR(jsonNumber(snapshot->json, "peakMax", 0), 20 * std::log10(0.7), 0.02);
    EXPECT_NEAR(jsonNumber(snapshot->json, "peakMax", 1), 20 * std::log10(0.5), 0.02);
}

} // namespace
