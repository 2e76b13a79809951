/*
 * Drives a NativeInput on scripted fakes through starting, stopping, commands, loss detection and
 * reading. The uid given to start picks the path: a tap prefix meters an output, a connect prefix
 * goes to a room source, other text names an input device, and an empty uid takes the default or,
 * in self-test mode, the synthetic source. Every test builds its own fixture, so no state passes
 * between tests, and prepareStream has to be set before the start that should use it. Time moves
 * only when a test advances a manual queue or hands captureLost a time.
 */
#include "InputFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

namespace {

using kirvo::FakeCaptureStream;
using kirvo::MeterCommand;
using kirvo::NativeInput;
using kirvo::test::InputFixture;
using StartError = NativeInput::StartError;
using Strings = std::vector<std::string>;

// Tells whether the call was logged at least once; it says nothing about order or count.
bool called(const FakeCaptureStream& stream, const std::string& call) {
    return std::find(stream.calls.begin(), stream.calls.end(), call) != stream.calls.end();
}

TEST(NativeInputDispatch, EmptyUidTakesTheSystemOutputWhenItIsListedFirst) {
    InputFixture f;
    f.addServer();
    f.addInput();
    // Nonzero ids make the tap's records visible, so the checks after the stop can tell that they
    // were cleared.
    f.prepareStream = [](FakeCaptureStream& s) {
        s.aggregate = 5;
        s.tap = 6;
    };
    ASSERT_EQ(f.input->start("", 0, {}), std::nullopt);
    ASSERT_EQ(f.streamUids, Strings{"kirvo:tap:default"});
    const NativeInput::Source& source = f.input->source();
    EXPECT_EQ(source.sourceKind, "tap");
    EXPECT_EQ(source.deviceName, "System output · Built-in Speakers");
    EXPECT_EQ(source.physicalSourceUID, "kirvo:tap:default");
    EXPECT_EQ(source.channels, 2);
    EXPECT_TRUE(f.input->running());
    // The session is the token the stream was given, and 0 is reserved for no session.
    EXPECT_EQ(f.input->currentSession(), f.streams[0]->token);
    EXPECT_NE(f.input->currentSession(), 0u);
    EXPECT_EQ(f.input->aggID(), 5u);

    f.input->stop();
    EXPECT_FALSE(f.input->running());
    EXPECT_EQ(f.input->currentSession(), 0u);
    EXPECT_EQ(f.input->aggID(), 0u);
    // A stop puts the source record back to its idle state, whose kind is "input" even though a
    // tap was running.
    EXPECT_EQ(f.input->source().sourceKind, "input");
    EXPECT_TRUE(f.input->source().deviceName.empty());
    EXPECT_TRUE(called(*f.streams[0], "aggregate"));
    EXPECT_TRUE(called(*f.streams[0], "tap"));
    EXPECT_FALSE(f.gate.isOpen());
    EXPECT_TRUE(f.logs.empty()) << f.logs.front();
}

// With no sound server there is no system output to prefer, so the empty uid falls to the first
// capturable input, hw:A.
TEST(NativeInputDispatch, DeviceUidsAndTheEmptyUidWithoutServerCaptureInputs) {
    InputFixture f;
    f.addInput();
    f.system.hints.push_back({"hw:B", "Card B", ""});
    f.system.capturable["hw:B"] = kirvo::CaptureFormats{1, 32, true, true, 48000};
    ASSERT_EQ(f.input->start("", 0, {}), std::nullopt);
    EXPECT_EQ(f.input->source().physicalSourceUID, "hw:A");
    EXPECT_EQ(f.input->source().sourceKind, "input");
    // Started without a stop in between, so start itself has to end the running capture. One
    // measured channel takes exactly one label.
    ASSERT_EQ(f.input->start("hw:B", 1, Strings{"M"}), std::nullopt);
    EXPECT_EQ(f.streamUids, (Strings{"hw:A", "hw:B"}));
    EXPECT_EQ(f.input->source().measurementLabels, Strings{"M"});
    EXPECT_EQ(f.input->source().captureRoleOrigin, "user-layout");
    // The first capture was stopped by the second start.
    EXPECT_TRUE(called(*f.streams[0], "dispose"));
}

// The two flags decide which devices exist, and openResult is scripted into any stream the case
// opens. It stays 0 where the refusal has another cause.
struct ErrorCase {
    const char* name;
    bool server;
    bool input;
    std::string uid;
    int openResult;
    StartError expected;
};

TEST(NativeInputDispatch, StartErrors) {
    // A plain uid is looked up among inputs only, so "speakers" is not found although the server
    // lists that output. With the tap prefix the same output is found, and the case gets as far as
    // a failed open.
    const std::vector<ErrorCase> cases = {
        {"no device at all", false, false, "", 0, {"device-not-found", "input device not found"}},
        {"no input but a server", true, false, "hw:A", 0, {"device-not-found", "input device not found"}},
        {"an output's uid", true, true, "speakers", 0, {"device-not-found", "input device not found"}},
        {"tap without server",
         false,
         true,
         "kirvo:tap:default",
         0,
         {"tap-unavailable", "metering the system output needs a running PulseAudio or PipeWire sound server"}},
        {"tap of an unknown output", true, true, "kirvo:tap:hdmi", 0, {"device-not-found", "output device not found"}},
        {"tap open fails",
         true,
         true,
         "kirvo:tap:speakers",
         -111,
         {"tap-unavailable", "cannot tap Built-in Speakers (-111)"}},
        {"room source",
         true,
         true,
         "kirvo:connect:lan|x",
         0,
         {"rerovev-offline", "the selected Zadudiv source is offline"}},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        InputFixture f;
        if (c.server) f.addServer();
        if (c.input) f.addInput();
        f.prepareStream = [&](FakeCaptureStream& s) { s.openResult = c.openResult; };
        // Compares code and message together, and a start that succeeds fails here too.
        EXPECT_EQ(f.input->start(c.uid, 0, {}), c.expected);
        EXPECT_FALSE(f.input->running());
        EXPECT_EQ(f.input->currentSession(), 0u);
        EXPECT_EQ(f.input->aggID(), 0u);
    }
}

// An unreadable format is refused before the gate opens, a failing unit start after it. Both ways
// out must clear the aggregate and tap ids, or the input would report a tap that no longer runs.
TEST(NativeInputDispatch, AFailedTapCaptureLeavesNoTapRecords) {
    for (const bool afterGate : {false, true}) {
        SCOPED_TRACE(afterGate ? "unit fails to start" : "format unreadable");
        InputFixture f;
        f.addServer();
        f.prepareStream = [&](FakeCaptureStream& s) {
            s.aggregate = 5;
            s.tap = 6;
            if (afterGate)
                s.startResult = -5;
            else
                s.deviceFormat.reset();
        };
        const auto error = f.input->start("kirvo:tap:speakers", 0, {});
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, afterGate ? "au-start-failed" : "format-unreadable");
        EXPECT_EQ(f.input->aggID(), 0u);
        EXPECT_EQ(f.input->tapID(), 0u);
        EXPECT_TRUE(called(*f.streams[0], "aggregate"));
        EXPECT_TRUE(called(*f.streams[0], "tap"));
        EXPECT_FALSE(f.input->running());
        EXPECT_FALSE(f.input->parked());
        EXPECT_FALSE(f.gate.isOpen());
    }
}

TEST(NativeInputDispatch, ParkedTeardownThenQuarantineRefuseDeviceStartsButNotRoomSources) {
    InputFixture f;
    f.addInput();
    // A hundred busy results outlast all the retries this test runs, so the teardown cannot finish
    // by itself.
    f.prepareStream = [](FakeCaptureStream& s) { s.uninitializeResults.assign(100, -EBUSY); };
    ASSERT_EQ(f.input->start("hw:A", 0, {}), std::nullopt);
    f.input->stop();
    ASSERT_TRUE(f.input->parked());
    const StartError shuttingDown{"shutdown-in-progress", "the previous capture is still shutting down"};
    EXPECT_EQ(f.input->start("hw:A", 0, {}), shuttingDown);
    f.process.analysisSelfTestMode = true;
    // The self-test source needs no device but is refused as well while a teardown is parked.
    EXPECT_EQ(f.input->start("", 0, {}), shuttingDown);
    f.process.analysisSelfTestMode = false;

    // 25 ms per retry times 41 is 1025 ms, enough to use up the retries. The capture then moves
    // from parked to quarantined, and device starts get the permanent refusal instead of the
    // temporary one.
    f.main.advance(std::chrono::milliseconds(25 * 41));
    ASSERT_TRUE(f.input->nativeDisabled());
    EXPECT_TRUE(f.input->quarantined());
    EXPECT_FALSE(f.input->parked());
    const StartError quarantined{"native-quarantined",
                                 "native capture is disabled for this session: a previous device teardown never "
                                 "completed"};
    EXPECT_EQ(f.input->start("hw:A", 0, {}), quarantined);
    EXPECT_EQ(f.input->start("kirvo:tap:default", 0, {}), quarantined);
    // A room source is still dispatched to its own start.
    EXPECT_EQ(f.input->start("kirvo:connect:auto|local", 0, {})->code, "rerovev-local-waiting");
    // Still only the first stream: the refused starts never asked for another.
    EXPECT_EQ(f.streams.size(), 1u);

    // Let the stuck stream finish by hand, so the test leaks nothing.
    f.streams[0]->uninitializeResults.clear();
    kirvo::TeardownControl& control = f.input->teardownControl();
    EXPECT_TRUE(control.advanceTeardown(*control.quarantined()));
}

// The command's values are positional: type, running flag, levels flag, RMS time, AES17 flag. What
// a missing value means depends on the type: "running" without a flag switches on, "features"
// without one switches off, and "levels" keeps the setting it does not mention.
TEST(NativeInputCommands, TheMeterCommandsOfThePage) {
    InputFixture f;
    using Settings = NativeInput::LevelSettings;
    const auto settings = [&] { return f.input->levelSettings(); };
    const Settings initial = settings();
    EXPECT_FALSE(initial.levelsOn);
    EXPECT_EQ(initial.rmsMs, 300);

    f.input->command(MeterCommand{"running", false});
    EXPECT_FALSE(settings().runningOn);
    f.input->command(MeterCommand{"running"});
    EXPECT_TRUE(settings().runningOn);

    f.input->command(MeterCommand{"features", std::nullopt, true});
    EXPECT_TRUE(settings().levelsOn);
    f.input->command(MeterCommand{"levels", std::nullopt, std::nullopt, 400.0});
    EXPECT_EQ(settings().rmsMs, 400);
    EXPECT_FALSE(settings().aes17);
    EXPECT_TRUE(settings().levelsOn);
    f.input->command(MeterCommand{"levels", std::nullopt, std::nullopt, std::nullopt, true});
    EXPECT_EQ(settings().rmsMs, 400);
    EXPECT_TRUE(settings().aes17);
    f.input->command(MeterCommand{"features"});
    EXPECT_FALSE(settings().levelsOn);

    const Settings before = settings();
    // Carries a value for every setting, so any that leaked through would show in the comparison
    // below.
    f.input->command(MeterCommand{"layout", false, true, 10.0, false});
    EXPECT_EQ(f.input->lastRejectedCommand(), "layout");
    // An unknown type and a missing type are ignored without being recorded, so the last rejected
    // command remains "layout".
    f.input->command(MeterCommand{"bogus", false, true, 10.0, false});
    f.input->command(MeterCommand{std::nullopt, false, true, 10.0, false});
    const Settings after = settings();
    EXPECT_EQ(after.rmsMs, before.rmsMs);
    EXPECT_EQ(after.levelsOn, before.levelsOn);
    EXPECT_EQ(after.aes17, before.aes17);
    EXPECT_EQ(after.runningOn, before.runningOn);
    EXPECT_EQ(f.input->lastRejectedCommand(), "layout");
}

// Covers both kinds of loss for a tap and for a device. A failure of 0 marks a stall case. Each
// round begins again at 0 s after the previous one ended at 20 s, so the stall measurement has to
// start afresh with each capture.
TEST(NativeInputLoss, ACaptureIsLostWhenItsReadsEndOrItsFramesStall) {
    using Seconds = std::chrono::duration<double>;
    InputFixture f;
    f.addServer();
    f.addInput();
    EXPECT_EQ(f.input->captureLost(Seconds(0)), std::nullopt); // idle
    struct Case {
        const char* uid;
        int failure;
        const char* message;
    };
    for (const Case c : {Case{"kirvo:tap:default", -5, "the sound server stopped the system output capture (-5)"},
                         Case{"hw:A", -19, "Card A stopped delivering audio (-19)"},
                         Case{"kirvo:tap:default", 0,
                              "no audio from System output · Built-in Speakers for 3 s: "
                              "the sound server does not answer"},
                         Case{"hw:A", 0, "no audio from Card A for 3 s"}}) {
        SCOPED_TRACE(c.message);
        ASSERT_EQ(f.input->start(c.uid, 0, {}), std::nullopt);
        // Streams of earlier rounds stay in the list, so the last one belongs to this start.
        FakeCaptureStream& stream = *f.streams.back();
        // Frames that keep coming keep it alive, however long it runs.
        for (int second = 0; second < 10; ++second) {
            stream.threadProgress.frames += 48000;
            EXPECT_EQ(f.input->captureLost(Seconds(second)), std::nullopt);
        }
        if (c.failure != 0) {
            stream.threadProgress.failure = c.failure;
            // A failure is reported at once, only 1 s after the last new frames.
            EXPECT_EQ(f.input->captureLost(Seconds(10)), c.message);
        } else {
            // The last new frames were seen at 9 s.
            EXPECT_EQ(f.input->captureLost(Seconds(11.9)), std::nullopt);
            // 11.9 - 9 is 2.9 s and still counts as alive; 12 - 9 reaches the 3 s limit.
            EXPECT_EQ(f.input->captureLost(Seconds(12)), c.message);
        }
        f.input->stop();
        EXPECT_EQ(f.input->captureLost(Seconds(20)), std::nullopt);
    }
}

TEST(NativeInputReaders, IdleReadersAndStops) {
    InputFixture f;
    EXPECT_EQ(f.input->takeSnapshot(), std::nullopt);
    EXPECT_EQ(f.input->readHistoryStatistics(), std::nullopt);
    EXPECT_EQ(f.input->analysis(1024), std::nullopt);
    const std::vector<std::uint8_t> feed = f.input->feed(32);
    // 4096 floats plus the 32 asked for, at 4 bytes each: 4128 * 4 = 16512. A negative request
    // counts as 0 and leaves 4096 * 4.
    EXPECT_EQ(feed.size(), 16512u);
    EXPECT_TRUE(std::all_of(feed.begin(), feed.end(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(f.input->feed(-5).size(), 4096u * 4);

    f.input->command(MeterCommand{"layout"});
    f.input->command(MeterCommand{"levels", std::nullopt, std::nullopt, 250.0});
    f.input->stop();
    // A second stop must do no harm, and neither stop may reset the settings or the last rejected
    // command.
    f.input->stop();
    EXPECT_FALSE(f.input->running());
    EXPECT_EQ(f.input->lastRejectedCommand(), "layout");
    EXPECT_EQ(f.input->levelSettings().rmsMs, 250);
    EXPECT_EQ(f.input->sampleRate(), 48000);
}

// The commands are sent while no core exists, so they must be kept and applied to the core that
// the start creates.
TEST(NativeInputReaders, SnapshotsAreHandedOutOnceAndSettingsReachTheNextCore) {
    InputFixture f;
    f.process.analysisSelfTestMode = true;
    f.input->command(MeterCommand{"features", std::nullopt, true});
    f.input->command(MeterCommand{"levels", std::nullopt, std::nullopt, 400.0, true});
    f.input->command(MeterCommand{"running", false});
    ASSERT_EQ(f.input->start("", 0, {}), std::nullopt);
    EXPECT_EQ(f.input->takeSnapshot(), std::nullopt); // nothing metered yet
    // Advances 90 ms, which runs the ticks due at 50, 70 and 90 ms.
    f.runTicks(3);
    const auto snapshot = f.input->takeSnapshot();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->session, f.input->currentSession());
    EXPECT_EQ(snapshot->rerovevResetEpoch, 0u);
    EXPECT_NE(snapshot->json.find("\"running\":false"), std::string::npos);
    // 400 ms at 48000 Hz is 19200 samples.
    EXPECT_NE(snapshot->json.find("\"aes17\":true,\"rmsWindowSamples\":19200"), std::string::npos) << snapshot->json;
    // Taking a snapshot consumes it; without another tick there is nothing new to hand out.
    EXPECT_EQ(f.input->takeSnapshot(), std::nullopt);

    const auto feed = f.input->feed(64);
    EXPECT_TRUE(std::any_of(feed.begin(), feed.end(), [](std::uint8_t b) { return b != 0; }));

    f.input->stop();
    EXPECT_EQ(f.input->takeSnapshot(), std::nullopt);
    EXPECT_EQ(f.input->currentSession(), 0u);
}

} // namespace
