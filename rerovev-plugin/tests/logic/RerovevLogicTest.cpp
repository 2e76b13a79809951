/*
 * Checks the processor's logic without a host: channel labels, remembered formats, block timing,
 * stem names, source ids and the analysis capture. The first groups feed plain values to functions
 * and compare the results, mostly from tables. The capture tests are stateful: a capture has to be
 * configured before blocks reach its feed, blocks are pushed between entering and leaving the
 * gate, and closing ends configuration for good. They run on one thread and set the capture's
 * flags by hand to stand for a concurrent configuration.
 */
#include "logic/RerovevBlockTiming.h"
#include "logic/RerovevCapture.h"
#include "logic/RerovevLabels.h"
#include "logic/RerovevSourceId.h"
#include "logic/RerovevStemName.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace kirvo::rerovev {
namespace {

using Labels = std::vector<std::string>;

// Splits at single spaces. A trailing space adds nothing, but two spaces in a row would give an
// empty label, so the tables need exactly one between names. Empty text gives an empty list.
Labels split(const std::string& text) {
    Labels out;
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t space = text.find(' ', from);
        out.push_back(text.substr(from, space == std::string::npos ? std::string::npos : space - from));
        if (space == std::string::npos) break;
        from = space + 1;
    }
    return out;
}

TEST(RerovevProcessorLabels, FormatAndOrderChooseTheLabels) {
    const Labels named914 = split("L R C LFE Lss Rss Ltf Rtf Ltr Rtr Lrs Rrs Lw Rw");
    const Labels named716 = split("L R C LFE Lss Rss Ltf Rtf Ltr Rtr Lrs Rrs Ltm Rtm");
    const Labels discrete8 = split("Ch1 Ch2 Ch3 Ch4 Ch5 Ch6 Ch7 Ch8");
    const Labels named12 = split("L R C LFE Ls Rs Lc Rc Cs Lss Rss Tm");
    struct Case {
        const char* what;
        HostBus bus;
        InputBusFormat format;
        InputOrder order;
        const char* expected;
    };
    // A format's row replaces the host labels when its channel count fits the bus: format 2
    // relabels eight discrete channels, while format 3, a ten-channel row, leaves Ch1 to Ch8
    // alone. With format 0 in flat SMPTE order, the last HostBus value decides for 14 channels: 5
    // gives the 9.1.4 row, 0 keeps the host's labels. Twelve channels in that order become 7.1.4
    // even with format 0.
    const Case cases[] = {
        {"host layout", {split("L R C LFE Ls Rs"), false, 0}, 0, kHostOrder, "L R C LFE Ls Rs"},
        {"discrete 8 as 5.1.2", {discrete8, true, 0}, 2, kHostOrder, "L R C LFE Ls Rs Ltm Rtm"},
        {"count differs from the row", {discrete8, true, 0}, 3, kHostOrder, "Ch1 Ch2 Ch3 Ch4 Ch5 Ch6 Ch7 Ch8"},
        {"9.1.4 on a named layout, host order",
         {named914, false, 0},
         5,
         kHostOrder,
         "L R C LFE Lss Rss Ltf Rtf Ltr Rtr Lrs Rrs Lw Rw"},
        {"7.1.6 on a named layout, host order",
         {named716, false, 6},
         6,
         kHostOrder,
         "L R C LFE Lss Rss Ltf Rtf Ltr Rtr Lrs Rrs Ltm Rtm"},
        {"9.1.4 flat SMPTE",
         {named914, false, 0},
         5,
         kFlatSmpteOrder,
         "L R C LFE Lss Rss Lrs Rrs Lw Rw Ltf Rtf Ltr Rtr"},
        {"14 flat SMPTE, format 0, native 9.1.4",
         {named914, false, 5},
         0,
         kFlatSmpteOrder,
         "L R C LFE Lss Rss Lrs Rrs Lw Rw Ltf Rtf Ltr Rtr"},
        {"14 flat SMPTE, format 0, no native",
         {named914, false, 0},
         0,
         kFlatSmpteOrder,
         "L R C LFE Lss Rss Ltf Rtf Ltr Rtr Lrs Rrs Lw Rw"},
        {"12 flat SMPTE is 7.1.4 whatever the choice",
         {named12, false, 0},
         0,
         kFlatSmpteOrder,
         "L R C LFE Lss Rss Lrs Rrs Ltf Rtf Ltr Rtr"},
        {"12 in host order keeps the host's",
         {named12, false, 0},
         0,
         kHostOrder,
         "L R C LFE Ls Rs Lc Rc Cs Lss Rss Tm"},
        {"12 host order as 7.1.4 takes the row",
         {named12, false, 0},
         7,
         kHostOrder,
         "L R C LFE Lss Rss Lrs Rrs Ltf Rtf Ltr Rtr"},
    };
    for (const auto& c : cases) EXPECT_EQ(busLabels(c.bus, c.format, c.order), split(c.expected)) << c.what;
}

TEST(RerovevProcessorLabels, OnlyEightTenTwelveAndFourteenChannelsRememberAFormat) {
    // Slots follow rising channel count, 0 to 3, and the counts in the loop below must give a
    // result that tests false.
    EXPECT_EQ(formatSlot(8), 0u);
    EXPECT_EQ(formatSlot(10), 1u);
    EXPECT_EQ(formatSlot(12), 2u);
    EXPECT_EQ(formatSlot(14), 3u);
    for (const std::size_t n : {0, 1, 2, 6, 9, 16}) EXPECT_FALSE(formatSlot(n)) << n;
}

// Flags joined by OR to the frame rate base in the expected words, so 29.97 drop with a known
// origin reads 30 | kPull | kDrop | kKnown.
constexpr std::uint32_t kPull = kRatePulldownBit, kDrop = kRateDropBit, kKnown = kRateOriginKnownBit;

// Leaves the sample position and seconds unset, since the rate cases look at the timecode part
// alone.
plugin::HostPosition playing(std::uint32_t base, bool pulldown, bool drop, bool hasOrigin, double origin) {
    plugin::HostPosition p;
    p.position = true;
    p.playing = true;
    p.frameRateBase = base;
    p.frameRatePulldown = pulldown;
    p.frameRateDrop = drop;
    p.hasEditOrigin = hasOrigin;
    p.editOriginSeconds = origin;
    return p;
}

TEST(RerovevProcessorBlockTiming, RateWordFromThePlayHeadOrTheProject) {
    const double inf = std::numeric_limits<double>::infinity();
    const plugin::ProjectClockReading none{};
    // 30000 / 1001 is about 29.97 and must come back as base 30 with pulldown; 24000 / 1001, about
    // 23.976, likewise as base 24.
    const plugin::ProjectClockReading ntscDrop = plugin::projectClockFrom(30000.0 / 1001.0, true, 0.0);
    const plugin::ProjectClockReading film = plugin::projectClockFrom(24000.0 / 1001.0, false, 0.0);
    const plugin::ProjectClockReading fps48 = plugin::projectClockFrom(48.0, false, 0.0);
    const plugin::ProjectClockReading badOffset = plugin::projectClockFrom(25.0, false, std::nan(""));
    struct Case {
        const char* what;
        plugin::HostPosition position;
        plugin::ProjectClockReading project;
        std::uint32_t word;
        double origin;
    };
    // The project clock is a fallback: a host base of 25 beats it, and so does a host origin with
    // base 0, which gives word 0 rather than the project's 29.97. An infinite host origin costs
    // just the known bit and reads as 0.0, whereas a NaN project offset discards the whole project
    // rate. Rates without a word, such as 48 or a base of 256, also give 0.
    const Case cases[] = {
        {"30 drop, origin 3600", playing(30, false, true, true, 3600.0), none, 30 | kDrop | kKnown, 3600.0},
        {"30 drop, infinite origin", playing(30, false, true, true, inf), none, 30 | kDrop, 0.0},
        {"base 0 with an origin", playing(0, false, false, true, 10.0), ntscDrop, 0, 0.0},
        {"host rate beats the project", playing(25, false, false, false, 0.0), ntscDrop, 25, 0.0},
        {"REAPER 29.97 drop", playing(0, false, false, false, 0.0), ntscDrop, 30 | kPull | kDrop | kKnown, 0.0},
        {"REAPER 23.976", playing(0, false, false, false, 0.0), film, 24 | kPull | kKnown, 0.0},
        {"REAPER without a play head", plugin::HostPosition{}, film, 24 | kPull | kKnown, 0.0},
        {"REAPER 48", playing(0, false, false, false, 0.0), fps48, 0, 0.0},
        {"REAPER non-finite offset", playing(0, false, false, false, 0.0), badOffset, 0, 0.0},
        {"base above 255", playing(256, false, false, true, 1.0), none, 0, 0.0},
    };
    for (const auto& c : cases) {
        const BlockTiming t = blockTiming(c.position, c.project);
        EXPECT_EQ(t.timecode.frameRateWord, c.word) << c.what;
        EXPECT_EQ(t.timecode.editOriginSeconds, c.origin) << c.what;
    }
}

TEST(RerovevProcessorBlockTiming, TransportSampleAndClock) {
    plugin::HostPosition recording;
    recording.position = true;
    recording.recording = true;
    recording.hasSample = true;
    recording.sample = -480;
    recording.hasSeconds = true;
    recording.seconds = 12.5;
    // Transport has three values: 0 without a position, 1 when stopped, 2 when running. Recording
    // alone gives 2 although the clock's own playing field stays 0, so the two must not be derived
    // from each other.
    const BlockTiming r = blockTiming(recording, {});
    EXPECT_EQ(r.transport, 2) << "recording without playing counts as running";
    EXPECT_EQ(r.hostSample, -480);
    // Stops the test here when the clock is missing, because the next lines dereference it.
    ASSERT_TRUE(r.clock);
    EXPECT_EQ(r.clock->seconds, 12.5);
    EXPECT_EQ(r.clock->playing, 0);

    plugin::HostPosition stopped;
    stopped.position = true;
    const BlockTiming s = blockTiming(stopped, {});
    EXPECT_EQ(s.transport, 1);
    EXPECT_FALSE(s.hostSample);
    EXPECT_FALSE(s.clock) << "no seconds, no clock block";

    const BlockTiming n = blockTiming(plugin::HostPosition{}, {});
    EXPECT_EQ(n.transport, 0);
    EXPECT_FALSE(n.clock);
}

TEST(RerovevProcessorStemName, Rules) {
    struct Case {
        std::string name;
        bool valid;
    };
    // The limit is 28 characters, counted with surrounding spaces: one space and 27 letters pass,
    // one space and 28 fail. Blank names and the control characters tab and 0x7F are refused,
    // while UTF-8 letters beyond ASCII are accepted.
    const std::vector<Case> cases = {
        {"Dialogue", true},
        {"   ", false},
        {"", false},
        {std::string(28, 'x'), true},
        {std::string(29, 'x'), false},
        {" " + std::string(27, 'x'), true},
        {" " + std::string(28, 'x'), false}, // counted before trimming
        {"Dia\tlogue", false},
        {"Dia\x7Flogue", false},
        {"Ch\xC5\x93ur \xC3\xA9t\xC3\xA9", true},
    };
    for (const auto& c : cases) EXPECT_EQ(validStemName(c.name), c.valid) << '"' << c.name << '"';
    // 28 two-byte letters take 56 bytes and still pass, so a byte count would fail here; one more
    // letter makes 29 characters.
    std::string accents;
    for (int i = 0; i < 28; ++i) accents += "\xC3\xA9";
    EXPECT_TRUE(validStemName(accents)) << "characters, not bytes";
    EXPECT_FALSE(validStemName(accents + "e"));
}

TEST(RerovevProcessorSourceId, VersionFourUuidDigits) {
    const std::string a = newSourceId(), b = newSourceId();
    // The prefix takes 8 characters and the 32 hex digits follow without hyphens. The size is
    // asserted first because the checks below index into the digits: offset 12 holds the UUID
    // version and offset 16 the variant, whose two top bits 10 allow just 8, 9, a or b.
    ASSERT_EQ(a.size(), 8u + 32u);
    EXPECT_EQ(a.rfind("rerovev:", 0), 0u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef", 8), std::string::npos);
    EXPECT_EQ(a[8 + 12], '4');
    EXPECT_NE(std::string("89ab").find(a[8 + 16]), std::string::npos);
    EXPECT_NE(a, b);
}

TEST(RerovevProcessorCapture, ConfigurationRefusesRatesAndLabelsAndEndsAtClose) {
    AnalysisCapture capture;
    struct Case {
        double rate;
        Labels labels;
        bool ok;
    };
    // Both rate limits are inclusive: 8000 and 192000 pass, 7999 and 192001 fail. NaN, an empty
    // label list, a repeated label and a 33-character label are refused too.
    const Case cases[] = {
        {48000.0, {"L", "R"}, true},  {7999.0, {"L", "R"}, false},  {192001.0, {"L", "R"}, false},
        {8000.0, {"M"}, true},        {192000.0, {"M"}, true},      {48000.0, {}, false},
        {48000.0, {"L", "L"}, false}, {std::nan(""), {"M"}, false}, {48000.0, {std::string(33, 'x')}, false},
    };
    std::uint32_t last = 0;
    for (const auto& c : cases) {
        const auto generation = configureCapture(capture, c.labels, c.rate);
        EXPECT_EQ(generation.has_value(), c.ok) << c.rate;
        // A refusal also withdraws an earlier configuration: after the first row succeeds, the
        // 7999 row must leave the capture not ready.
        EXPECT_EQ(capture.ready.load(), c.ok) << c.rate;
        // Both flags must be down again after success and refusal alike, since a flag left up
        // would make captureBlock skip its blocks.
        EXPECT_FALSE(capture.busy.load());
        EXPECT_FALSE(capture.reconfiguring.load());
        if (generation) {
            // Generations rise strictly across accepted rows, even with refused ones between them,
            // and start above 0.
            EXPECT_GT(*generation, last);
            last = *generation;
            EXPECT_EQ(readyGeneration(capture), generation);
        } else {
            EXPECT_FALSE(readyGeneration(capture));
        }
    }
    // The table's last row was refused, so a fresh configuration is needed for the close to have
    // something to withdraw.
    ASSERT_TRUE(configureCapture(capture, {"M"}, 48000.0));
    closeCapture(capture);
    EXPECT_FALSE(capture.ready.load());
    EXPECT_FALSE(configureCapture(capture, {"M"}, 48000.0)) << "nothing configures after teardown";
    EXPECT_FALSE(readyGeneration(capture));
}

TEST(RerovevProcessorCapture, BlocksReachTheFeedOnlyWhenItIsFree) {
    AnalysisCapture capture;
    std::atomic<bool> active{true};
    std::atomic<int> inUse{0};
    ASSERT_TRUE(configureCapture(capture, {"M"}, 48000.0));
    const std::vector<float> samples(256, 0.25f);
    const float* channels[] = {samples.data()};
    // Asks for 32768 frames, more than the test pushes in total, so actualFrames counts what the
    // feed has taken so far.
    const auto pushed = [&] {
        AnalysisSnapshot window;
        capture.feed.snapshot(32768, window);
        return window.actualFrames;
    };
    BlockTiming timing;
    ASSERT_TRUE(enter(active, inUse));
    captureBlock(capture, channels, 1, 256, timing);
    EXPECT_EQ(pushed(), 256);
    capture.busy = true; // a configuration holds the feed
    captureBlock(capture, channels, 1, 256, timing);
    capture.busy = false;
    // The second flag blocks the feed on its own, with busy already down again.
    capture.reconfiguring = true;
    captureBlock(capture, channels, 1, 256, timing);
    capture.reconfiguring = false;
    EXPECT_EQ(pushed(), 256) << "skipped, not queued";
    captureBlock(capture, channels, 1, 256, timing);
    // One more block of 256 gives 512. Had the two skipped blocks been queued, the count would be
    // 1024.
    EXPECT_EQ(pushed(), 512);
    // Balances the enter above, so that inUse can return to 0; a refused enter must leave it there
    // as well.
    leave(inUse);

    deactivate(active, inUse);
    EXPECT_FALSE(enter(active, inUse));
    EXPECT_EQ(inUse.load(), 0);
}

} // namespace
} // namespace kirvo::rerovev
