/*
 * Drives the feed from one thread: blocks go in through push, and snapshot moves what is queued
 * into a window and returns its newest frames with the runs that describe them. Most tests push a
 * ramp whose values equal the frame index, so a sample shows which frame it came from. Because the
 * queue has a fixed number of slots, tests that push a lot call snapshot after each block, if only
 * for one frame, to make room. The cases cover configuration, run building, dropped blocks,
 * wrapping, missing channels and bad values.
 */
#include "feed/AnalysisFeed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using namespace kirvo;

namespace {

// Pushes `frames` frames of a ramp continuing from `next` into every channel.
bool pushRamp(AnalysisFeed& feed, int channels, int frames, float& next, std::optional<std::int64_t> host = {},
              std::uint8_t transport = 0, std::optional<AnalysisClockBlock> clock = {},
              std::optional<AnalysisTimecodeBlock> timecode = {}) {
    // Channel c carries the frame's ramp value plus 1000 * c, so a mixed-up channel or frame shows
    // in the value alone. The values stay far below 2^24, where a float still holds each integer
    // exactly.
    std::vector<std::vector<float>> data(static_cast<std::size_t>(channels),
                                         std::vector<float>(static_cast<std::size_t>(frames)));
    for (int j = 0; j < frames; ++j) {
        for (int c = 0; c < channels; ++c)
            data[static_cast<std::size_t>(c)][static_cast<std::size_t>(j)] = next + 1000.0f * static_cast<float>(c);
        // Advances even when the push below is refused, so after a drop the ramp still matches the
        // feed's frame count, which includes dropped frames.
        next += 1.0f;
    }
    std::vector<const float*> ptrs;
    for (auto& d : data) ptrs.push_back(d.data());
    return feed.push(ptrs.data(), channels, frames, host, transport, clock, timecode);
}

AnalysisFeed& stereoFeed(AnalysisFeed& feed) {
    EXPECT_TRUE(feed.configure({"L", "R"}, 48000.0));
    return feed;
}

} // namespace

TEST(AnalysisFeed, ConfigureRefusesBadLabelsAndRates) {
    AnalysisFeed feed;
    // Each row breaks a limit on the rate or the labels: too low or NaN, no labels, a repeated or
    // empty label, one that is too long, too many.
    const struct {
        std::vector<std::string> labels;
        double rate;
    } refused[] = {{{"L", "R"}, 7999.0},
                   {{"L", "R"}, std::nan("")},
                   {{}, 48000.0},
                   {{"L", "L"}, 48000.0},
                   {{"L", ""}, 48000.0},
                   {{"L", std::string(33, 'x')}, 48000.0},
                   {std::vector<std::string>(33, "x"), 48000.0}};
    for (const auto& c : refused) EXPECT_FALSE(feed.configure(c.labels, c.rate));
    EXPECT_FALSE(feed.configured());
    ASSERT_TRUE(feed.configure({"L", "R"}, 44100.0));
    EXPECT_FALSE(feed.configure({"L"}, 1.0));
    EXPECT_EQ(feed.generation(), 1u); // a refused reconfiguration keeps the previous one
    EXPECT_EQ(feed.channels(), 2);
    ASSERT_TRUE(feed.configure({"C"}, 48000.0));
    EXPECT_EQ(feed.generation(), 2u);
}

TEST(AnalysisFeed, BlockIsCutIntoPiecesThatShareOneClockRun) {
    AnalysisFeed feed;
    stereoFeed(feed);
    float next = 0.0f;
    ASSERT_TRUE(pushRamp(feed, 2, 1300, next, std::int64_t{10000}, kTransportPlaying, AnalysisClockBlock{3.5, 1}));
    AnalysisSnapshot s;
    feed.snapshot(1300, s);
    ASSERT_EQ(s.actualFrames, 1300);
    EXPECT_TRUE(s.ready);
    EXPECT_EQ(s.sampleStart, 0);
    EXPECT_EQ(s.sampleEnd, 1300);
    ASSERT_EQ(s.clockRuns.size(), 1u);
    // The block takes three slots (512 + 512 + 276), but every piece refers to the reading taken
    // at block start, frame 0, so the pieces join into one run.
    EXPECT_EQ(s.clockRuns[0], (AnalysisClockRun{0, 1300, 0, 3.5, true}));
    ASSERT_EQ(s.hostRuns.size(), 1u);
    EXPECT_EQ(s.hostRuns[0], (AnalysisHostRun{0, 1300, 10000, false}));
    EXPECT_TRUE(s.hostMapped);
    EXPECT_EQ(s.hostStart, 10000);
    // 10000 + 1300; the end is exclusive, like sampleEnd.
    EXPECT_EQ(s.hostEnd, 11300);
    EXPECT_TRUE(s.lastHostKnown);
    EXPECT_EQ(s.lastHostSample, 11300);
    EXPECT_EQ(s.transport, std::vector<std::uint8_t>(1300, kTransportPlaying));
    // Planar and in order across the three pieces.
    EXPECT_EQ(s.samples[0], 0.0f);
    EXPECT_EQ(s.samples[1299], 1299.0f);
    // First sample of the right channel: planar data puts it right after the 1300 left samples,
    // and its ramp starts at 1000.
    EXPECT_EQ(s.samples[1300], 1000.0f);
    EXPECT_EQ(s.availability, (std::vector<std::uint8_t>{1, 1}));
}

TEST(AnalysisFeed, HeldAndJumpingHostPositionsMakeSeparateRuns) {
    AnalysisFeed feed;
    stereoFeed(feed);
    float next = 0.0f;
    pushRamp(feed, 2, 256, next, std::int64_t{0}, kTransportPlaying);
    pushRamp(feed, 2, 256, next, std::int64_t{256}, kTransportPlaying);   // continues
    pushRamp(feed, 2, 100, next, std::int64_t{512}, kTransportStopped);   // held
    pushRamp(feed, 2, 100, next, std::int64_t{512}, kTransportStopped);   // still held
    pushRamp(feed, 2, 100, next, std::int64_t{90000}, kTransportPlaying); // jump
    AnalysisSnapshot s;
    feed.snapshot(4096, s);
    // The second block starts at 0 + 256, where the first ended, so they merge into 0 to 512. The
    // two stopped blocks both report 512 and form one held run of 200 frames. The jump to 90000
    // opens the third.
    const std::vector<AnalysisHostRun> expected = {{0, 512, 0, false}, {512, 712, 512, true}, {712, 812, 90000, false}};
    EXPECT_EQ(s.hostRuns, expected);
    // The window spans three runs, so no single host range describes it. The newest 100 frames,
    // read below, lie inside the last run alone and can be mapped.
    EXPECT_FALSE(s.hostMapped);
    EXPECT_EQ(s.lastHostSample, 90100);
    feed.snapshot(100, s);
    EXPECT_TRUE(s.hostMapped);
    EXPECT_EQ(s.hostStart, 90000);

    // Without a host position the mapping ends.
    pushRamp(feed, 2, 10, next);
    feed.snapshot(5, s);
    EXPECT_FALSE(s.hostMapped);
    EXPECT_FALSE(s.lastHostKnown);
}

TEST(AnalysisFeed, FullRingDropsAndTheNextPieceStartsANewWindow) {
    AnalysisFeed feed;
    stereoFeed(feed);
    float next = 0.0f;
    // Each 512-frame block fills one slot, and no snapshot is taken in between, so this uses up
    // the whole queue.
    for (int i = 0; i < AnalysisFeed::kSlotCount; ++i) ASSERT_TRUE(pushRamp(feed, 2, 512, next));
    EXPECT_FALSE(pushRamp(feed, 2, 300, next));
    EXPECT_EQ(feed.droppedFrames(), 300);

    // The gap is not visible yet: the queued frames, 64 * 512 = 32,768, are continuous and fill
    // the window exactly. Only the drop count already tells of the refused block.
    AnalysisSnapshot s;
    feed.snapshot(AnalysisFeed::kWindowFrames, s);
    EXPECT_EQ(s.actualFrames, AnalysisFeed::kWindowFrames);
    EXPECT_TRUE(s.ready);
    EXPECT_FALSE(s.discontinuity);
    EXPECT_EQ(s.totalDroppedFrames, 300);

    // The snapshot above freed the slots. This piece is the first after the gap, so the window
    // restarts with its 100 frames alone, numbered from 32,768 + 300 = 33,068 because dropped
    // frames count as positions.
    ASSERT_TRUE(pushRamp(feed, 2, 100, next));
    feed.snapshot(4096, s);
    EXPECT_TRUE(s.discontinuity);
    EXPECT_EQ(s.continuityEpoch, 1u);
    EXPECT_EQ(s.actualFrames, 100);
    EXPECT_FALSE(s.ready);
    EXPECT_EQ(s.sampleStart, 64 * 512 + 300);
    EXPECT_EQ(s.samples[0], static_cast<float>(64 * 512 + 300));

    // The discontinuity is reported by one snapshot only; the epoch stays raised, so a reader can
    // still compare it later.
    feed.snapshot(50, s);
    EXPECT_FALSE(s.discontinuity);
    EXPECT_EQ(s.continuityEpoch, 1u);
}

TEST(AnalysisFeed, WindowKeepsTheNewestFramesAndReportsShortReads) {
    AnalysisFeed feed;
    stereoFeed(feed);
    float next = 0.0f;
    pushRamp(feed, 2, 1000, next);
    AnalysisSnapshot s;
    feed.snapshot(4096, s);
    EXPECT_EQ(s.requestedFrames, 4096);
    EXPECT_EQ(s.actualFrames, 1000);
    EXPECT_FALSE(s.ready);
    // A read of zero frames is never ready, and with no frames to vouch for a channel, none is
    // reported as available.
    feed.snapshot(0, s);
    EXPECT_EQ(s.actualFrames, 0);
    EXPECT_FALSE(s.ready);
    EXPECT_EQ(s.availability, (std::vector<std::uint8_t>{0, 0}));

    // Wrap the window: 40,000 frames in, the newest 32,768 out.
    for (int pushed = 1000; pushed < 40000; pushed += 1000) {
        pushRamp(feed, 2, 1000, next);
        // Empties the queue. Without it the 39 blocks of two slots each would need 78 slots, more
        // than the 64 there are, and later ones would be dropped.
        feed.snapshot(1, s);
    }
    feed.snapshot(AnalysisFeed::kWindowFrames, s);
    ASSERT_EQ(s.actualFrames, AnalysisFeed::kWindowFrames);
    // 40,000 - 32,768 = 7,232, which is also the ramp value of the first left sample.
    EXPECT_EQ(s.sampleStart, 40000 - AnalysisFeed::kWindowFrames);
    EXPECT_EQ(s.samples[0], static_cast<float>(40000 - AnalysisFeed::kWindowFrames));
    EXPECT_EQ(s.samples[AnalysisFeed::kWindowFrames - 1], 39999.0f);
    // Every frame of both channels, across the point where the ring wraps.
    int wrong = 0;
    for (int c = 0; c < 2; ++c)
        for (int j = 0; j < AnalysisFeed::kWindowFrames; ++j)
            if (s.samples[static_cast<std::size_t>(c * AnalysisFeed::kWindowFrames + j)] !=
                static_cast<float>(40000 - AnalysisFeed::kWindowFrames + j + 1000 * c))
                ++wrong;
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(s.availability, (std::vector<std::uint8_t>{1, 1}));
}

TEST(AnalysisFeed, MissingChannelIsTrackedAcrossTheRingsEnd) {
    // Right channel missing for frames [gapStart, gapStart + gap); the ring's end lies at 32,768.
    const struct {
        // The last frame lies at gapStart + gap + 1000, and the read counts back from there. In
        // the first row that is 34,000: reading 1000 starts at 33,000, just past the gap, while
        // 1200 starts at 32,800, inside it. In the last row, 1500 back from 34,100 starts at
        // 32,600, before the ring's end, and meets the gap after wrapping.
        int gapStart, gap, read;
        std::vector<std::uint8_t> availability;
    } cases[] = {
        {32500, 500, 1000, {1, 1}}, // after the gap
        {32500, 500, 1200, {1, 0}}, // the gap's part written from the ring's start
        {33000, 100, 1000, {1, 1}},
        {33000, 100, 1500, {1, 0}}, // a read that wraps, with the gap in its second run
    };
    for (const auto& c : cases) {
        AnalysisFeed feed;
        stereoFeed(feed);
        float next = 0.0f;
        AnalysisSnapshot s;
        for (int pushed = 0; pushed < c.gapStart; pushed += 500) {
            pushRamp(feed, 2, std::min(500, c.gapStart - pushed), next);
            feed.snapshot(1, s);
        }
        const std::vector<float> left(static_cast<std::size_t>(c.gap), 0.5f);
        // A null pointer for a single channel means that channel is missing; the push still
        // succeeds.
        const float* channels[] = {left.data(), nullptr};
        ASSERT_TRUE(feed.push(channels, 2, c.gap, std::nullopt, 0, std::nullopt, std::nullopt));
        // The ramp did not advance over the gap, so its values no longer equal frame numbers here;
        // only availability is checked.
        pushRamp(feed, 2, 1000, next);
        feed.snapshot(c.read, s);
        EXPECT_EQ(s.availability, c.availability) << c.gapStart << " " << c.read;
    }
}

TEST(AnalysisFeed, BadInputIsCleanedOrRefused) {
    AnalysisFeed feed;
    const float one = 1.0f;
    const float* single[] = {&one};
    EXPECT_FALSE(feed.push(single, 1, 1, std::nullopt, 0, std::nullopt, std::nullopt)); // unconfigured
    stereoFeed(feed);
    EXPECT_FALSE(feed.push(single, 1, 1, std::nullopt, 0, std::nullopt, std::nullopt)); // wrong count
    EXPECT_FALSE(feed.push(nullptr, 2, 1, std::nullopt, 0, std::nullopt, std::nullopt));

    const float bad[3] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 0.25f};
    const float* channels[] = {bad, nullptr};
    // Only the bad parts are lost: the push succeeds and its frames are kept, though nearly every
    // argument holds something unusable. The host position is one below the maximum, so adding
    // three frames would overflow.
    ASSERT_TRUE(feed.push(channels, 2, 3, std::numeric_limits<std::int64_t>::max() - 1, 9,
                          AnalysisClockBlock{std::numeric_limits<double>::infinity(), 1},
                          AnalysisTimecodeBlock{0x0419, std::numeric_limits<double>::infinity()}));
    AnalysisSnapshot s;
    feed.snapshot(3, s);
    // NaN and infinity become 0, and the missing right channel is filled with zeros, so the planar
    // layout keeps its full size.
    EXPECT_EQ(s.samples, (std::vector<float>{0.0f, 0.0f, 0.25f, 0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(s.availability, (std::vector<std::uint8_t>{1, 0}));
    EXPECT_EQ(s.transport, (std::vector<std::uint8_t>{0, 0, 0}));
    EXPECT_TRUE(s.clockRuns.empty());
    EXPECT_TRUE(s.hostRuns.empty()); // the host position would overflow
    ASSERT_EQ(s.timecodeRuns.size(), 1u);
    // The infinite origin is stored as 0 and bit 0x0400 is cleared from the word, leaving 0x0019.
    EXPECT_EQ(s.timecodeRuns[0], (AnalysisTimecodeRun{0, 3, 0x0019, 0.0}));

    const struct {
        std::uint32_t word;
        double origin;
        std::uint32_t word2;
        double origin2;
    } timecodes[] = {
        {0x0800 | 25, 1.0, 0, 0.0}, {0x0400, 1.0, 0, 0.0}, {0x0019, 7.0, 0x0019, 0.0}, {0x0719, 7.0, 0x0719, 7.0}};
    for (const auto& tc : timecodes) {
        float value = 0.5f;
        const float* ch[] = {&value, &value};
        feed.push(ch, 2, 1, std::nullopt, 0, std::nullopt, AnalysisTimecodeBlock{tc.word, tc.origin});
        feed.snapshot(1, s);
        ASSERT_FALSE(s.timecodeRuns.empty());
        EXPECT_EQ(s.timecodeRuns.back().frameRateWord, tc.word2) << tc.word;
        EXPECT_EQ(s.timecodeRuns.back().editOriginSeconds, tc.origin2) << tc.word;
    }
}

TEST(AnalysisFeed, RunListsKeepOnlyWhatTheWindowStillHolds) {
    AnalysisFeed feed;
    ASSERT_TRUE(feed.configure({"M"}, 48000.0));
    float next = 0.0f;
    AnalysisSnapshot s;
    // 40 host jumps: the 32-entry ring keeps the newest 32, oldest first.
    for (int i = 0; i < 40; ++i) {
        // Each block advances 10 frames but its host position moves by 1000, so none continues the
        // one before. Blocks 0 to 7 fall out of the list, which leaves block 8 in front: frames 80
        // to 90 at host 8000.
        pushRamp(feed, 1, 10, next, std::int64_t{i * 1000}, kTransportPlaying);
        feed.snapshot(1, s);
    }
    feed.snapshot(400, s);
    ASSERT_EQ(s.hostRuns.size(), 32u);
    EXPECT_EQ(s.hostRuns.front(), (AnalysisHostRun{80, 90, 8000, false}));
    EXPECT_EQ(s.hostRuns.back(), (AnalysisHostRun{390, 400, 39000, false}));

    // One clock reading per 512-frame block; once the window wraps, runs that left it are gone.
    for (int i = 0; i < 100; ++i) {
        pushRamp(feed, 1, 512, next, std::nullopt, kTransportUnknown, AnalysisClockBlock{static_cast<double>(i), 1});
        feed.snapshot(1, s);
    }
    feed.snapshot(AnalysisFeed::kWindowFrames, s);
    ASSERT_EQ(s.actualFrames, AnalysisFeed::kWindowFrames);
    const std::int64_t end = 400 + 100 * 512;
    EXPECT_EQ(s.sampleStart, end - AnalysisFeed::kWindowFrames);
    // The window holds exactly 64 blocks of 512. Of the 100 pushed, the first one left is number
    // 36, hence the reading 36.0, and it starts at 400 + 36 * 512 = 18,832, the start of the
    // window.
    ASSERT_EQ(s.clockRuns.size(), 64u);
    EXPECT_EQ(s.clockRuns.front(), (AnalysisClockRun{end - 64 * 512, end - 63 * 512, end - 64 * 512, 36.0, true}));
    EXPECT_EQ(s.clockRuns.back().localEnd, end);
    EXPECT_TRUE(s.hostRuns.empty()); // the host runs lie before the window
}

TEST(AnalysisFeed, HeldBlocksKeepTheHostPositionAndEqualClocksStayApart) {
    AnalysisFeed feed;
    stereoFeed(feed);
    float next = 0.0f;
    AnalysisSnapshot s;
    pushRamp(feed, 2, 256, next, std::int64_t{1000}, kTransportPlaying, AnalysisClockBlock{5.0, 1});
    feed.snapshot(4096, s);
    EXPECT_EQ(s.lastHostSample, 1256);
    // The host stops at 1,256: a held block does not move the host position on.
    pushRamp(feed, 2, 100, next, std::int64_t{1256}, kTransportStopped, AnalysisClockBlock{5.0, 1});
    feed.snapshot(4096, s);
    EXPECT_TRUE(s.lastHostKnown);
    EXPECT_EQ(s.lastHostSample, 1256);
    // Two blocks with the same clock reading are two readings, taken at their own block starts.
    const std::vector<AnalysisClockRun> clocks = {{0, 256, 0, 5.0, true}, {256, 356, 256, 5.0, true}};
    EXPECT_EQ(s.clockRuns, clocks);
}
