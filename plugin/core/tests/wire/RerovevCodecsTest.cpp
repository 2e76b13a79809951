/*
 * Checks the wire codecs for uploaded analysis packets, transport run texts, clock run records and
 * transport sync words, with input each must accept and input each must refuse. Packets come from
 * uploadWindow and encode, and many of the bad ones are a good packet with some bytes patched. The
 * refusal tests fill the output first, because failures differ in what they leave behind:
 * transport run states come back empty, while packets, clock runs and the sync mode keep their
 * earlier value.
 */
#include "wire/AnalysisWire.h"
#include "wire/LittleEndian.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace kirvo;

namespace {

// The window is consistent: sampleEnd minus sampleStart equals the frame count, and requested
// equals actual frames. Labels are cut or padded to labelBytes: at 2, channel 10 gets "C1"; at 32,
// "C0" gains thirty x's.
AnalysisSnapshot uploadWindow(int channels, int frames, std::size_t labelBytes = 2) {
    AnalysisSnapshot s;
    s.generation = 5;
    s.sampleRate = 48000.0;
    s.channels = channels;
    s.requestedFrames = frames;
    s.actualFrames = frames;
    s.sampleStart = 1000;
    s.sampleEnd = 1000 + frames;
    s.ready = true;
    for (int c = 0; c < channels; ++c) {
        std::string label = "C" + std::to_string(c);
        label.resize(labelBytes, 'x');
        s.labels.push_back(label);
    }
    s.availability.assign(static_cast<std::size_t>(channels), 1);
    s.samples.resize(static_cast<std::size_t>(channels) * static_cast<std::size_t>(frames));
    for (std::size_t i = 0; i < s.samples.size(); ++i) s.samples[i] = static_cast<float>(i % 97) / 97.0f;
    return s;
}

std::vector<std::uint8_t> encode(const AnalysisSnapshot& s) {
    // The buffer is sized once from packetSize, so both calls must get the same snapshot and the
    // same flag.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(AnalysisWire::packetSize(s, false)));
    AnalysisWire::encodePacket(s, out.data(), static_cast<int>(out.size()), false);
    return out;
}

} // namespace

TEST(RerovevAnalysisPacket, LargestUploadIsAcceptedAndTimingIsCleared) {
    const AnalysisSnapshot s = uploadWindow(16, 8192, 32);
    const auto bytes = encode(s);
    // The samples alone take 16 * 8,192 * 4 = 524,288 bytes; the 32-byte labels help bring the
    // packet exactly to the limit.
    ASSERT_EQ(bytes.size(), RerovevAnalysisPacket::kMaxUploadBytes);
    AnalysisSnapshot out;
    // These fields are set only in out, so the comparison with s fails if decode leaves old timing
    // in a reused snapshot.
    out.hostMapped = true;
    out.transport = {1, 2};
    out.clockRuns.resize(2);
    ASSERT_TRUE(RerovevAnalysisPacket::decode(bytes.data(), bytes.size(), out));
    EXPECT_EQ(out, s);
}

TEST(RerovevAnalysisPacket, RefusesUploadsOutsideItsLimits) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"17 channels", encode(uploadWindow(17, 4))});
    {
        AnalysisSnapshot s = uploadWindow(1, 8193);
        cases.push_back({"8,193 frames", encode(s)});
    }
    {
        AnalysisSnapshot s = uploadWindow(2, 8);
        s.ready = false;
        s.requestedFrames = 9;
        cases.push_back({"requested differs", encode(s)});
    }
    const auto good = encode(uploadWindow(2, 8));
    // Every case patches its own copy of the good packet, so the damage does not add up.
    auto with = [&](const char* name, auto mutate) {
        auto b = good;
        mutate(b);
        cases.push_back({name, std::move(b)});
    };
    with("ready 0", [](auto& b) { b[AnalysisWire::kOffsetReady] = 0; });
    // The labels start at byte 67 and take 3 bytes each, one for the length and two for "C0" or
    // "C1", so 67 + 6 is the first availability byte.
    with("availability 0", [](auto& b) { b[67 + 6] = 0; });
    // The packet ends with the samples, so this replaces the last one with a quiet NaN.
    with("NaN sample", [](auto& b) { le::put32(b.data() + b.size() - 4, 0x7FC00000u); });
    with("version 2", [](auto& b) { b[AnalysisWire::kOffsetVersion] = 2; });
    with("generation 0", [](auto& b) { le::put32(b.data() + AnalysisWire::kOffsetGeneration, 0); });
    with("negative epoch", [](auto& b) { le::put32(b.data() + AnalysisWire::kOffsetContinuityEpoch, 0x80000000u); });
    // 1008 has the low byte 0xF0; flipping its lowest bit gives 1009, nine positions for eight
    // frames.
    with("sampleEnd off by one", [](auto& b) { b[AnalysisWire::kOffsetSampleEnd] ^= 1; });
    with("label byte left over", [](auto& b) {
        // Shorten the second label by one byte; its last byte is left over in the block.
        b[67 + 3] = 1;
    });
    for (const auto& c : cases) {
        // Starts from a filled snapshot, so a decoder that writes fields before it has checked the
        // whole packet is caught.
        AnalysisSnapshot out = uploadWindow(1, 1);
        const AnalysisSnapshot before = out;
        EXPECT_FALSE(RerovevAnalysisPacket::decode(c.bytes.data(), c.bytes.size(), out)) << c.name;
        EXPECT_EQ(out, before) << c.name;
    }
}

TEST(RerovevTransportRuns, DecodesAndRefusesTheDocumentedTexts) {
    std::vector<std::uint8_t> states;
    ASSERT_TRUE(RerovevTransportRuns::decode("P10,S5", 15, states));
    // One byte per frame: P is 2, S is 1 and U is 0.
    std::vector<std::uint8_t> expected(10, 2);
    expected.insert(expected.end(), 5, 1);
    EXPECT_EQ(states, expected);
    // Six digits with leading zeros are allowed.
    ASSERT_TRUE(RerovevTransportRuns::decode("U000015", 15, states));
    EXPECT_EQ(states, std::vector<std::uint8_t>(15, 0));

    std::string sixtyFive;
    // Sixty-five runs of one frame do add up to 65 frames, so only the number of runs is wrong.
    for (int i = 0; i < 65; ++i) sixtyFive += (i ? "," : "") + std::string(i % 2 ? "S1" : "P1");
    // Run lengths must add up to the frame count exactly: "P10,S4" covers 14 of 15 and "P16"
    // overshoots. "P0000010" has the right value but seven digits.
    const struct {
        const char* text;
        int frames;
    } refused[] = {{"P10,S5,", 15}, {"P0", 1}, {"X3", 3}, {"P10,S4", 15}, {"P0000010", 10},
                   {"", 1}, {"P10,,S5", 15}, {"P16", 15}, {"P1", 0}, {"p1", 1}, {"P 1", 1},
                   {sixtyFive.c_str(), 65}};
    for (const auto& c : refused) {
        states.assign(3, 9);
        EXPECT_FALSE(RerovevTransportRuns::decode(c.text, c.frames, states)) << c.text;
        EXPECT_TRUE(states.empty()) << c.text;
    }
}

TEST(RerovevTransportRuns, EncodesRunsAndGivesUpOnUnknownOrTooManyRuns) {
    std::vector<std::uint8_t> states(120, 1);
    states.insert(states.end(), 904, 2);
    EXPECT_EQ(RerovevTransportRuns::encode(states, 1024), "S120,P904");
    EXPECT_EQ(RerovevTransportRuns::encode(states, 1023), "");
    EXPECT_EQ(RerovevTransportRuns::encode(std::vector<std::uint8_t>(15, 0), 15), "");
    // The out-of-range state 7 is written as U. Unknown frames are spelled out here because a
    // known one stands among them; the all-unknown window above gives an empty text.
    EXPECT_EQ(RerovevTransportRuns::encode(std::vector<std::uint8_t>{7, 2, 0}, 3), "U1,P1,U1");

    std::vector<std::uint8_t> alternating(64);
    for (std::size_t i = 0; i < alternating.size(); ++i) alternating[i] = i % 2 ? 1 : 2;
    const std::string sixtyFour = RerovevTransportRuns::encode(alternating, 64);
    std::vector<std::uint8_t> back;
    ASSERT_TRUE(RerovevTransportRuns::decode(sixtyFour, 64, back));
    EXPECT_EQ(back, alternating);
    // Index 63 holds 1, so the added 2 opens a 65th run instead of lengthening the last one.
    alternating.push_back(2);
    EXPECT_EQ(RerovevTransportRuns::encode(alternating, 65), "");
}

TEST(RerovevClockRuns, RecordsRoundTripAndBadRecordsAreRefused) {
    AnalysisSnapshot s;
    s.actualFrames = 1000;
    s.sampleStart = 5000;
    s.sampleEnd = 6000;
    const std::vector<AnalysisClockRun> runs = {{5000, 5400, 4990, 12.5, true}, {5400, 6000, 5400, 13.0, false}};
    // Two records of 33 bytes each.
    std::uint8_t bytes[66];
    ASSERT_EQ(RerovevClockRuns::encode(runs, bytes, sizeof bytes), 66u);
    EXPECT_EQ(RerovevClockRuns::encode(runs, bytes, 65), 0u);
    ASSERT_TRUE(RerovevClockRuns::decode(bytes, 66, s));
    EXPECT_EQ(s.clockRuns, runs);

    struct Case {
        const char* name;
        std::vector<AnalysisClockRun> runs;
        std::size_t trim;
        std::uint8_t playingByte;
    };
    // Each case breaks one rule against the window 5000 to 6000. Runs may touch, as 5400 does
    // above, but 5399 after an end of 5400 overlaps.
    const Case refused[] = {
        {"starts before the window", {{4999, 5400, 4990, 1.0, true}}, 0, 0},
        {"overlapping", {{5000, 5400, 5000, 1.0, true}, {5399, 5500, 5000, 1.0, true}}, 0, 0},
        {"empty run", {{5100, 5100, 5000, 1.0, true}}, 0, 0},
        {"ends after the window", {{5100, 6001, 5000, 1.0, true}}, 0, 0},
        {"origin after start", {{5100, 5200, 5101, 1.0, true}}, 0, 0},
        {"negative origin", {{5100, 5200, -1, 1.0, true}}, 0, 0},
        {"infinite seconds", {{5100, 5200, 5000, std::numeric_limits<double>::infinity(), true}}, 0, 0},
        {"playing byte 2", {{5100, 5200, 5000, 1.0, true}}, 0, 2},
        {"34 bytes", {{5100, 5200, 5000, 1.0, true}, {5200, 5300, 5000, 1.0, true}}, 32, 0},
    };
    for (const auto& c : refused) {
        std::vector<std::uint8_t> b(c.runs.size() * 33);
        RerovevClockRuns::encode(c.runs, b.data(), b.size());
        // Byte 32 closes the first record and holds the playing flag. A bool cannot carry 2, so
        // the value is patched in after encoding.
        if (c.playingByte) b[32] = c.playingByte;
        // Trimming 32 of 66 bytes leaves 34, one whole record and a stray byte.
        b.resize(b.size() - c.trim);
        AnalysisSnapshot t = s;
        EXPECT_FALSE(RerovevClockRuns::decode(b.data(), b.size(), t)) << c.name;
        EXPECT_EQ(t.clockRuns, runs) << c.name;
    }
    // No bytes is a valid list of no runs, and it replaces the runs decoded earlier.
    ASSERT_TRUE(RerovevClockRuns::decode(nullptr, 0, s));
    EXPECT_TRUE(s.clockRuns.empty());
}

TEST(RerovevTransportSync, ParsesOnlyTheExactWords) {
    RerovevTransportSync::Mode mode = RerovevTransportSync::Mode::Continuous;
    ASSERT_TRUE(RerovevTransportSync::parse("pause-reset", mode));
    EXPECT_EQ(static_cast<int>(mode), 2);
    ASSERT_TRUE(RerovevTransportSync::parse("pause", mode));
    EXPECT_EQ(mode, RerovevTransportSync::Mode::Pause);
    // A refused word must leave the mode from the last successful parse.
    for (const char* bad : {"Pause", " pause", "pause ", "", "continuous\n"}) {
        EXPECT_FALSE(RerovevTransportSync::parse(bad, mode)) << bad;
        EXPECT_EQ(mode, RerovevTransportSync::Mode::Pause);
    }
    EXPECT_EQ(RerovevTransportSync::text(RerovevTransportSync::Mode::Continuous), "continuous");
}
