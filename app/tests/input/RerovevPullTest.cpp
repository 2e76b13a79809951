// The Zadudiv pull: which frames of each window get metered, when the meter is reset, and what
// the shell hears. The pull is called directly on a manual clock.

#include "RerovevFixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace kirvo::test {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// One scripted run with the complete logs expected from it. Both logs are compared in order and in
// full, so an extra reset or report fails the case too.
struct PullCase {
    const char* name;
    std::function<void(RerovevFixture&)> run; ///< starts a source and pulls
    Strings meter;                            ///< after the start
    // Reports to the shell. They do not mirror the meter log: a discontinuity can reset the meter
    // without a "reset" here.
    Strings hooks;
    // Counts meter resets since the start, including those not reported to the shell.
    std::uint64_t resetEpoch;
};

void startMaster(RerovevFixture& f) {
    f.startShared(sharedSource(kMasterUID));
}

/// A LAN group whose windows come from `windows`, one per pull.
void startLanGroup(RerovevFixture& f, std::vector<Room::PCM> windows) {
    // These hooks stand alone: only the reset report is logged, so a LAN group case shows no
    // "transport" even when windows are metered.
    RerovevHooks hooks;
    hooks.lanSource = [](const std::string&) -> std::optional<Room::Source> { return lanGroup(); };
    // The windows and the position move into the lambda, which is mutable because each call
    // advances `next`. Once the list is used up it answers with no PCM.
    hooks.lanTakePCM = [windows = std::move(windows),
                        next = std::size_t{0}](const Room::Source&, std::int64_t, const std::optional<Room::PCMCursor>&,
                                               std::int64_t) mutable -> std::optional<Room::PCM> {
        if (next >= windows.size()) return std::nullopt;
        return windows[next++];
    };
    hooks.onRerovevReset = [&f](const std::string&, std::uint64_t) { f.hooks.push_back("reset"); };
    f.input->setRerovevHooks(std::move(hooks));
    if (f.input->start(kLanGroupUID, 0, {})) throw std::runtime_error("LAN start failed");
    // Drops what the start itself logged, so the expected meter list begins with the first pull.
    f.meter.clear();
}

// Takes the window by value and returns the changed copy, so calls can be nested around window()
// in a script.
Room::PCM withStream(Room::PCM pcm, std::string stream) {
    pcm.lanStream = std::move(stream);
    return pcm;
}

// One byte per frame: 1 reads as stopped and 2 as playing in the cases below.
Room::PCM withTransport(Room::PCM pcm, std::vector<std::uint8_t> transport) {
    pcm.transport = std::move(transport);
    return pcm;
}

TEST(RerovevPull, Windows) {
    const PullCase cases[] = {
        {"first window is metered whole with a mark",
         [](RerovevFixture& f) {
             startMaster(f);
             // The window starts at 1000 and not at 0, which is what calls for the mark before its
             // frames.
             f.room.script = {window(1, 1, 1000, 4096)};
             f.pull();
         },
         {"mark", "running 1", "process 4096@1000"},
         {"transport"},
         0},
        {"first window from sample 0 has no mark",
         [](RerovevFixture& f) {
             startMaster(f);
             f.room.script = {window(1, 1, 0, 512)};
             f.pull();
         },
         {"running 1", "process 512@0"},
         {"transport"},
         0},
        {"a repeated window meters nothing and reports idle once after 3 s",
         [](RerovevFixture& f) {
             startMaster(f);
             // whenDone answers each pull once the script is empty, so the same window 0-4095
             // comes back and holds no new frames.
             f.room.whenDone = window(1, 1, 0, 4096);
             f.pull();
             f.pull(1s);
             // The clock is now 3.5 s past the metered pull, beyond the 3 s limit, so idle is
             // reported here; the pull after it shows that it is not repeated.
             f.pull(2500ms);
             f.pull();
         },
         {"running 1", "process 4096@0"},
         {"transport", "status idle"},
         0},
        {"a continuation meters only the frames after the last end",
         [](RerovevFixture& f) {
             startMaster(f);
             // The first window ends at 4096 and the second at 1000 + 4096 = 5096, so just the
             // 1000 frames from 4096 on are new.
             f.room.script = {window(1, 1, 0, 4096), window(1, 1, 1000, 4096)};
             f.pull();
             // After 200 ms a second transport report goes out; the plain pulls of the next case
             // bring just one for two metered windows.
             f.pull(200ms);
         },
         {"running 1", "process 4096@0", "running 1", "process 1000@4096"},
         {"transport", "transport"},
         0},
        {"a catch-up that covers the gap continues the last window",
         [](RerovevFixture& f) {
             startMaster(f);
             // Three windows for two pulls. The second starts at 15000, 904 frames after the end
             // at 14096, so the same pull takes a longer one. That starts at 19096 - 16384 = 2712,
             // reaches back over the gap, and 19096 - 14096 = 5000 frames continue the run.
             f.room.script = {window(1, 1, 10000, 4096), window(1, 1, 15000, 4096), window(1, 1, 19096 - 16384, 16384)};
             f.pull();
             f.pull();
         },
         {"mark", "running 1", "process 4096@10000", "running 1", "process 5000@14096"},
         {"transport"},
         0},
        {"a catch-up that misses the gap meters the window as a discontinuity",
         [](RerovevFixture& f) {
             startMaster(f);
             // The longer window also starts at 15000 and cannot fill 14096-14999. The meter is
             // reset and gets the 4096 frames of the ordinary window, not the 16384 of the
             // catch-up. The reset epoch rises, yet the shell hears no reset.
             f.room.script = {window(1, 1, 10000, 4096), window(1, 1, 15000, 4096), window(1, 1, 15000, 16384)};
             f.pull();
             f.pull();
         },
         {"mark", "running 1", "process 4096@10000", "reset", "mark", "running 1", "process 4096@15000"},
         {"transport"},
         1},
        {"a new epoch resets the meter and reports a reset",
         [](RerovevFixture& f) {
             startMaster(f);
             // By range alone the second window would continue the first with 100 frames. The
             // changed epoch makes the old end meaningless, so it is metered whole from 100.
             f.room.script = {window(1, 1, 0, 4096), window(1, 2, 100, 4096)};
             f.pull();
             f.pull();
         },
         {"running 1", "process 4096@0", "reset", "mark", "running 1", "process 4096@100"},
         {"transport", "reset"},
         1},
        {"a room reset without PCM resets once, the next epoch does not again",
         [](RerovevFixture& f) {
             // Set before the start, so that 1 is the value the source begins with and the later
             // change to 2 is what counts as a reset.
             f.room.resetSerials[kMasterUID] = 1;
             startMaster(f);
             // The second pull finds no PCM but sees the new serial and resets. The window of
             // epoch 2 then starts at 0, without a mark or a second reset, and the last one adds
             // 2000 + 4096 - 4096 = 2000 frames.
             f.room.script = {window(1, 1, 0, 4096), std::nullopt, window(1, 2, 0, 4096), window(1, 2, 2000, 4096)};
             f.pull();
             f.room.resetSerials[kMasterUID] = 2;
             f.pull();
             f.pull();
             f.pull();
         },
         {"running 1", "process 4096@0", "reset", "running 1", "process 4096@0", "running 1", "process 2000@4096"},
         {"transport", "reset"},
         1},
        {"transport stopped, stopped, playing, playing meters two runs",
         [](RerovevFixture& f) {
             startMaster(f);
             // The window is split where the transport state changes, two frames from 0 and two
             // from 2, and each part is metered under its own running state.
             f.room.script = {withTransport(window(1, 1, 0, 4), {1, 1, 2, 2})};
             f.pull();
         },
         {"running 0", "process 2@0", "running 1", "process 2@2"},
         {"transport"},
         0},
        {"a transport list of the wrong length is one unknown run",
         [](RerovevFixture& f) {
             startMaster(f);
             // Three entries for four frames cannot be matched to frames, so the list is ignored
             // and the meter treats the window as running.
             f.room.script = {withTransport(window(1, 1, 0, 4), {1, 1, 1})};
             f.pull();
         },
         {"running 1", "process 4@0"},
         {"transport"},
         0},
        {"a LAN group's delay change is a new stream: reset and a reported reset",
         [](RerovevFixture& f) {
             // Generation and epoch agree and the ranges overlap, so without the stream check the
             // second window would add just 1000 frames at 4096.
             startLanGroup(f, {withStream(window(1, 1, 0, 4096), "e|7|band|0"),
                               withStream(window(1, 1, 1000, 4096), "e|7|band|20")});
             f.pull();
             f.pull();
         },
         {"running 1", "process 4096@0", "reset", "mark", "running 1", "process 4096@1000"},
         {"reset"},
         1},
        {"a window with too few samples is no window",
         [](RerovevFixture& f) {
             startMaster(f);
             Room::PCM shortWindow = window(1, 1, 0, 4096);
             // Two channels of 4096 frames need 8192 planar samples and 4196 are left. The window
             // is dropped before any metering or transport report.
             shortWindow.planar.resize(4096 + 100);
             f.room.script = {shortWindow};
             f.pull();
         },
         {},
         {},
         0},
        {"a window longer than asked for is dropped",
         [](RerovevFixture& f) {
             startMaster(f);
             // The first pull asks for 4096 frames; an answer of 8192 breaks that limit.
             f.room.script = {window(1, 1, 0, 8192)};
             f.pull();
         },
         {},
         {},
         0},
    };
    for (const PullCase& c : cases) {
        SCOPED_TRACE(c.name);
        RerovevFixture f;
        c.run(f);
        EXPECT_EQ(f.meter, c.meter);
        EXPECT_EQ(f.hooks, c.hooks);
        // Catches resets that neither log explains by itself, such as a missed or doubled step of
        // the epoch.
        EXPECT_EQ(f.input->currentRerovevResetEpoch(), c.resetEpoch);
    }
}

TEST(RerovevPull, CatchUpWidensEveryLaterPull) {
    RerovevFixture f;
    startMaster(f);
    f.room.script = {window(1, 1, 10000, 4096), window(1, 1, 15000, 4096), window(1, 1, 19096 - 16384, 16384)};
    f.pull();
    f.pull();
    f.pull();
    std::vector<std::int64_t> frames;
    for (const auto& take : f.room.takes) frames.push_back(take.frames);
    // The first pull asks for 4096, the second for 4096 and then 16384 to catch up, and the third
    // for 16384 straight away: four takes in three pulls.
    EXPECT_EQ(frames, (std::vector<std::int64_t>{4096, 4096, 16384, 16384}));
}

TEST(RerovevPull, FormatChangeIsReportedOnceAndClearedByAMatchingWindow) {
    RerovevFixture f;
    startMaster(f);
    const Room::PCM wide = window(1, 1, 0, 64, {"L", "R", "C"});
    // Two windows of the new format in a row, to show that the second brings no further report.
    f.room.script = {wide, wide};
    f.room.sources[kMasterUID] = sharedSource(kMasterUID, {"L", "R", "C"});
    f.pull();
    f.pull();
    EXPECT_EQ(f.hooks, (Strings{"format 3"}));
    // Frames in a format other than the started one do not reach the meter.
    EXPECT_TRUE(f.meter.empty());
    // A two-channel window ends the mismatch, so the next wide one counts as a new change and is
    // reported again.
    f.room.script = {window(1, 1, 0, 64), wide};
    f.pull();
    f.pull();
    EXPECT_EQ(f.hooks, (Strings{"format 3", "transport", "format 3"}));
}

TEST(RerovevPull, MissingSharedSourceReportsTheRoomsWordAfterThreeSeconds) {
    RerovevFixture f;
    startMaster(f);
    f.room.unavailableStatus = "master-missing";
    // Two seconds without PCM is still within the limit; the next pull reaches exactly 3 s and
    // reports, and the one at 3.1 s stays silent.
    f.pull(2s);
    EXPECT_TRUE(f.hooks.empty());
    f.pull(1s);
    f.pull(100ms);
    EXPECT_EQ(f.hooks, (Strings{"status master-missing"}));
    EXPECT_EQ(f.room.unavailableReads, 1); // refreshed at most every 0.25 s
    f.room.script = {window(1, 1, 0, 16)};
    f.pull();
    // "online" follows because an outage had been reported; a first window without one, as in the
    // table above, brings only "transport".
    EXPECT_EQ(f.hooks, (Strings{"status master-missing", "transport", "status online"}));
}

TEST(RerovevPull, StemDelayChangeIsADiscontinuityWithAnImmediateTransportReport) {
    RerovevFixture f;
    f.startShared(sharedSource(kStemUID));
    f.room.script = {window(1, 1, 0, 4096)};
    f.pull();
    // Only queues the change on the receiver; the sync below lets it run before the next pull.
    f.input->setRerovevStemDelay(kStemUID, f.input->currentSession(), 20);
    f.receiver.sync([] {}); // the timer's first pull runs here too, on an empty script
    // Would continue the first window with 1000 frames if the delay had not changed.
    f.room.script = {window(1, 1, 1000, 4096)};
    f.meter.clear();
    // Just 1 ms later, so the second transport report below shows that the discontinuity lifts the
    // usual wait between reports.
    f.pull(1ms);
    EXPECT_EQ(f.room.takes.back().stemDelayMs, 20);
    EXPECT_EQ(f.meter, (Strings{"reset", "mark", "running 1", "process 4096@1000"}));
    // The meter was reset, but no "reset" is reported to the shell.
    EXPECT_EQ(f.hooks, (Strings{"transport", "transport"}));
}

TEST(RerovevPull, SyncModeIsPolledOncePerSecond) {
    RerovevFixture f;
    f.room.syncModes[kMasterUID] = "pause";
    startMaster(f);
    f.pull();
    // Half a second after the first read, so the mode is not read; the next pull is 1.1 s after it
    // and reads again.
    f.pull(500ms);
    f.pull(600ms);
    // The mode is passed on at each read, even when it has not changed.
    EXPECT_EQ(f.hooks, (Strings{"sync pause", "sync pause"}));
    EXPECT_EQ(f.room.syncReads, 2);
}

TEST(RerovevPull, LanCursorFollowsTheLastMeteredWindow) {
    RerovevFixture f;
    std::vector<std::optional<Room::PCMCursor>> cursors;
    RerovevHooks hooks;
    hooks.lanSource = [](const std::string&) -> std::optional<Room::Source> { return lanGroup(); };
    hooks.lanTakePCM = [&](const Room::Source&, std::int64_t, const std::optional<Room::PCMCursor>& cursor,
                           std::int64_t) -> std::optional<Room::PCM> {
        cursors.push_back(cursor);
        // The same window comes back on both pulls; what matters is the cursor handed in, not what
        // is metered.
        return withStream(window(3, 4, 0, 100), "s");
    };
    f.input->setRerovevHooks(std::move(hooks));
    ASSERT_EQ(f.input->start(kLanGroupUID, 0, {}), std::nullopt);
    f.pull();
    f.pull();
    ASSERT_EQ(cursors.size(), 2u);
    EXPECT_EQ(cursors[0], std::nullopt);
    // Built from the first window: its generation and epoch, its end at 0 + 100, and its stream
    // name.
    EXPECT_EQ(cursors[1], (Room::PCMCursor{3, 4, 100, "s"}));
}

TEST(RerovevPull, LanPresence) {
    // What the lanSource hook answers after the start → what the shell hears after 3 s.
    struct Case {
        const char* name;
        std::optional<Room::Source> found;
        Strings hooks;
    };
    Room::Source wider = lanGroup();
    wider.labels = {"L", "R", "C"};
    // No lanTakePCM hook is set in this test, so PCM is missing in all three cases and the listing
    // alone decides what is reported.
    const Case cases[] = {
        {"still listed but no PCM: idle", lanGroup(), {"status idle"}},
        {"gone: offline", std::nullopt, {"status offline"}},
        {"another format: reported once, no stall", wider, {"format 3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RerovevFixture f;
        std::optional<Room::Source> found = lanGroup();
        RerovevHooks hooks;
        // Holds `found` by reference, so the answer can be switched between the start and the
        // pulls.
        hooks.lanSource = [&found](const std::string&) { return found; };
        hooks.onRerovevStatus = [&f](const std::string&, std::uint64_t, const std::string& w) {
            f.hooks.push_back("status " + w);
        };
        hooks.onRerovevFormatChange = [&f](const std::string&, std::uint64_t, std::int64_t n) {
            f.hooks.push_back("format " + std::to_string(n));
        };
        f.input->setRerovevHooks(std::move(hooks));
        ASSERT_EQ(f.input->start(kLanGroupUID, 0, {}), std::nullopt);
        // Switched only now, because the start needs the group listed in its original format.
        found = c.found;
        f.pull(1s);
        // 3.5 s after the start, past the 3 s limit; the pull at 4.5 s shows that the report is
        // not repeated.
        f.pull(2500ms);
        f.pull(1s);
        EXPECT_EQ(f.hooks, c.hooks);
    }
}

TEST(RerovevTransportReport, Fields) {
    // Without a transport list or a flag the playing state is unknown and written as null, not
    // false.
    Room::PCM plain = window(1, 1, 0, 2);
    EXPECT_EQ(RerovevTransport::of(plain).json(), R"({"playing":null,"hostSample":null})");

    // The last frame decides: the list ends in 1, so the report says stopped although it began in
    // 2.
    Room::PCM stopped = withTransport(window(1, 1, 0, 2), {2, 1});
    // Written to the JSON as a quoted string, not as a number.
    stopped.hostSampleEnd = 123456789012;
    EXPECT_EQ(RerovevTransport::of(stopped).json(), R"({"playing":false,"hostSample":"123456789012"})");

    Room::PCM timed = withTransport(window(1, 1, 0, 2), {1, 2});
    timed.transportPlaying = false; // wins over the list
    // The frame rate keys appear only with a timecode, and its empty last field is written as
    // null.
    timed.timecode = Room::Timecode{30, true, true, std::nullopt};
    // The flag alone brings the directClock key, with null while no clock is given; without the
    // flag the key is left out.
    timed.hasDirectClock = true;
    EXPECT_EQ(RerovevTransport::of(timed).json(),
              R"({"playing":false,"hostSample":null,"frameRateBase":30,"frameRatePulldown":true,)"
              R"("frameRateDrop":true,"editOriginSeconds":null,"directClock":null})");

    Room::PCM clocked = window(1, 1, 0, 2);
    clocked.transport = {2, 2};
    clocked.hasDirectClock = true;
    // The fifth value is quoted in the JSON like the host sample, whereas the local start and end
    // stay plain numbers.
    clocked.directClock = Room::DirectClock{5, 6, 100, 200, 48000, 1.5, true};
    EXPECT_EQ(RerovevTransport::of(clocked).json(),
              R"({"playing":true,"hostSample":null,"directClock":{"version":1,"generation":5,"epoch":6,)"
              R"("localStart":100,"localEnd":200,"originSample":"48000","seconds":1.5,"playing":true}})");
}

} // namespace
} // namespace kirvo::test
