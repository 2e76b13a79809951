/*
 * Encodes published frames as one line of JSON and reads them back with the overlay host's own
 * decoder. Frames come from a real feed, and the tests then alter the frame, the rate, the labels
 * or the step before encoding. A frame that breaks a rule gives an empty line, whereas an unusable
 * transport step or a non-finite reading costs only that part. The last test checks the line's
 * length at 17 channels with long labels.
 */
#include "OverlayFixtures.h"
#include "logic/overlay/OverlayWire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace kirvo {
namespace {

using test::hostStep;
using test::meterSnapshot;
using test::stereoLabels;

// A new feed for each call, so the frame has epoch 1 and sequence 1, with layout version 3. It is
// returned by value because the feed ends here. Without a step the frame looks like one from a
// rebuild.
ExternalOverlayFrame publishedFrame(const Snapshot& s, const plugin::MeterTransportStep& step = {}) {
    ExternalOverlayFeed feed;
    feed.publish(s, 3, step);
    EXPECT_TRUE(feed.take());
    return feed.frame();
}

TEST(OverlayWire, LineDecodesToTheValuesSent) {
    const auto frame = publishedFrame(meterSnapshot(2), hostStep(4800, 96000, 480));
    const std::string line = overlayWire::encode(frame, 48000.0, stereoLabels());
    const auto decoded = overlay::ExternalOverlayFrame::decode(line);
    ASSERT_TRUE(decoded) << line;
    // The counters travel as strings, while version, layoutVersion and sampleRate are plain
    // numbers. captureEnd is the step's start plus its length: 4800 + 480 = 5280.
    const std::string head = "{\"version\":1,\"epoch\":\"1\",\"sequence\":\"1\",\"samples\":\"960\","
                             "\"since\":\"48000\",\"captureEnd\":\"5280\",\"layoutVersion\":3,\"sampleRate\":48000,";
    EXPECT_TRUE(line.starts_with(head)) << line;
    EXPECT_EQ(decoded->s, -22.25);
    EXPECT_EQ(decoded->corr, 0.75);
    ASSERT_TRUE(decoded->transport);
    EXPECT_EQ(decoded->transport->hostSample, "96000");
    EXPECT_EQ(decoded->transport->frames, 480);
    EXPECT_TRUE(decoded->transport->playing);
    ASSERT_EQ(decoded->channels.size(), 2u);
    EXPECT_EQ(decoded->channels[1].label, "R");
    // Compared exactly, so the encoder has to write enough digits for a double to come back
    // unchanged.
    EXPECT_EQ(decoded->channels[1].tp, 0.25 * 1.1);
    EXPECT_EQ(decoded->channels[0].tpMax, -5.5);
}

TEST(OverlayWire, RefusedFrames) {
    const auto good = publishedFrame(meterSnapshot(2));
    using Change = std::function<void(ExternalOverlayFrame&, double&, std::vector<std::string>&)>;
    // Each entry breaks a single rule, mostly just past its edge: 18 channels where 17 pass, 33
    // label bytes where 32 pass, captureEnd -2 where -1 marks a rebuild, epoch 2 where armed
    // epochs are odd.
    const std::vector<std::pair<const char*, Change>> cases = {
        {"18 channels",
         [](auto& f, double&, auto& labels) {
             f.channelCount = 18;
             // The labels grow with the channel count; otherwise the differing label count could
             // cause the refusal and the channel limit would go untested.
             labels.assign(18, "C");
         }},
        {"label count differs", [](auto&, double&, auto& labels) { labels.push_back("C"); }},
        {"no channel",
         [](auto& f, double&, auto& labels) {
             f.channelCount = 0;
             labels.clear();
         }},
        {"rate 500", [](auto&, double& rate, auto&) { rate = 500.0; }},
        {"rate NaN", [](auto&, double& rate, auto&) { rate = std::nan(""); }},
        {"layoutVersion 0", [](auto& f, double&, auto&) { f.layoutVersion = 0; }},
        {"even epoch", [](auto& f, double&, auto&) { f.epoch = 2; }},
        {"sequence 0", [](auto& f, double&, auto&) { f.sequence = 0; }},
        {"negative samples", [](auto& f, double&, auto&) { f.samples = -1; }},
        {"captureEnd -2", [](auto& f, double&, auto&) { f.captureEnd = -2; }},
        {"NaN seconds", [](auto& f, double&, auto&) { f.seconds = std::nan(""); }},
        {"negative seconds", [](auto& f, double&, auto&) { f.seconds = -0.5; }},
        {"label with a Cf scalar", [](auto&, double&, auto& labels) { labels[0] = "L\u200B"; }},
        {"label with a Cc scalar", [](auto&, double&, auto& labels) { labels[0] = "L\t"; }},
        {"label of 33 bytes", [](auto&, double&, auto& labels) { labels[0] = std::string(33, 'x'); }},
    };
    // The unchanged frame does encode, so an empty line in the loop is due to the change.
    ASSERT_FALSE(overlayWire::encode(good, 48000.0, stereoLabels()).empty());
    for (const auto& [name, change] : cases) {
        // A fresh copy for every case, so that changes do not add up.
        auto frame = good;
        double rate = 48000.0;
        auto labels = stereoLabels();
        change(frame, rate, labels);
        EXPECT_TRUE(overlayWire::encode(frame, rate, labels).empty()) << name;
    }
}

TEST(OverlayWire, OptionalMembers) {
    // A rebuild's frame (empty step): no captureEnd, no transport.
    const auto rebuilt = publishedFrame(meterSnapshot(2));
    const auto line = overlayWire::encode(rebuilt, 48000.0, stereoLabels());
    EXPECT_EQ(line.find("captureEnd"), std::string::npos) << line;
    EXPECT_EQ(line.find("transport"), std::string::npos) << line;

    // A step without host sample or session timecode: captureEnd, but no transport.
    auto step = hostStep(0, 0, 480);
    step.step.hasHostSample = false;
    const auto noHost = overlayWire::encode(publishedFrame(meterSnapshot(2), step), 48000.0, stereoLabels());
    // The capture end needs only the capture side of the step, 0 + 480, and is kept without a host
    // sample.
    EXPECT_NE(noHost.find("\"captureEnd\":\"480\""), std::string::npos) << noHost;
    EXPECT_EQ(noHost.find("transport"), std::string::npos) << noHost;

    // A step the reader's rules refuse (25 fps with drop frames) stays off the line.
    auto bad = hostStep(0, 100, 480);
    bad.step.timecodeValid = true;
    bad.step.frameRateBase = 25;
    bad.step.frameRateDrop = true;
    const auto refusedStep = overlayWire::encode(publishedFrame(meterSnapshot(2), bad), 48000.0, stereoLabels());
    EXPECT_EQ(refusedStep.find("transport"), std::string::npos) << refusedStep;
    // Only the transport is left out; the rest of the line stays readable for the host.
    EXPECT_TRUE(overlay::ExternalOverlayFrame::decode(refusedStep));
}

TEST(OverlayWire, NonFiniteReadingsAreNull) {
    auto s = meterSnapshot(2);
    s.s = std::numeric_limits<double>::quiet_NaN();
    s.i = Snapshot::kNone;
    s.peak[0] = Snapshot::kNone;
    s.tpMax[1] = std::numeric_limits<double>::infinity();
    const auto line = overlayWire::encode(publishedFrame(s), 48000.0, stereoLabels());
    // JSON has no NaN or infinity, so the member stays in the line with null as its value.
    EXPECT_NE(line.find("\"s\":null"), std::string::npos) << line;
    EXPECT_NE(line.find("\"i\":null"), std::string::npos) << line;
    const auto decoded = overlay::ExternalOverlayFrame::decode(line);
    ASSERT_TRUE(decoded) << line;
    // Null comes back as an empty optional and not as 0, which would be a real reading.
    EXPECT_FALSE(decoded->s);
    EXPECT_FALSE(decoded->channels[0].peak);
    EXPECT_FALSE(decoded->channels[1].tpMax);
}

TEST(OverlayWire, SeventeenLongLabelsFitTheLine) {
    const std::vector<std::string> labels(17, std::string(32, 'a'));
    // A level with many digits makes the channel values print long, and together with 17 labels of
    // 32 bytes that pushes the line towards its limit.
    auto s = meterSnapshot(17, 0.123456789012345);
    const auto line = overlayWire::encode(publishedFrame(s, hostStep(1, 2, 3)), 192000.0, labels);
    ASSERT_FALSE(line.empty());
    EXPECT_LE(line.size(), overlay::kMaximumLineBytes);
    EXPECT_TRUE(overlay::ExternalOverlayFrame::decode(line));
}

} // namespace
} // namespace kirvo
