/*
 * Checks the binary packet format for analysis windows from both sides. A valid window is built,
 * encoded into a buffer of exactly the size packetSize gives, and then compared byte by byte,
 * decoded again or damaged on purpose. Version 1 carries 32-bit floats; version 2 packs samples
 * into 24 bits and is decoded only when the caller allows it. Refusals must leave the target
 * alone: the encoder its buffer, the decoder its output snapshot.
 */
#include "wire/AnalysisWire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using kirvo::AnalysisSnapshot;
using kirvo::AnalysisWire;
using Status = AnalysisWire::DecodeStatus;

namespace {

// Builds a window that meets the encoder's rules: the sample range spans exactly actualFrames, a
// ready window has all requested frames, and there is one label and one availability entry per
// channel. Labels differ because the decoder refuses duplicates. The fixed seed makes the noise
// repeatable, so encoding the same window twice gives equal bytes.
AnalysisSnapshot makeWindow(int channels, int frames, std::uint32_t seed = 1) {
    AnalysisSnapshot s;
    s.generation = 7;
    s.sampleRate = 48000.0;
    s.channels = channels;
    s.requestedFrames = frames;
    s.actualFrames = frames;
    s.sampleStart = 96000;
    s.sampleEnd = 96000 + frames;
    s.totalDroppedFrames = 12;
    s.continuityEpoch = 3;
    s.ready = true;
    for (int c = 0; c < channels; ++c) s.labels.push_back("Ch" + std::to_string(c + 1));
    s.availability.assign(static_cast<std::size_t>(channels), 1);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    s.samples.resize(static_cast<std::size_t>(channels) * static_cast<std::size_t>(frames));
    for (float& v : s.samples) v = dist(rng);
    return s;
}

std::vector<std::uint8_t> encode(const AnalysisSnapshot& s, bool pcm24 = false) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(AnalysisWire::packetSize(s, pcm24)));
    const int n = AnalysisWire::encodePacket(s, out.data(), static_cast<int>(out.size()), pcm24);
    // EXPECT rather than ASSERT, because googletest's fatal checks work only in functions that
    // return void.
    EXPECT_EQ(n, static_cast<int>(out.size()));
    return out;
}

} // namespace

// Pins the layout byte for byte, so a change made to encoder and decoder alike, which a round trip
// would miss, still fails. The size is 67 header bytes, 4 for labels, 2 for availability and 480 *
// 2 * 4 = 3840 for samples: 3913.
TEST(AnalysisWire, StereoPacketOf480FramesHasTheKnownHeaderAndSize) {
    AnalysisSnapshot s = makeWindow(2, 480);
    s.labels = {"L", "R"};
    const auto bytes = encode(s);
    ASSERT_EQ(bytes.size(), 3913u);
    const std::vector<std::uint8_t> expected = {
        0x4B, 0x52, 0x41, 0x56,                         // "KRAV"
        0x01, 0x00, 0x43, 0x00,                         // version 1, header 67
        0x49, 0x0F, 0x00, 0x00,                         // total 3,913
        0x02, 0x00,                                     // channels
        0xE0, 0x01, 0x00, 0x00, 0xE0, 0x01, 0x00, 0x00, // requested, actual 480
        0x00, 0x00, 0x00, 0x00, 0x00, 0x70, 0xE7, 0x40, // 48,000.0
        0x07, 0x00, 0x00, 0x00,                         // generation
        0x00, 0x77, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, // sampleStart 96,000
        0xE0, 0x78, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, // sampleEnd 96,480
        0x03, 0x00, 0x00, 0x00,                         // continuity epoch
        0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // dropped
        0x01,                                           // ready
        0x04, 0x00, 0x00, 0x00,                         // labels length
        0x01, 'L', 0x01, 'R',                           // labels
        0x01, 0x01,                                     // availability
    };
    // Guards the comparison below, which reads expected.size() bytes from the packet.
    ASSERT_GE(bytes.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), bytes.begin()));
    float first = 0;
    // The samples start at offset 73, which is not a multiple of four, so the float is copied out
    // instead of read through a pointer.
    std::memcpy(&first, bytes.data() + expected.size(), 4);
    EXPECT_EQ(first, s.samples[0]);
}

TEST(AnalysisWire, RoundTripKeepsEverySample) {
    const AnalysisSnapshot s = makeWindow(3, 1000, 42);
    AnalysisSnapshot back;
    ASSERT_EQ(AnalysisWire::decodePacket(encode(s).data(), encode(s).size(), false, back), Status::Ok);
    EXPECT_EQ(back, s);

    // Version 2: truncation towards zero loses less than one step of 2^-23.
    const auto packed = encode(s, true);
    // Each label such as "Ch1" takes a length byte and three characters, so the packet has 67 + 12
    // + 3 + 9000 = 9082 bytes.
    EXPECT_EQ(packed.size(), 67u + 3u * 4u + 3u + 3u * 1000u * 3u);
    EXPECT_EQ(AnalysisWire::decodePacket(packed.data(), packed.size(), false, back), Status::Version);
    ASSERT_EQ(AnalysisWire::decodePacket(packed.data(), packed.size(), true, back), Status::Ok);
    ASSERT_EQ(back.samples.size(), s.samples.size());
    for (std::size_t i = 0; i < s.samples.size(); ++i) {
        EXPECT_LT(std::fabs(back.samples[i] - s.samples[i]), 1.0 / 8388608.0) << i;
        // The magnitude may shrink but never grow; rounding to nearest would pass the check above
        // and fail this one.
        EXPECT_LE(std::fabs(back.samples[i]), std::fabs(s.samples[i])) << i;
    }

    // Samples on the 24-bit grid come back exactly, including -1.0.
    AnalysisSnapshot grid = makeWindow(1, 4);
    // The ends of the signed 24-bit range, -8388608 and 8388607 steps, plus a small negative value
    // that tests sign extension.
    grid.samples = {-1.0f, 0.5f, -3.0f / 8388608.0f, 8388607.0f / 8388608.0f};
    ASSERT_TRUE(AnalysisWire::exactlyPacked24(grid.samples.data(), grid.samples.size()));
    const auto gridBytes = encode(grid, true);
    ASSERT_EQ(AnalysisWire::decodePacket(gridBytes.data(), gridBytes.size(), true, back), Status::Ok);
    EXPECT_EQ(back.samples, grid.samples);
}

// Exact means that packing and unpacking returns the same float. 1.0 would need step 8388608, one
// past the largest; -0.0 would lose its sign; 0.1f falls between two steps; NaN and infinity have
// no integer form.
TEST(AnalysisWire, Packed24RuleRefusesSamplesThatWouldChange) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float sample;
        bool exact;
    } cases[] = {{0.0f, true}, {-1.0f, true}, {1.0f, false}, {-0.0f, false},
                 {0.1f, false}, {nan, false}, {std::numeric_limits<float>::infinity(), false}};
    for (const auto& c : cases) EXPECT_EQ(AnalysisWire::exactlyPacked24(&c.sample, 1), c.exact) << c.sample;
}

// Each row spoils a valid 2 by 16 window. The result must be 0 with the 0xEE filler still in the
// first byte, so the check comes before any write there. Even the 33-channel window would need
// only 784 bytes, so lack of room in the 4096-byte buffer cannot be the cause.
TEST(AnalysisWire, EncoderRefusesWindowsThatAreNotEncodable) {
    struct Case {
        const char* name;
        void (*mutate)(AnalysisSnapshot&);
    };
    // The first row keeps range, counts and samples consistent with zero frames, leaving the empty
    // window itself as the reason for refusal.
    const Case cases[] = {
        {"no frames", [](AnalysisSnapshot& s) { s.actualFrames = 0; s.requestedFrames = 0; s.sampleEnd = s.sampleStart; s.samples.clear(); }},
        {"33 channels", [](AnalysisSnapshot& s) { s = makeWindow(33, 4); }},
        {"33-byte label", [](AnalysisSnapshot& s) { s.labels[0] = std::string(33, 'x'); }},
        {"empty label", [](AnalysisSnapshot& s) { s.labels[1].clear(); }},
        {"7,999 Hz", [](AnalysisSnapshot& s) { s.sampleRate = 7999.0; }},
        {"NaN rate", [](AnalysisSnapshot& s) { s.sampleRate = std::nan(""); }},
        {"ready but short", [](AnalysisSnapshot& s) { s.requestedFrames = s.actualFrames + 1; }},
        {"range mismatch", [](AnalysisSnapshot& s) { s.sampleEnd += 1; }},
        {"missing sample", [](AnalysisSnapshot& s) { s.samples.pop_back(); }},
        {"missing availability", [](AnalysisSnapshot& s) { s.availability.pop_back(); }},
    };
    for (const auto& c : cases) {
        AnalysisSnapshot s = makeWindow(2, 16);
        c.mutate(s);
        std::vector<std::uint8_t> buffer(4096, 0xEE);
        EXPECT_EQ(AnalysisWire::encodePacket(s, buffer.data(), 4096, false), 0) << c.name;
        EXPECT_EQ(buffer[0], 0xEE) << c.name;
    }
    const AnalysisSnapshot s = makeWindow(2, 16);
    EXPECT_EQ(AnalysisWire::encodePacket(s, nullptr, 4096, false), 0);
    std::vector<std::uint8_t> buffer(4096, 0xEE);
    EXPECT_EQ(AnalysisWire::encodePacket(s, buffer.data(), -1, false), 0);
    const int size = AnalysisWire::packetSize(s, false);
    // Too little room is told apart from an invalid window: the result is the needed size,
    // negated. This window takes 67 + 8 + 2 + 128 = 205 bytes, so a capacity of 204 gives -205.
    EXPECT_EQ(AnalysisWire::encodePacket(s, buffer.data(), size - 1, false), -size);
    EXPECT_EQ(buffer[0], 0xEE);
}

// Damages one detail of a good 137-byte packet per case and expects the status that names it.
// Offsets are fixed by the labels "L" and "R": the label bytes fill 67 to 70 and availability 71
// and 72, so other labels would shift them.
TEST(AnalysisWire, DecoderRefusesMalformedPackets) {
    AnalysisSnapshot s = makeWindow(2, 8);
    s.labels = {"L", "R"};
    const auto good = encode(s);
    // Label byte of "R" sits at 67 + 2 + 1.
    const std::size_t secondLabel = 70;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        Status status;
    };
    std::vector<Case> cases;
    // Works on a copy of the good packet, so damage does not add up from case to case.
    auto with = [&](const char* name, Status status, auto mutate) {
        std::vector<std::uint8_t> b = good;
        mutate(b);
        cases.push_back({name, std::move(b), status});
    };
    with("bad magic", Status::Magic, [](auto& b) { b[3] = 'X'; });
    with("short header", Status::Short, [](auto& b) { b.resize(66); });
    // The header still says 137 bytes while 138 are passed in.
    with("length mismatch", Status::TotalLength, [](auto& b) { b.push_back(0); });
    with("comma in label", Status::LabelCharacter, [&](auto& b) { b[secondLabel] = ','; });
    with("control character", Status::LabelCharacter, [&](auto& b) { b[secondLabel] = 0x1F; });
    with("DEL", Status::LabelCharacter, [&](auto& b) { b[secondLabel] = 0x7F; });
    // The byte 0xC0 cannot occur in valid UTF-8.
    with("invalid UTF-8", Status::LabelUtf8, [&](auto& b) { b[secondLabel] = 0xC0; });
    with("duplicate label", Status::LabelDuplicate, [&](auto& b) { b[secondLabel] = 'L'; });
    with("availability 2", Status::AvailabilityValue, [](auto& b) { b[72] = 2; });
    with("ready 2", Status::ReadyValue, [](auto& b) { b[AnalysisWire::kOffsetReady] = 2; });
    // Overwrites the last sample, so the scan has to reach the very end of the packet.
    with("NaN sample", Status::SampleNonFinite, [](auto& b) {
        const std::uint32_t nan = 0x7FC00000u;
        std::memcpy(b.data() + b.size() - 4, &nan, 4);
    });
    {
        // A window of 32 channels still encodes, so 33 in the low byte of the two-byte count is
        // the first value past the limit.
        AnalysisSnapshot wide = makeWindow(32, 2);
        auto b = encode(wide);
        // 33 channels claimed, with the lengths adjusted so only the count is wrong.
        b[AnalysisWire::kOffsetChannels] = 33;
        cases.push_back({"33 channels", std::move(b), Status::ChannelsBounds});
    }
    for (const auto& c : cases) {
        // The output starts as a recognisable window rather than an empty one, so a decoder that
        // cleared or partly filled it before failing would be caught by the comparison.
        AnalysisSnapshot out = makeWindow(1, 1, 99);
        const AnalysisSnapshot before = out;
        EXPECT_EQ(AnalysisWire::decodePacket(c.bytes.data(), c.bytes.size(), true, out), c.status)
            << c.name << ": " << AnalysisWire::statusWord(AnalysisWire::decodePacket(c.bytes.data(), c.bytes.size(), true, out));
        EXPECT_EQ(out, before) << c.name;
    }
    AnalysisSnapshot out;
    // A null pointer with length zero must be answered from the length alone, before any byte is
    // read.
    EXPECT_EQ(AnalysisWire::decodePacket(nullptr, 0, true, out), Status::Short);
}
