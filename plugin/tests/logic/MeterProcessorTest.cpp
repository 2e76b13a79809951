/*
 * Drives MeterProcessorState through its cycle: prepare with a rate and labels, process with
 * blocks and a host position, then the take methods for the latest published results. Snapshots
 * are counted in samples, not blocks. Resets asked for during process wait for timerTick, and a
 * changed layout or rate rebuilds the meter.
 */
#include "logic/processor/MeterProcessorState.h"

#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using kirvo::plugin::HostPosition;
using kirvo::plugin::MeterProcessorState;
using Mode = kirvo::RerovevTransportSync::Mode;

// Planar test audio: `channels` channels of `frames` samples of a sine (or silence).
struct Audio {
    // Each channel is shifted by one radian against the one before, so channels are not copies of
    // each other.
    Audio(int channels, int frames, float amplitude = 0.25f)
        : data(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(frames))) {
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i) data[c][i] = amplitude * static_cast<float>(std::sin(0.05 * i + c));
        for (auto& d : data) pointers.push_back(d.data());
    }
    const float* const* channels() const { return pointers.data(); }
    int count() const { return static_cast<int>(pointers.size()); }
    std::vector<std::vector<float>> data;
    // Holds the addresses of the buffers in data, so those vectors must not be resized while the
    // pointers are in use.
    std::vector<const float*> pointers;
};

// Sets both flags that mark the position as known; passing false describes a host standing still
// at that sample.
HostPosition playingAt(std::int64_t sample, bool playing = true) {
    HostPosition p;
    p.position = true;
    p.hasSample = true;
    p.sample = sample;
    p.playing = playing;
    return p;
}

const std::vector<std::string> kStereo{"L", "R"};

TEST(MeterProcessor, SnapshotsFallEveryIntervalWhateverTheBlockSize) {
    // Both values are 20 ms of audio. At 1000 Hz that would be 20 samples, which the floor raises
    // to 32.
    EXPECT_EQ(kirvo::plugin::snapshotIntervalFor(48000.0), 960);
    EXPECT_EQ(kirvo::plugin::snapshotIntervalFor(44100.0), 882);
    EXPECT_EQ(kirvo::plugin::snapshotIntervalFor(1000.0), 32) << "the floor";

    MeterProcessorState m;
    ASSERT_TRUE(m.prepare(48000.0, kStereo));
    Audio audio(2, 4096);
    m.process(audio.channels(), 2, 4096, {});
    // 4096 is four intervals of 960 with 256 samples left over.
    EXPECT_EQ(m.snapshotsPublished(), 4u);
    EXPECT_EQ(m.samplesSinceSnapshot(), 256);
    // 256 and 703 make 959, one short of the interval; the single sample after it completes the
    // snapshot.
    m.process(audio.channels(), 2, 703, {});
    EXPECT_EQ(m.snapshotsPublished(), 4u);
    m.process(audio.channels(), 2, 1, {});
    EXPECT_EQ(m.snapshotsPublished(), 5u) << "the next snapshot comes 704 samples into the next blocks";
    EXPECT_EQ(m.takeSnapshot().samples, 960);

    MeterProcessorState slow;
    ASSERT_TRUE(slow.prepare(44100.0, kStereo));
    EXPECT_EQ(slow.snapshotInterval(), 882);
}

TEST(MeterProcessor, SameLayoutKeepsTheMeterAndAnotherRebuildsIt) {
    MeterProcessorState m;
    ASSERT_TRUE(m.prepare(48000.0, kStereo));
    EXPECT_EQ(m.layoutVersion(), 1);
    Audio audio(6, 1000);
    m.process(audio.channels(), 2, 1000, {});
    m.release();
    ASSERT_TRUE(m.prepare(48000.0, kStereo));
    EXPECT_EQ(m.layoutVersion(), 1);
    m.process(audio.channels(), 2, 1000, {});
    // The 1000 samples from before the release count together with the 1000 after it.
    EXPECT_EQ(m.takePlainRms().sourceCaptureEnd, 2000) << "kept: the count goes on";

    ASSERT_TRUE(m.prepare(48000.0, {"L", "R", "C", "LFE", "Ls", "Rs"}));
    EXPECT_EQ(m.layoutVersion(), 2);
    EXPECT_EQ(m.hostInfo().channels, 6);
    // No block has run since prepare, so the rebuild itself has to provide a snapshot of the new
    // size.
    EXPECT_EQ(m.takeSnapshot().peak.size(), 6u) << "the editor's next snapshot has the new channel count";
    EXPECT_EQ(m.takePlainRms().sourceCaptureEnd, 0);
    EXPECT_EQ(m.takeTransportStep().present, false) << "a rebuild publishes the empty step";

    ASSERT_TRUE(m.prepare(96000.0, {"L", "R", "C", "LFE", "Ls", "Rs"}));
    EXPECT_EQ(m.layoutVersion(), 3) << "a new rate rebuilds too";
}

TEST(MeterProcessor, BadRatesAndTooManyChannelsLeaveTheAudioUnmetered) {
    MeterProcessorState m;
    EXPECT_FALSE(m.prepare(0.0, kStereo));
    EXPECT_FALSE(m.prepare(std::nan(""), kStereo));
    EXPECT_FALSE(m.prepare(48000.0, std::vector<std::string>(33, "x")));
    Audio audio(2, 2000);
    // The refused prepares leave nothing to meter with, so process has to accept the block and
    // publish nothing.
    m.process(audio.channels(), 2, 2000, {});
    EXPECT_EQ(m.snapshotsPublished(), 0u);
}

TEST(MeterProcessor, SilenceReadsAValidMinus144OnceAudioRan) {
    MeterProcessorState m;
    ASSERT_TRUE(m.prepare(48000.0, kStereo));
    // The level is -144 both before any audio and after silence; only the valid flag tells the two
    // apart.
    EXPECT_FALSE(m.takePlainRms().valid);
    EXPECT_EQ(m.takePlainRms().db, -144.0f);
    Audio silence(2, 512, 0.0f);
    m.process(silence.channels(), 2, 512, {});
    const auto& r = m.takePlainRms();
    EXPECT_TRUE(r.valid);
    EXPECT_EQ(r.db, -144.0f);
    EXPECT_EQ(r.sourceCaptureEnd, 512);
    Audio tone(2, 4800);
    m.process(tone.channels(), 2, 4800, {});
    // A sine of amplitude 0.25 has an RMS of about -15 dB, so -30 is a loose floor.
    EXPECT_GT(m.takePlainRms().db, -30.0f);
}

TEST(MeterProcessor, AZeroSampleBlockGivesAnInvalidStepAndMetersNothing) {
    MeterProcessorState m;
    ASSERT_TRUE(m.prepare(48000.0, kStereo));
    Audio audio(2, 512);
    m.process(audio.channels(), 2, 512, playingAt(0));
    EXPECT_EQ(m.takeTransportStep().step.continuity, kirvo::kTransportFirst);
    // The empty block breaks the chain of transport steps but adds nothing to the capture count,
    // which stays at 512.
    m.process(audio.channels(), 2, 0, playingAt(512));
    EXPECT_EQ(m.takeTransportStep().step.continuity, kirvo::kTransportInvalid);
    EXPECT_EQ(m.takePlainRms().sourceCaptureEnd, 512);
    m.process(audio.channels(), 2, 512, playingAt(512));
    const auto& step = m.takeTransportStep();
    // Host sample 512 follows on from the first block, yet the step is a first one again because
    // of the invalid step between them.
    EXPECT_EQ(step.step.continuity, kirvo::kTransportFirst);
    EXPECT_EQ(step.step.captureBegin, 512);
}

TEST(MeterProcessor, PauseResetResetsOnceWhenTheHostStartsAgain) {
    MeterProcessorState m;
    m.overlayLink().setDirectory("/nonexistent/kirvo-overlay"); // no overlay host of this machine sees the run
    m.setTransportSync(Mode::PauseReset);
    ASSERT_TRUE(m.prepare(48000.0, kStereo));
    Audio audio(2, 960);
    m.process(audio.channels(), 2, 960, playingAt(0));
    // Kept as the base for the later checks, which compare the sequence with this value rather
    // than a fixed number.
    const auto epoch = m.takePlainRms().sourceSequence;
    m.process(audio.channels(), 2, 960, playingAt(960, false));
    EXPECT_TRUE(m.paused());
    EXPECT_FALSE(m.takeSnapshot().running) << "stopped: the meter does not run";
    m.process(audio.channels(), 2, 960, playingAt(960));
    // process only asks for the reset when the host starts again; timerTick carries it out, and
    // until then the meter stays paused.
    EXPECT_TRUE(m.resetPending());
    EXPECT_TRUE(m.paused()) << "paused until the timer resets";
    m.timerTick();
    EXPECT_FALSE(m.resetPending());
    EXPECT_EQ(m.takePlainRms().sourceSequence, epoch + 1) << "one reset";
    EXPECT_EQ(m.takeTransportStep().present, false) << "a reset publishes the empty step";
    // Metering resumes with the first playing block after the reset.
    m.process(audio.channels(), 2, 960, playingAt(1920));
    EXPECT_FALSE(m.paused());
    EXPECT_TRUE(m.takeSnapshot().running);
    // With no reset pending, a tick must leave the sequence alone.
    m.timerTick();
    EXPECT_EQ(m.takePlainRms().sourceSequence, epoch + 1) << "no second reset";
}

TEST(MeterProcessor, ARefusedFeedConfigurationLeavesMeteringOn) {
    MeterProcessorState m;
    // The feed refuses repeated labels, but prepare still succeeds, since the meter does not
    // depend on the feed. The 1920 samples below give two snapshots as usual.
    ASSERT_TRUE(m.prepare(48000.0, {"L", "L"}));
    EXPECT_FALSE(m.feedConfigured()) << "duplicate labels";
    Audio audio(2, 1920);
    m.process(audio.channels(), 2, 1920, {});
    EXPECT_EQ(m.snapshotsPublished(), 2u);
    ASSERT_TRUE(m.prepare(48000.0, kStereo));
    EXPECT_TRUE(m.feedConfigured());
}

TEST(MeterProcessor, LevelsRideInTheSnapshotWhileEnabled) {
    MeterProcessorState m;
    ASSERT_TRUE(m.prepare(48000.0, kStereo));
    Audio audio(2, 960);
    m.process(audio.channels(), 2, 960, {});
    EXPECT_FALSE(m.takeSnapshot().hasLevels);
    m.setLevels(true, {});
    // A full interval is needed after the switch, because the setting shows only in a snapshot
    // published later.
    m.process(audio.channels(), 2, 960, {});
    const auto& s = m.takeSnapshot();
    ASSERT_TRUE(s.hasLevels);
    ASSERT_EQ(s.lv.peak.size(), 2u);
    // A sine of amplitude 0.25 peaks near -12 dB, well above this limit.
    EXPECT_GT(s.lv.peak[0], -20.0);
    m.setLevels(false, {});
    m.process(audio.channels(), 2, 960, {});
    EXPECT_FALSE(m.takeSnapshot().hasLevels);
}

TEST(MeterProcessor, MissingChannelsReadAsAbsent) {
    MeterProcessorState m;
    ASSERT_TRUE(m.prepare(48000.0, {"L", "R", "C"}));
    Audio audio(3, 960);
    // The meter is prepared for three channels but receives two; the third keeps its place in the
    // snapshot and reads zero.
    m.process(audio.channels(), 2, 960, {});
    const auto& s = m.takeSnapshot();
    ASSERT_EQ(s.peak.size(), 3u);
    EXPECT_GT(s.peak[1], 0.0);
    EXPECT_EQ(s.peak[2], 0.0);
    // A block with no channels at all still counts its 960 samples, so the second snapshot falls
    // due.
    m.process(nullptr, 0, 960, {});
    EXPECT_EQ(m.snapshotsPublished(), 2u);
}

TEST(MeterProcessor, ProcessAllocatesNothingAfterPrepare) {
    for (int channels : {1, 2, 17}) {
        MeterProcessorState m;
        // Levels and pause-reset are switched on so that their work in process is measured too.
        m.setLevels(true, {});
        m.setTransportSync(Mode::PauseReset);
        std::vector<std::string> labels;
        for (int c = 0; c < channels; ++c) labels.push_back("Ch" + std::to_string(c + 1));
        ASSERT_TRUE(m.prepare(48000.0, labels));
        Audio audio(channels, 4096);
        std::mt19937 random(7);
        std::int64_t host = 0;
        long long allocations = 0;
        for (int b = 0; b < 300; ++b) {
            // Sizes run from 0 to 4096, the size of the audio buffers, and the fixed seed makes
            // each run the same.
            const int frames = static_cast<int>(random() % 4097);
            // Playing and stopped stretches of 20 blocks alternate, so starts and stops are
            // covered as well.
            const bool playing = (b / 20) % 2 == 0;
            {
                // Encloses process alone, so allocations by takeSnapshot or the test itself are
                // not counted.
                kirvo::test::AllocationScope scope;
                m.process(audio.channels(), channels, frames, playingAt(host, playing));
                allocations += scope.count();
            }
            if (playing) host += frames;
            // The editor takes between blocks: the writer then gets back slots the reader held.
            if (b % 3 == 0) (void)m.takeSnapshot();
        }
        EXPECT_EQ(allocations, 0) << channels << " channels";
        EXPECT_GT(m.snapshotsPublished(), 100u);
    }
}

} // namespace
