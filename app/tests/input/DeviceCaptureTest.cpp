// Starting a capture against a scripted stream: labels and measurement, every refusal of the
// start with its exact text, the block handling of the capture thread, and a start that fails
// after the gate opened.

#include "CaptureFixture.h"

#include "input/CaptureBlock.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>

namespace kirvo::test {

// The search text is 11 characters long, so at + 11 lands on the first array element, and strtod
// stops at the comma or bracket behind it. Without the key the result is NaN, which makes the
// EXPECT_NEAR that uses it fail rather than compare against a made-up level.
double firstPeakMax(const std::string& json) {
    const auto at = json.find("\"peakMax\":[");
    if (at == std::string::npos) return std::nan("");
    return std::strtod(json.c_str() + at + 11, nullptr);
}

namespace {

using Strings = std::vector<std::string>;

// One successful start and what the RunningCapture must say afterwards. A measurement of 0 selects
// all channels, as the first case shows with indices 0 and 1.
struct LabelCase {
    const char* name;
    std::int64_t channels;
    std::int64_t measurement;
    Strings labels;
    Strings captureLabels;
    std::vector<std::int32_t> indices;
    Strings measurementLabels;
    const char* origin;
};

// Channels without a label of their own are named by their one-based position. With four channels
// and labels L and R, the capture labels become L, R, Ch3, Ch4, while the measurement labels stop
// at the two measured channels. Giving labels also turns the origin from "unknown" into
// "user-layout".
TEST(DeviceCapture, LabelsAndMeasuredChannelsOfAStartedCapture) {
    const LabelCase cases[] = {
        {"all channels, no labels", 2, 0, {}, {"Ch1", "Ch2"}, {0, 1}, {"Ch1", "Ch2"}, "unknown"},
        {"first two of four, named", 4, 2, {"L", "R"}, {"L", "R", "Ch3", "Ch4"}, {0, 1}, {"L", "R"}, "user-layout"},
    };
    for (const LabelCase& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureFixture f;
        auto stream = std::make_shared<FakeCaptureStream>();
        stream->deviceFormat = StreamFormat{c.channels, 44100};
        CaptureOutcome outcome = f.capture.capture(stream, CaptureFixture::device(c.channels), c.measurement, c.labels);
        ASSERT_FALSE(outcome.error) << outcome.error->message;
        RunningCapture& running = *outcome.capture;
        EXPECT_EQ(running.captureLabels, c.captureLabels);
        EXPECT_EQ(running.measurementIndices, c.indices);
        EXPECT_EQ(running.measurementLabels, c.measurementLabels);
        EXPECT_EQ(running.captureRoleOrigin, c.origin);
        EXPECT_EQ(running.captureChannels, c.channels);
        EXPECT_EQ(running.channels, static_cast<std::int64_t>(c.indices.size()));
        EXPECT_EQ(running.sampleRate, 44100);
        EXPECT_EQ(running.physicalSourceUID, "fake_pcm");
        // Asks the core itself, so a core built for another width than the RunningCapture reports
        // is caught.
        EXPECT_EQ(kmc_measurement_channels(running.core), static_cast<int>(c.indices.size()));
        // The thread was given the published token and the stream's period.
        EXPECT_EQ(running.session, f.gate.epoch());
        EXPECT_TRUE(f.gate.isOpen());
        EXPECT_EQ(stream->token, running.session);
        EXPECT_EQ(stream->maxFrames, 1024);
        // The whole call log is compared, so an extra, missing or swapped step fails the test. The
        // thread is in place before the stream is started, and the period is read before the
        // thread needs it as its block limit.
        EXPECT_EQ(stream->calls,
                  (Strings{"open", "select", "format", "float", "period", "prepare", "thread", "start"}));
        f.stop(running);
    }
}

// The fallback has to reach two places alike: the block limit handed to the thread and the
// capacity recorded in the capture's resources.
TEST(DeviceCapture, APeriodTheStreamCannotTellKeeps4096Frames) {
    CaptureFixture f;
    auto stream = std::make_shared<FakeCaptureStream>();
    stream->periodFrames = std::nullopt;
    CaptureOutcome outcome = f.capture.capture(stream, CaptureFixture::device(), 0, {});
    ASSERT_TRUE(outcome.capture);
    EXPECT_EQ(stream->maxFrames, 4096);
    EXPECT_EQ(outcome.capture->res->maxFrames(), 4096);
    f.stop(*outcome.capture);
}

// The script changes a fresh fake before the start, so each case breaks one condition and leaves
// the rest at the fake's defaults. Messages are compared in full, including the negative errno in
// brackets.
struct RefusalCase {
    const char* name;
    std::function<void(FakeCaptureStream&)> script;
    std::int64_t measurement;
    Strings labels;
    const char* code;
    std::string message;
    bool disposed; ///< the stream was opened, so it is closed again
};

TEST(DeviceCapture, RefusalsBeforeTheGateOpensLeaveNothingBehind) {
    const auto none = [](FakeCaptureStream&) {};
    const RefusalCase cases[] = {
        {"open fails",
         [](FakeCaptureStream& s) { s.openResult = -ENOENT; },
         0,
         {},
         "au-start-failed",
         "cannot create AUHAL (-2)",
         false},
        {"select fails",
         [](FakeCaptureStream& s) { s.selectResult = -EINVAL; },
         0,
         {},
         "au-start-failed",
         "cannot select Dev (-22)",
         true},
        {"no format",
         [](FakeCaptureStream& s) { s.deviceFormat = std::nullopt; },
         0,
         {},
         "format-unreadable",
         "Dev has no input format",
         true},
        {"no channels",
         [](FakeCaptureStream& s) {
             // Zero channels count as no format at all and give the same code and text as an
             // unreadable one.
             s.deviceFormat = StreamFormat{0, 48000};
         },
         0,
         {},
         "format-unreadable",
         "Dev has no input format",
         true},
        {"33 channels",
         [](FakeCaptureStream& s) {
             // One channel above the limit of 32 that the message names.
             s.deviceFormat = StreamFormat{33, 48000};
         },
         0,
         {},
         "capture-too-wide",
         "Dev has 33 input channels; this meter supports at most 32",
         true},
        {"measurement too wide", none, 3, {}, "selection-invalid", *NativeInput::measurementProblem(3, 2), true},
        {"label count", none, 2, {"L"}, "selection-invalid", "expected 2 measurement labels, got 1", true},
        {"bad label",
         none,
         2,
         {"L", "a,b"},
         "selection-invalid",
         "measurement layout rejected: label contains a comma: a,b",
         true},
        {"Ch3 collides",
         [](FakeCaptureStream& s) {
             // Two labels cover channels 1 and 2, and channels 3 and 4 get the generated names Ch3
             // and Ch4. The given "Ch3" is valid within the measurement layout and clashes only
             // once the full list Ch3, R, Ch3, Ch4 is built, hence the different message.
             s.deviceFormat = StreamFormat{4, 48000};
         },
         2,
         {"Ch3", "R"},
         "selection-invalid",
         "capture labels rejected: duplicate label",
         true},
        {"float refused",
         [](FakeCaptureStream& s) { s.floatResult = -EINVAL; },
         0,
         {},
         "au-start-failed",
         "cannot set float format (-22)",
         true},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureFixture f;
        auto stream = std::make_shared<FakeCaptureStream>();
        c.script(*stream);
        const CaptureOutcome outcome = f.capture.capture(stream, CaptureFixture::device(), c.measurement, c.labels);
        ASSERT_TRUE(outcome.error);
        EXPECT_FALSE(outcome.capture);
        EXPECT_EQ(outcome.error->code, c.code);
        EXPECT_EQ(outcome.error->message, c.message);
        // No core and no buffers were published, and no thread was started.
        EXPECT_EQ(f.gate.epoch(), 0u);
        EXPECT_EQ(std::count(stream->calls.begin(), stream->calls.end(), "thread"), 0);
        // An exact count, so closing the stream twice fails just as leaving it open does.
        EXPECT_EQ(std::count(stream->calls.begin(), stream->calls.end(), "dispose"), c.disposed ? 1 : 0);
    }
}

// A null stream must be refused before any call is made on it. The code is the one used for a
// failed open, with a text of its own.
TEST(DeviceCapture, NoStreamAtAll) {
    CaptureFixture f;
    const CaptureOutcome outcome = f.capture.capture(nullptr, CaptureFixture::device(), 0, {});
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(*outcome.error, (NativeInput::StartError{"au-start-failed", "no HAL output component"}));
}

// The test plays the capture thread: it calls captureBlock with the token and frame limit the
// stream received at the start, so each block's outcome can be checked in turn.
TEST(DeviceCapture, TheThreadMetersBlocksAndDropsOversizedOnes) {
    CaptureFixture f;
    auto stream = std::make_shared<FakeCaptureStream>();
    stream->levels = {0.5f, 0.25f};
    CaptureOutcome outcome = f.capture.capture(stream, CaptureFixture::device(), 0, {});
    ASSERT_TRUE(outcome.capture);
    RunningCapture& running = *outcome.capture;

    // Longer than the period: dropped unread and unmetered, the gate left again.
    const CaptureBlockResult oversized = captureBlock(f.gate, stream->token, stream->maxFrames + 1, *stream);
    // The gate lets the block in by its token, and the length is judged afterwards. An oversized
    // block therefore counts as entered with status 0, yet has no frames.
    EXPECT_TRUE(oversized.entered);
    EXPECT_EQ(oversized.status, 0);
    EXPECT_EQ(oversized.frames, 0);
    EXPECT_EQ(stream->reads, 0);
    EXPECT_EQ(f.gate.active(), 0);

    // A stale token is shut out.
    EXPECT_FALSE(captureBlock(f.gate, stream->token + 1, 512, *stream).entered);

    // 1024 frames equal the period, the largest block that is still metered.
    const CaptureBlockResult block = captureBlock(f.gate, stream->token, 1024, *stream);
    EXPECT_EQ(block.frames, 1024);
    std::string json(1 << 16, '\0');
    const int length = kmc_take_snapshot(running.core, json.data(), static_cast<int>(json.size()));
    ASSERT_GT(length, 0);
    // The buffer was filled with zeros to its full size, so it is cut to the reported length
    // before it is searched.
    json.resize(static_cast<std::size_t>(length));
    // The first channel carries 0.5, which is 20 * log10(0.5), about -6.02 dB.
    EXPECT_NEAR(firstPeakMax(json), 20 * std::log10(0.5), 1e-6);

    // A read error is handed back (the thread then ends its reads).
    stream->readError = -EIO;
    const CaptureBlockResult failed = captureBlock(f.gate, stream->token, 256, *stream);
    EXPECT_EQ(failed.status, -EIO);
    // The error path has to leave the gate just as the successful one does.
    EXPECT_EQ(f.gate.active(), 0);
    f.stop(running);
}

TEST(DeviceCapture, AFailedStartAfterTheGateOpenedIsTornDownAsSessionZero) {
    // Each round fails one of the three steps that follow the opening of the gate. The conditional
    // below yields the result field itself, so the single assignment scripts just that step.
    for (const char* failing : {"prepare", "thread", "start"}) {
        SCOPED_TRACE(failing);
        CaptureFixture f;
        auto stream = std::make_shared<FakeCaptureStream>();
        (std::string(failing) == "prepare"  ? stream->prepareResult
         : std::string(failing) == "thread" ? stream->threadResult
                                            : stream->startResult) = -EIO;
        const CaptureOutcome outcome = f.capture.capture(stream, CaptureFixture::device(), 0, {});
        ASSERT_TRUE(outcome.error);
        // All three steps share one message, with -EIO shown as -5.
        EXPECT_EQ(*outcome.error, (NativeInput::StartError{"au-start-failed", "cannot start Dev (-5)"}));
        // The teardown stopped, joined and closed the stream, then cleared the gate.
        const Strings tail(stream->calls.end() - 3, stream->calls.end());
        EXPECT_EQ(tail, (Strings{"stop", "uninitialize", "dispose"}));
        EXPECT_EQ(f.gate.epoch(), 0u);
        EXPECT_FALSE(f.gate.isOpen());
        EXPECT_EQ(f.control.parked(), nullptr);
        // A teardown that finishes at the first try logs nothing.
        EXPECT_TRUE(f.logs.empty());
    }
}

// The single -EBUSY makes the first uninitialize fail and the next one succeed. The start still
// returns its error at once, while the unfinished teardown stays parked and is retried on the
// manual executor.
TEST(DeviceCapture, AFailedStartWhoseTeardownStallsIsParkedUntilItFinishes) {
    CaptureFixture f;
    auto stream = std::make_shared<FakeCaptureStream>();
    stream->startResult = -EIO;
    stream->uninitializeResults = {-EBUSY};
    const CaptureOutcome outcome = f.capture.capture(stream, CaptureFixture::device(), 0, {});
    ASSERT_TRUE(outcome.error);
    ASSERT_NE(f.control.parked(), nullptr);
    // attempts counts retries, so it is still 0 after the first failure. The session is 0 because
    // the start never completed.
    EXPECT_EQ(f.logs, (Strings{
                          "warn capture uninitialize failed: session=0 stage=uninitialize attempts=0 stop=0 "
                          "uninitialize=-16",
                          "warn capture parked: session=0 stage=uninitialize attempts=0 stop=0 uninitialize=-16",
                      }));
    // One retry falls due after 25 ms. It repeats only the uninitialize: the closing log line
    // shows one stop result but two uninitialize results, -16 and then 0.
    f.executor.advance(std::chrono::milliseconds(25));
    EXPECT_EQ(f.control.parked(), nullptr);
    EXPECT_EQ(f.logs.back(), "info capture park resolved: session=0 stage=done attempts=1 stop=0 uninitialize=-16 "
                             "uninitialize=0 dispose=0");
    // The next start goes through.
    auto next = std::make_shared<FakeCaptureStream>();
    CaptureOutcome again = f.capture.capture(next, CaptureFixture::device(), 0, {});
    ASSERT_TRUE(again.capture);
    f.stop(*again.capture);
}

} // namespace
} // namespace kirvo::test
