/*
 * Feeds hand-built host positions, one audio block at a time, into a TransportStepper and checks
 * the continuity code, the frame rate, the edit origin and the timecode verdict of the steps that
 * come back. The stepper judges a block against what it saw before, so a sequence has to run on
 * one stepper and in order, while unrelated cases get a fresh one. The last test takes a
 * TransportSync through play, stop, a lost position and a restart, and follows its paused answer
 * and its reset flag.
 */
#include "logic/transport/TransportStep.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

using kirvo::plugin::HostPosition;
using kirvo::plugin::ProjectClockReading;
using kirvo::plugin::TransportStepper;
using kirvo::plugin::TransportSync;
using Mode = kirvo::RerovevTransportSync::Mode;

// Derives the seconds from the sample at 48 kHz, so sample 24000 gives 0.5 s. Frame rate and edit
// origin keep their defaults; a test that needs them sets them on the returned position.
HostPosition at(std::int64_t sample, bool playing) {
    HostPosition p;
    p.position = true;
    p.hasSample = true;
    p.sample = sample;
    p.hasSeconds = true;
    p.seconds = static_cast<double>(sample) / 48000.0;
    p.playing = playing;
    return p;
}

// One step's input and the continuity code expected for it. Capture is gap-free when a block's
// capture equals the previous capture plus its frames.
struct Block {
    std::int64_t capture;
    std::int32_t frames;
    HostPosition host;
    std::uint8_t code;
};

// The stepper is new for each call, so the first block has no predecessor and the sequences expect
// 0 there. The project clock stays empty, which leaves the codes to the capture range and the host
// position.
void expectCodes(const char* what, const std::vector<Block>& blocks) {
    TransportStepper stepper;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const auto& b = blocks[i];
        const auto s = stepper.step(b.capture, b.frames, 1, b.host, {});
        EXPECT_EQ(s.step.continuity, b.code) << what << ", block " << i;
        EXPECT_TRUE(s.present);
    }
}

TEST(TransportStep, BreakCodesFollowTheHost) {
    const HostPosition none{};
    HostPosition withRate = at(1024, true);
    withRate.frameRateBase = 25;
    HostPosition withOrigin = at(1536, true);
    withOrigin.hasEditOrigin = true;
    withOrigin.editOriginSeconds = 3600.0;
    expectCodes("steady play",
                {{0, 512, at(0, true), 0}, {512, 512, at(512, true), 1}, {1024, 512, at(1024, true), 1}});
    // Capture runs on without a gap, but the host is at 480512 where 0 + 512 = 512 would follow;
    // 480000 samples at 48 kHz are the 10 s.
    expectCodes("10 s jump", {{0, 512, at(0, true), 0}, {512, 512, at(512 + 480000, true), 9}});
    // A stopped host is not expected to move on: 9000 in every block counts as continuous.
    expectCodes("stopped, constant host sample",
                {{0, 512, at(9000, false), 0}, {512, 512, at(9000, false), 1}, {1024, 512, at(9000, false), 1}});
    // The block that starts playing gets 6 although its host sample has not moved. The next one
    // follows normally, 0 + 512 = 512.
    expectCodes("play toggles", {{0, 512, at(0, false), 0}, {512, 512, at(0, true), 6}, {1024, 512, at(512, true), 1}});
    // The empty block also ends the run: the next block starts over with 0, though its capture and
    // host sample would fit right after the first block.
    expectCodes("0-sample block, then a good one",
                {{0, 512, at(0, true), 0}, {512, 0, at(512, true), 2}, {512, 512, at(512, true), 0}});
    // Capture should go on at 512 but begins at 1000. The host sample does continue, and the gap
    // is still reported.
    expectCodes("capture gap", {{0, 512, at(0, true), 0}, {1000, 512, at(512, true), 3}});
    // The found position gets its own code even though 1024 is just where two more blocks of play
    // would have led.
    expectCodes("position lost and found",
                {{0, 512, at(0, true), 0}, {512, 512, none, 4}, {1024, 512, at(1024, true), 5}});
    // Capture and host sample both continue at 1024, so the new rate alone causes the 7.
    expectCodes("frame rate, then edit origin",
                {{0, 512, at(0, true), 0}, {512, 512, at(512, true), 1}, {1024, 512, withRate, 7}});
    expectCodes("edit origin appears", {{0, 1536, at(0, true), 0}, {1536, 512, withOrigin, 8}});
    // Adding 512 frames to a sample 10 below the 64-bit maximum cannot be represented. The block
    // gets the same code as an empty one, not the jump code 9.
    HostPosition overflow = at(std::numeric_limits<std::int64_t>::max() - 10, true);
    expectCodes("host sample overflows", {{0, 512, at(0, true), 0}, {512, 512, overflow, 2}});
}

TEST(TransportStep, SessionTimecodeNeedsHostSampleOriginAndAKnownRate) {
    struct Case {
        unsigned base;
        bool pulldown, drop, origin;
        bool expected;
    };
    const Case cases[] = {
        {30, true, true, true, true},    // 29.97 drop frame
        {24, true, false, true, true},   // 23.976
        {25, false, true, true, false},  // 25 with drop
        {25, true, false, true, false},  // pulldown on 25
        {48, false, false, true, false}, // not a timecode rate
        {25, false, false, false, false} // no edit origin
    };
    for (const auto& c : cases) {
        HostPosition host = at(0, true);
        host.frameRateBase = c.base;
        host.frameRatePulldown = c.pulldown;
        host.frameRateDrop = c.drop;
        host.hasEditOrigin = c.origin;
        TransportStepper stepper;
        const auto s = stepper.step(0, 512, 1, host, {});
        EXPECT_EQ(s.step.timecodeValid, c.expected) << c.base << " pulldown " << c.pulldown << " drop " << c.drop;
        // The base is passed on even when timecode is refused, as with 48.
        EXPECT_EQ(s.step.frameRateBase, c.base);
    }
}

TEST(TransportStep, AValidProjectClockStandsInForAPlayHeadWithoutRateOrOrigin) {
    const ProjectClockReading clock{true, 30, true, false};
    TransportStepper stepper;
    auto s = stepper.step(0, 512, 1, at(0, true), clock);
    EXPECT_EQ(s.step.frameRateBase, 30u);
    EXPECT_TRUE(s.step.frameRatePulldown);
    EXPECT_TRUE(s.step.hasEditOrigin);
    // The clock brings an origin of 0 s, which together with its rate is enough for valid
    // timecode.
    EXPECT_EQ(s.step.editOriginSeconds, 0.0);
    EXPECT_TRUE(s.step.timecodeValid);
    // Without any position it still gives the rate; an own rate of the host wins.
    s = stepper.step(512, 512, 1, HostPosition{}, clock);
    EXPECT_EQ(s.step.frameRateBase, 30u);
    EXPECT_FALSE(s.hasHostSeconds);
    HostPosition own = at(1024, true);
    own.frameRateBase = 25;
    s = stepper.step(1024, 512, 1, own, clock);
    EXPECT_EQ(s.step.frameRateBase, 25u);
    // Once the host has its own rate, the clock no longer fills in the origin either, so the two
    // sources are not mixed in one step.
    EXPECT_FALSE(s.step.hasEditOrigin);
    // An invalid reading supplies nothing.
    s = TransportStepper{}.step(0, 512, 1, at(0, true), ProjectClockReading{});
    EXPECT_EQ(s.step.frameRateBase, 0u);
}

TEST(TransportStep, TransportSyncPausesWhileStoppedAndAsksForOneReset) {
    struct Case {
        Mode mode;
        bool pausedWhileStopped;
        bool resetOnPlay;
    };
    for (const Case c :
         {Case{Mode::Continuous, false, false}, Case{Mode::Pause, true, false}, Case{Mode::PauseReset, true, true}}) {
        // The answer of apply is whether the block is paused. One object runs through the whole
        // sequence, because both the paused state and the pending reset have to outlive a call.
        TransportSync sync;
        sync.mode = c.mode;
        EXPECT_FALSE(sync.apply(at(0, true)));
        EXPECT_EQ(sync.apply(at(0, false)), c.pausedWhileStopped);
        EXPECT_EQ(sync.apply(HostPosition{}), c.pausedWhileStopped) << "no position: paused persists";
        // Under PauseReset the restart itself is still paused and raises resetPending; play goes
        // through only after the flag has been cleared. Pause resumes at once.
        EXPECT_EQ(sync.apply(at(0, true)), c.resetOnPlay) << "paused until the timer's reset";
        EXPECT_EQ(sync.resetPending.load(), c.resetOnPlay);
        sync.resetPending = false; // the timer's reset
        EXPECT_FALSE(sync.apply(at(512, true)));
        EXPECT_FALSE(sync.resetPending.load()) << "one reset per start";
    }
}

} // namespace
