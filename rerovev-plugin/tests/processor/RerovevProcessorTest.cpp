/*
 * Tests the audio processor without a host, from channel labels and accepted layouts to its
 * exchange with a room. In the capture tests make prepares an instance, process sends a block of
 * 256 frames through it, and window takes from the broker what arrived there. Other tests look at
 * the publisher's atomics or at the lines a scripted authority received. Work the processor does
 * in timerCallback is triggered by hand, and where it depends on the authority the call is
 * repeated inside waitUntil.
 */
#include "FakeReaperHost.h"
#include "ProcessorFixture.h"
#include "logic/RerovevBlockTiming.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using namespace kirvo::test;
using RerovevProcessor = ProcessorTest;

TEST_F(RerovevProcessor, LabelsForHostSetsFormatsAndOrders) {
    struct Case {
        const char* what;
        S set;
        kirvo::InputBusFormat format;
        KirvoRerovevProcessor::InputOrder order;
        juce::StringArray expected;
    };
    juce::StringArray sixteen;
    for (int i = 1; i <= 16; ++i) sixteen.add("Ch" + juce::String(i));
    // The two numbers are format and order. In host order JUCE sorts the channels of a set by
    // type, so the built 9.1.4 has its heights before the rear pair, while order 1 lists the
    // heights last. Format 7 gives that flat row even with order 0. In the last row format 3 needs
    // 10 channels and cannot fit 12, so the labels follow the channel count.
    const Case cases[] = {
        {"mono", S::mono(), 0, 0, split("M")},
        {"stereo", S::stereo(), 0, 0, split("L R")},
        {"5.1", S::create5point1(), 0, 0, split("L R C LFE Ls Rs")},
        {"16 discrete", S::discreteChannels(16), 0, 0, sixteen},
        {"discrete 8 as 5.1.2", S::discreteChannels(8), 2, 0, split("L R C LFE Ls Rs Ltm Rtm")},
        {"7.1 from the host map", S::create7point1(), 0, 0, split("L R C LFE Lss Rss Lrs Rrs")},
        {"built 9.1.4, host order", nineOneFour(), 0, 0, split("L R C LFE Lss Rss Ltf Rtf Ltr Rtr Lrs Rrs Lw Rw")},
        {"built 9.1.4 as 9.1.4, host order", nineOneFour(), 5, 0,
         split("L R C LFE Lss Rss Ltf Rtf Ltr Rtr Lrs Rrs Lw Rw")},
        {"built 9.1.4, flat SMPTE", nineOneFour(), 0, 1, split("L R C LFE Lss Rss Lrs Rrs Lw Rw Ltf Rtf Ltr Rtr")},
        {"7.1.6, host order", S::create7point1point6(), 6, 0,
         split("L R C LFE Lss Rss Ltf Rtf Ltr Rtr Lrs Rrs Ltm Rtm")},
        {"7.1.4 as 7.1.4 keeps the row", S::create7point1point4(), 7, 0,
         split("L R C LFE Lss Rss Lrs Rrs Ltf Rtf Ltr Rtr")},
        {"flat SMPTE at 12 is 7.1.4", S::discreteChannels(12), 3, 1,
         split("L R C LFE Lss Rss Lrs Rrs Ltf Rtf Ltr Rtr")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KirvoRerovevProcessor::labelsFor(c.set, c.format, c.order), c.expected) << c.what;
}

TEST_F(RerovevProcessor, SixteenChannelsAreAcceptedSeventeenAndUnequalBusesAreNot) {
    KirvoRerovevProcessor p(room.path);
    const auto layout = [](const S& in, const S& out) {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add(in);
        l.outputBuses.add(out);
        return l;
    };
    EXPECT_TRUE(p.checkBusesLayoutSupported(layout(S::discreteChannels(16), S::discreteChannels(16))));
    EXPECT_TRUE(p.checkBusesLayoutSupported(layout(S::mono(), S::mono())));
    EXPECT_FALSE(p.checkBusesLayoutSupported(layout(S::discreteChannels(17), S::discreteChannels(17))));
    EXPECT_FALSE(p.checkBusesLayoutSupported(layout(S::stereo(), S::mono())));
}

TEST_F(RerovevProcessor, RatesOutsideTheRangeLeaveItInactive) {
    // One below and one above the accepted range of 8000 to 192000 Hz; the upper limit itself is
    // tested after the loop.
    for (const double rate : {7999.0, 192001.0}) {
        auto p = make(S::stereo(), rate);
        const auto s = p->settings();
        EXPECT_FALSE(s.active) << rate;
        EXPECT_EQ(s.sampleRate, 0.0) << rate;
        EXPECT_TRUE(s.labels.isEmpty()) << rate;
        // An inactive instance must still pass audio unchanged, which process() asserts, while the
        // broker receives no frames.
        process(*p);
        EXPECT_EQ(window(*p).actualFrames, 0) << rate;
    }
    auto p = make(S::stereo(), 192000.0);
    EXPECT_TRUE(p->settings().active);
    EXPECT_TRUE(p->settings().registered);
    EXPECT_EQ(p->settings().labels, split("L R"));
}

TEST_F(RerovevProcessor, TransportFromThePlayHead) {
    auto p = make(S::stereo(), 48000.0);
    FixedPlayHead head;
    p->setPlayHead(&head);
    juce::AudioPlayHead::PositionInfo info;
    info.setIsRecording(true);
    info.setIsPlaying(false);
    // The block's first sample lies at 4800 on the host's timeline, and the window has to report
    // it as hostStart.
    info.setTimeInSamples(4800);
    head.position = info;
    process(*p);
    auto w = window(*p);
    // An assertion and not an expectation, because front() on an empty vector is undefined.
    ASSERT_EQ(w.actualFrames, 256);
    EXPECT_EQ(w.transport.front(), 2) << "recording without playing";
    EXPECT_TRUE(w.hostMapped);
    EXPECT_EQ(w.hostStart, 4800);

    info.setIsRecording(false);
    head.position = info;
    process(*p);
    // The last entry belongs to the newest block, whatever the window holds before it.
    EXPECT_EQ(window(*p).transport.back(), 1) << "stopped";
    // An empty optional differs from a position that says stopped: it yields 0 where stopped
    // yields 1.
    head.position = {};
    process(*p);
    EXPECT_EQ(window(*p).transport.back(), 0) << "no position";
}

TEST_F(RerovevProcessor, OfflineRenderPushesNothing) {
    auto p = make(S::stereo(), 48000.0);
    p->setNonRealtime(true);
    process(*p);
    EXPECT_EQ(window(*p).actualFrames, 0);
    // Only the flag changes; prepareToPlay is not called again, so capture has to resume by
    // itself.
    p->setNonRealtime(false);
    process(*p);
    EXPECT_EQ(window(*p).actualFrames, 256) << "real time captures again without reconfiguration";
}

TEST_F(RerovevProcessor, RateWordFromThePlayHeadAndFromReaper) {
    using kirvo::rerovev::kRateDropBit;
    using kirvo::rerovev::kRateOriginKnownBit;
    using kirvo::rerovev::kRatePulldownBit;
    auto p = make(S::stereo(), 48000.0);
    ASSERT_NE(p->publisher(), nullptr);
    FixedPlayHead head;
    p->setPlayHead(&head);
    juce::AudioPlayHead::PositionInfo info;
    info.setIsPlaying(true);
    // Base rate 30 with drop gives the number 30 plus the drop bit, and the edit origin set below
    // adds the bit for a known origin.
    info.setFrameRate(juce::AudioPlayHead::FrameRate().withBaseRate(30).withDrop());
    info.setEditOriginTime(3600.0);
    head.position = info;
    process(*p);
    EXPECT_EQ(p->publisher()->hostRateWord.load(), 30u | kRateDropBit | kRateOriginKnownBit);
    EXPECT_EQ(p->publisher()->hostEditOrigin.load(), 3600.0);
    // The word also has to travel with the captured frames, so that a reader of the window sees
    // the rate that applied to them.
    const auto runs = window(*p).timecodeRuns;
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.back().frameRateWord, 30u | kRateDropBit | kRateOriginKnownBit);

    // REAPER's project rate when the play head gives none.
    head.position = juce::AudioPlayHead::PositionInfo{};
    kirvo::test::gAnswers = {};
    // About 29.97, which is encoded as 30 with the pulldown bit and not as a fraction.
    kirvo::test::gAnswers.rate = 30000.0 / 1001.0;
    kirvo::test::gAnswers.drop = true;
    kirvo::test::FakeReaper reaper;
    p->setIHostApplication(&reaper);
    EXPECT_EQ(reaper.references, 2) << "the processor holds one reference";
    // The project rate is fetched in timerCallback and reaches the publisher with the next block,
    // so both calls are needed, in this order.
    p->timerCallback();
    process(*p);
    EXPECT_EQ(p->publisher()->hostRateWord.load(), 30u | kRatePulldownBit | kRateDropBit | kRateOriginKnownBit);
    EXPECT_EQ(p->publisher()->hostEditOrigin.load(), 0.0);
    // A rate of 48 has no encoding here, so the whole word becomes 0, although the drop flag is
    // still set in the answers.
    kirvo::test::gAnswers.rate = 48.0;
    p->timerCallback();
    process(*p);
    EXPECT_EQ(p->publisher()->hostRateWord.load(), 0u);
    // The processor has to go while the fake host still exists. Left to the end of the scope,
    // reaper would be destroyed first, being declared later, and the reference count could not be
    // checked.
    p.reset();
    EXPECT_EQ(reaper.references, 1) << "released at teardown";
}

TEST_F(RerovevProcessor, BusFormatChoicesFromTheEditor) {
    auto eight = make(S::discreteChannels(8), 48000.0);
    EXPECT_FALSE(eight->changeBusFormat(3, 0)) << "5.1.4 has 10 channels";
    EXPECT_FALSE(eight->changeBusFormat(8, 0));
    EXPECT_TRUE(eight->changeBusFormat(2, 0));
    auto s = eight->settings();
    EXPECT_EQ(s.busFormat, 2);
    EXPECT_TRUE(s.active);
    EXPECT_EQ(s.labels, split("L R C LFE Ls Rs Ltm Rtm"));

    // The host's own 7.1 already is format 1: stored as 0, labels from the host map.
    auto named = make(S::create7point1(), 48000.0);
    // The call still succeeds although the stored value stays 0, so true means accepted and not
    // changed.
    EXPECT_TRUE(named->changeBusFormat(1, 0));
    EXPECT_EQ(named->settings().busFormat, 0);
    EXPECT_EQ(named->settings().labels, split("L R C LFE Lss Rss Lrs Rrs"));

    // The 8-channel choice comes back after a detour through 10 channels.
    eight->releaseResources();
    juce::AudioProcessor::BusesLayout ten;
    ten.inputBuses.add(S::discreteChannels(10));
    ten.outputBuses.add(S::discreteChannels(10));
    ASSERT_TRUE(eight->setBusesLayout(ten));
    eight->prepareToPlay(48000.0, 256);
    // Format 2 has 8 channels and does not fit 10, so the host layout applies for now while the
    // earlier choice is remembered.
    EXPECT_EQ(eight->settings().busFormat, 0);
    juce::AudioProcessor::BusesLayout back;
    back.inputBuses.add(S::discreteChannels(8));
    back.outputBuses.add(S::discreteChannels(8));
    ASSERT_TRUE(eight->setBusesLayout(back));
    eight->prepareToPlay(48000.0, 256);
    EXPECT_EQ(eight->settings().busFormat, 2);
}

TEST_F(RerovevProcessor, StemNames) {
    auto p = make(S::stereo(), 48000.0);
    EXPECT_FALSE(p->setStemName("Dialogue")) << "a Master has no stem name to change";
    // Spaces alone do not make a name. The next two lines test the limit from both sides: 28
    // characters pass and 29 do not.
    EXPECT_FALSE(KirvoRerovevProcessor::validStemName("    "));
    EXPECT_TRUE(KirvoRerovevProcessor::validStemName(juce::String::repeatedString("x", 28)));
    EXPECT_FALSE(KirvoRerovevProcessor::validStemName(juce::String::repeatedString("x", 29)));
    EXPECT_FALSE(KirvoRerovevProcessor::validStemName("Dia\tlogue"));
    // The refused change above left the default name in place.
    EXPECT_EQ(p->settings().stemName, "Stem 1");
}

TEST_F(RerovevProcessor, RoomLayoutRequestAppliedOnlyForTheCurrentGeneration) {
    Connected c;
    c.connect(make(S::discreteChannels(8), 48000.0, c.authority.directory()));
    auto& p = *c.processor;
    // The upper part of the word is the generation, and bits 8 to 15 hold the channel count. For 8
    // channels the low half is 8 << 8 = 2048, with the lowest byte still 0.
    const std::uint64_t state = p.publisher()->formatState.load();
    const std::uint32_t generation = static_cast<std::uint32_t>(state >> 16);
    ASSERT_GT(generation, 0u);
    EXPECT_EQ(state & 0xFFFFu, 8u << 8);
    const std::string id = p.sourceId();

    // A stale generation is answered with result 2, nothing changed.
    c.authority.answer("FORMATSTATE",
                       ScriptedAuthority::fixed("FORMAT\t6\t2\t" + std::to_string(generation + 5) + "\t9"));
    // The request arrives through the publisher but is handled in timerCallback, so the poll has
    // to call it each time. The awaited ending repeats request 6, gives result 2 and echoes the 9.
    ASSERT_TRUE(waitUntil([&] {
        p.timerCallback();
        for (const auto& line : c.formatStates())
            if (line.find("\t6\t2\t9") != std::string::npos) return true;
        return false;
    }));
    EXPECT_EQ(p.settings().busFormat, 0);

    // The same format under a new request number, this time with the generation read at the start,
    // so it is applied.
    c.authority.answer("FORMATSTATE", ScriptedAuthority::fixed("FORMAT\t7\t2\t" + std::to_string(generation) + "\t9"));
    ASSERT_TRUE(waitUntil([&] {
        p.timerCallback();
        return p.settings().busFormat == 2;
    }));
    EXPECT_EQ(p.settings().labels, split("L R C LFE Ls Rs Ltm Rtm"));
    // Ends the request before the final check, so the authority no longer asks for a format.
    c.authority.answer("FORMATSTATE", ScriptedAuthority::fixed("FORMAT\t0"));
    // After the id come 8 channels, format 2 and a generation one higher, because applying the
    // format counts as a change. Then follow request 7, its result 1 and the echoed 9.
    const std::string carried = "FORMATSTATE\t" + id + "\t8\t2\t" + std::to_string(generation + 1) + "\t7\t1\t9";
    EXPECT_TRUE(waitUntil([&] {
        for (const auto& line : c.formatStates())
            if (line == carried) return true;
        return false;
    })) << carried;
}

TEST_F(RerovevProcessor, RoomRequestRefusedForTwelveChannels) {
    auto p = make(S::discreteChannels(12), 48000.0);
    EXPECT_EQ(p->publisher()->formatState.load(), 0u) << "12 channels never offer their format";
    // The second argument tells the two callers apart: 1 is a request from the room and 0 a choice
    // in the editor. The format is the same, so only the origin decides.
    EXPECT_FALSE(p->changeBusFormat(7, 1));
    EXPECT_TRUE(p->changeBusFormat(7, 0)) << "the editor may choose it";
}

TEST_F(RerovevProcessor, TeardownEndsAConnectedPublisherAndFreesTheSlot) {
    Connected c;
    c.connect(make(S::stereo(), 48000.0, c.authority.directory()));
    // Copied first, because the processor is gone when the id is compared.
    const std::string id = c.processor->sourceId();
    // Waits until the exchange with the authority is under way, so that the teardown meets a
    // publisher in use and not one still connecting.
    ASSERT_TRUE(waitUntil([&] { return !c.authority.received("H").empty() || c.authority.received("R").size() > 1; }));
    c.processor.reset();
    // There is no waiting here: the source has to be out of the broker by the time reset()
    // returns.
    for (const auto& source : kirvo::RerovevBroker::instance().sources()) EXPECT_NE(source.id, id) << "the slot went";
}

} // namespace
