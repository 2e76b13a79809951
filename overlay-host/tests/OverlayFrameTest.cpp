/*
 * Checks which overlay frames are accepted and that a frame survives being written as a JSON line
 * and read back. Rules on values start from a valid record with one thing changed, and valid()
 * must agree with decoding the encoded text. What a record cannot express, such as a missing key
 * or a wrong JSON type, is tried by editing that text. Seeded random frames then cover
 * combinations that the tables leave out, first on one thread and then on four that decode the
 * same lines.
 */
#include "model/frame/ExternalOverlayFrame.h"
#include "wire-rules/FrameRules.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace kirvo::overlay {
namespace {

using Frame = ExternalOverlayFrame;

// Each table relies on this frame being accepted as it stands, because only then does a refusal
// point to the one change a case makes. The numbers fit together: 480000 samples at 48000 a second
// are the 10 seconds given. Readings not set here keep their defaults.
Frame validFrame(std::size_t numChannels = 2) {
    Frame f;
    f.version = 1;
    f.epoch = "3";
    f.sequence = "42";
    f.samples = "480000";
    f.since = "0";
    f.captureEnd = "479488";
    f.layoutVersion = 1;
    f.sampleRate = 48000.0;
    f.seconds = 10.0;
    f.running = true;
    f.m = -23.5;
    f.i = -23.0;
    // The span runs from -1024 for 1024 frames and so ends at 0, which makes a negative host
    // position part of the accepted base.
    f.transport = Frame::Transport{"-1024", 1024, true, 25, false, false, 3600.0, true};
    for (std::size_t k = 0; k < numChannels; ++k)
        f.channels.push_back({"C" + std::to_string(k), 0.5, 0.5, 0.25, -0.5, 0.6});
    return f;
}

std::string repeat(std::string_view piece, std::size_t times) {
    std::string s;
    for (std::size_t k = 0; k < times; ++k) s += piece;
    return s;
}

TEST(OverlayFrameDecode, RecordRulesTable) {
    struct Case {
        const char* name;
        std::function<void(Frame&)> change;
        bool accepted;
    };
    // The label limit counts bytes: 16 two-byte letters make 32 and pass, 11 three-byte ones make
    // 33 and do not. Numbers held as text have one spelling, so 01 is refused although its value
    // is in range. A transport may end at 2^63 - 1 at the latest: 9223372036854775806 plus 1 frame
    // reaches that and passes, one sample more is refused. An empty captureEnd is not the same as
    // an absent one.
    const std::vector<Case> cases = {
        {"valid", [](Frame&) {}, true},
        {"17 channels", [](Frame& f) { f = validFrame(17); }, true},
        {"18 channels", [](Frame& f) { f = validFrame(18); }, false},
        {"no channels", [](Frame& f) { f.channels.clear(); }, false},
        {"label of 32 bytes", [](Frame& f) { f.channels[0].label = repeat("\xC3\xA9", 16); }, true},
        {"label of 33 bytes", [](Frame& f) { f.channels[1].label = repeat("\xE2\x82\xAC", 11); }, false},
        {"empty label", [](Frame& f) { f.channels[0].label.clear(); }, false},
        {"label with a tab", [](Frame& f) { f.channels[0].label = "L\tR"; }, false},
        {"label with U+200B", [](Frame& f) { f.channels[1].label = "L\xE2\x80\x8BR"; }, false},
        {"label with an emoji", [](Frame& f) { f.channels[1].label = "\xF0\x9F\x8E\xA7 L"; }, true},
        {"peak -0.5", [](Frame& f) { f.channels[0].peak = -0.5; }, false},
        {"tp -0.5", [](Frame& f) { f.channels[0].tp = -0.5; }, false},
        {"rms -0.5", [](Frame& f) { f.channels[1].rms = -0.5; }, false},
        {"peakMax -0.5", [](Frame& f) { f.channels[0].peakMax = -0.5; }, true},
        {"channel readings absent", [](Frame& f) { f.channels[0] = {"L", {}, {}, {}, {}, {}}; }, true},
        {"sampleRate 1000", [](Frame& f) { f.sampleRate = 1000.0; }, true},
        {"sampleRate 768000", [](Frame& f) { f.sampleRate = 768000.0; }, true},
        {"sampleRate 999.5", [](Frame& f) { f.sampleRate = 999.5; }, false},
        {"sampleRate 768000.5", [](Frame& f) { f.sampleRate = 768000.5; }, false},
        {"seconds 0", [](Frame& f) { f.seconds = 0.0; }, true},
        {"seconds negative", [](Frame& f) { f.seconds = -0.001; }, false},
        {"version 2", [](Frame& f) { f.version = 2; }, false},
        {"layoutVersion 0", [](Frame& f) { f.layoutVersion = 0; }, false},
        {"epoch 4", [](Frame& f) { f.epoch = "4"; }, false},
        {"epoch 03", [](Frame& f) { f.epoch = "03"; }, false},
        {"epoch 2^64 - 1", [](Frame& f) { f.epoch = "18446744073709551615"; }, true},
        {"sequence 0", [](Frame& f) { f.sequence = "0"; }, false},
        {"samples 0", [](Frame& f) { f.samples = "0"; }, true},
        {"samples -1", [](Frame& f) { f.samples = "-1"; }, false},
        {"samples 01", [](Frame& f) { f.samples = "01"; }, false},
        {"samples 2^63", [](Frame& f) { f.samples = "9223372036854775808"; }, false},
        {"since -1", [](Frame& f) { f.since = "-1"; }, false},
        {"captureEnd absent", [](Frame& f) { f.captureEnd.reset(); }, true},
        {"captureEnd empty", [](Frame& f) { f.captureEnd = ""; }, false},
        {"captureEnd -1", [](Frame& f) { f.captureEnd = "-1"; }, false},
        {"captureEnd below samples", [](Frame& f) { f.captureEnd = "1"; }, true},
        {"no transport", [](Frame& f) { f.transport.reset(); }, true},
        {"transport frames 0", [](Frame& f) { f.transport->frames = 0; }, false},
        {"transport hostSample 05", [](Frame& f) { f.transport->hostSample = "05"; }, false},
        {"transport reaching 2^63 - 1",
         [](Frame& f) { f.transport->hostSample = "9223372036854775806", f.transport->frames = 1; }, true},
        {"transport passing 2^63 - 1",
         [](Frame& f) { f.transport->hostSample = "9223372036854775807", f.transport->frames = 1; }, false},
        {"transport with base 25 and pulldown", [](Frame& f) { f.transport->frameRatePulldown = true; }, false},
    };
    for (const auto& c : cases) {
        Frame f = validFrame();
        c.change(f);
        EXPECT_EQ(f.valid(), c.accepted) << c.name;
        // encode() is also called on frames that valid() refuses, so the fault travels in the text
        // and the decoder has to find it by itself.
        const auto decoded = Frame::decode(f.encode());
        ASSERT_EQ(decoded.has_value(), c.accepted) << c.name << ": " << f.encode();
        if (decoded) {
            EXPECT_EQ(*decoded, f) << c.name;
        }
    }
}

// Edits of the JSON text for what a record cannot express: JSON types, missing keys, null.
TEST(OverlayFrameDecode, JsonShapeTable) {
    const std::string base = validFrame().encode();
    // The patterns must match the spelling of encode() exactly, without spaces and with 48000 for
    // 48000.0. When one is not found, the check fails and replace() throws std::out_of_range, so a
    // changed spelling cannot quietly leave a case testing the unedited text.
    auto replaced = [&](std::string_view from, std::string_view to) {
        std::string s = base;
        const auto at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return s.replace(at, from.size(), to);
    };
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
    };
    // Apart from the empty line, the edits keep the brackets and commas in order, so that a
    // refusal comes from the rule in question: a removed key takes one comma with it, and the old
    // transport or channels value moves under the unknown key x. Null counts as absent for
    // optional fields. frames needs an integer token within 32 bits, so 2147483647 passes while
    // 2147483648 and 1024.0 do not. A repeated key is refused even when both values are equal.
    const std::vector<Case> cases = {
        {"samples as the number 0", replaced(R"("samples":"480000")", R"("samples":0)"), false},
        {"epoch as the number 3", replaced(R"("epoch":"3")", R"("epoch":3)"), false},
        {"captureEnd null", replaced(R"("captureEnd":"479488")", R"("captureEnd":null)"), true},
        {"a reading null", replaced(R"("m":-23.5)", R"("m":null)"), true},
        {"transport null", replaced(R"("transport":{)", R"("transport":null,"x":{)"), true},
        {"transport without playing", replaced(R"("playing":true,)", ""), false},
        {"transport without hasSessionTimecode", replaced(R"(,"hasSessionTimecode":true)", ""), false},
        {"frames past 32 bits", replaced(R"("frames":1024)", R"("frames":2147483648)"), false},
        {"frames at 32 bits", replaced(R"("frames":1024)", R"("frames":2147483647)"), true},
        {"frames 1024.0", replaced(R"("frames":1024)", R"("frames":1024.0)"), false},
        {"running as 1", replaced(R"("running":true)", R"("running":1)"), false},
        {"channels as an object", replaced(R"("channels":[)", R"("channels":[[]],"x":[)"), false},
        {"a channel that is not an object", replaced(R"("channels":[)", R"("channels":[1,)"), false},
        {"unknown keys ignored", replaced(R"("version":1,)", R"("version":1,"extra":{"a":[1,2]},)"), true},
        {"repeated key", replaced(R"("version":1,)", R"("version":1,"version":1,)"), false},
        {"sampleRate as an integer token", replaced(R"("sampleRate":48000)", R"("sampleRate":48000)"), true},
        {"empty line", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(Frame::decode(c.text).has_value(), c.accepted) << c.name;
}

TEST(OverlayFrameDecode, LineLengthLimitCountsEveryByte) {
    const std::string base = validFrame().encode();
    const std::string prefix = R"({"pad":")";
    // Makes a line of exactly the asked length by putting an ignored pad key before the base
    // frame's own keys, so the two lines below differ in length alone. The base text must leave
    // room for the prefix, or the unsigned subtraction wraps.
    auto lineOf = [&](std::size_t bytes) {
        const std::size_t padding = bytes - base.size() - prefix.size() - 1; // "\"," added, base's "{" dropped
        return prefix + std::string(padding, 'x') + "\"," + base.substr(1);
    };
    ASSERT_EQ(lineOf(8192).size(), Frame::maximumBytes);
    EXPECT_TRUE(Frame::decode(lineOf(8192)));
    EXPECT_FALSE(Frame::decode(lineOf(8193)));
}

// The fixtures the decode tool is checked with, read the way the tool reads them.
TEST(OverlayFrameDecode, ToolFixturesDecodeAsNamed) {
    const std::string data = test::pathFromEnvironment("KIRVO_OVERLAY_TEST_DATA");
    auto line = [&data](const char* name) {
        std::ifstream in(data + "/" + name, std::ios::binary);
        std::string s{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // A single line feed at the end of the file is not part of the line and would otherwise
        // count in the size checked below.
        if (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    };
    const auto seventeen = Frame::decode(line("frame-17ch.json"));
    ASSERT_TRUE(seventeen);
    EXPECT_EQ(seventeen->channels.size(), 17u);
    EXPECT_FALSE(Frame::decode(line("frame-18ch.json")));
    EXPECT_FALSE(Frame::decode(line("frame-label-u200b.json")));
    const std::string tooLong = line("frame-8193-bytes.json");
    EXPECT_EQ(tooLong.size(), 8193u);
    EXPECT_FALSE(Frame::decode(tooLong));
}

TEST(OverlayFrameDecode, PublicationAccessorsGiveTheDecodedValues) {
    Frame f = validFrame();
    f.epoch = "18446744073709551615";
    // This is 2^53 + 1, which a double would round to 9007199254740992, so the exact result shows
    // that the digits did not pass through one. The epoch above is 2^64 - 1, the largest odd value
    // that 64 bits hold.
    f.sequence = "9007199254740993";
    const auto decoded = Frame::decode(f.encode());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->publicationEpoch(), 18446744073709551615ull);
    EXPECT_EQ(decoded->publicationSequence(), 9007199254740993ull);
    // Both accessors give 0 on a default frame. A sequence of 0 is refused in a line, so 0 cannot
    // be taken for a decoded one.
    Frame blank;
    EXPECT_EQ(blank.publicationEpoch(), 0u);
    EXPECT_EQ(blank.publicationSequence(), 0u);
}

TEST(OverlayFrameRules, FrameRateTable) {
    struct Case {
        std::int64_t base;
        bool pulldown, drop, timecode, valid;
    };
    // With timecode, the base must be a supported rate and the flags must suit it: 24 takes
    // pulldown but not drop, 30 and 60 take both together, 25 is refused with pulldown and 50 with
    // drop. Without timecode the rate is not matched, so 48 with drop and 0 with both flags pass,
    // but a negative base is still refused.
    const std::vector<Case> cases = {
        {25, true, false, true, false},   {24, true, false, true, true},  {24, false, true, true, false},
        {30, true, true, true, true},     {60, true, true, true, true},   {48, false, false, true, false},
        {50, false, false, true, true},   {50, false, true, true, false}, {25, false, false, true, true},
        {0, false, false, true, false},   {48, false, true, false, true}, {0, true, true, false, true},
        {-1, false, false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isValidFrameRate(c.base, c.pulldown, c.drop, c.timecode), c.valid)
            << c.base << " pulldown " << c.pulldown << " drop " << c.drop << " timecode " << c.timecode;
        Frame f = validFrame();
        f.transport = Frame::Transport{"0", 1, false, c.base, c.pulldown, c.drop, 0.0, c.timecode};
        EXPECT_EQ(Frame::decode(f.encode()).has_value(), c.valid) << c.base;
    }
}

// What the plug-in's writer checks before it sends a line: values a JSON line cannot carry.
TEST(OverlayFrameRules, WriterSideRulesRefuseNonFiniteValues) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Frame::Transport t{"0", 1, true, 30, false, false, 0.0, true};
    EXPECT_TRUE(t.valid());
    t.editOriginSeconds = inf;
    EXPECT_FALSE(t.valid());
    t.editOriginSeconds = nan;
    EXPECT_FALSE(t.valid());
    // The extra parentheses keep the macro from splitting the braced list into several arguments
    // at its commas.
    EXPECT_FALSE((Frame::Channel{"L", nan, {}, {}, {}, {}}.valid()));
    EXPECT_FALSE(isValidFrameSampleRate(nan));
    EXPECT_FALSE(isValidChannelLabel("\xC3"));
    // The smallest 64-bit start passes, since adding frames only moves the end towards zero. A
    // negative length is refused even though its end, -1, would fit.
    EXPECT_TRUE(isValidTransportSpan(std::numeric_limits<std::int64_t>::min(), 2147483647));
    EXPECT_FALSE(isValidTransportSpan(0, -1));
    Frame f = validFrame();
    f.seconds = inf;
    EXPECT_FALSE(f.valid());
}

// About one call in four returns an edge value, the others a number from -200 to 30. The edges
// strain the conversion to decimal text and back: both zeros, the smallest subnormal, the largest
// finite double and numbers of 17 digits. Infinity and NaN stay out because JSON cannot carry
// them.
double randomReading(std::mt19937_64& rng) {
    static const double kEdges[] = {
        0.0, -0.0, 1e-300, 5e-324, -144.5, 1.2345678901234567e21, -1.2345678901234568e20, 1.7976931348623157e308,
        0.1, 1e21};
    std::uniform_int_distribution<int> pick(0, 3);
    if (pick(rng) == 0) return kEdges[rng() % std::size(kEdges)];
    return std::uniform_real_distribution<double>(-200.0, 30.0)(rng);
}

std::optional<double> maybeReading(std::mt19937_64& rng, bool nonNegative) {
    if (rng() % 3 == 0) return std::nullopt;
    const double v = randomReading(rng);
    return nonNegative ? std::fabs(v) : v;
}

// Redraws the fields of a valid frame within their rules, as the round-trip test asserts valid()
// on each result. A rule added to the frame has to be kept here too.
Frame randomFrame(std::mt19937_64& rng) {
    static const char* kLabels[] = {"L",
                                    "R",
                                    "C",
                                    "LFE",
                                    "Ls \"q\"",
                                    "back\\slash",
                                    "\xC3\xA9t\xC3\xA9",
                                    "\xF0\x9F\x8E\xA7",
                                    "\xE4\xB8\xAD\xE5\xA4\xAE",
                                    "/\x7E<>&'"};
    Frame f = validFrame();
    // Setting the lowest bit makes the number odd, as an epoch must be, and so also rules out 0.
    f.epoch = std::to_string((rng() | 1));
    f.sequence = std::to_string(rng() % 1000000 + 1);
    // Dropping one bit keeps the value at or below 2^63 - 1; 2^63 is refused for samples.
    f.samples = std::to_string(rng() >> 1);
    f.since = std::to_string(rng() >> 2);
    f.captureEnd = rng() % 2 ? std::optional<std::string>(std::to_string(rng() >> 1)) : std::nullopt;
    f.layoutVersion = static_cast<std::int64_t>(rng() >> 1) + 1;
    f.sampleRate = std::uniform_real_distribution<double>(1000.0, 768000.0)(rng);
    f.seconds = std::fabs(randomReading(rng));
    f.running = rng() % 2;
    for (auto* reading : {&f.m, &f.s, &f.i, &f.mMax, &f.sMax, &f.lra, &f.tpMaxDb, &f.corr})
        *reading = maybeReading(rng, false);
    if (rng() % 4 == 0) {
        f.transport.reset();
    } else {
        // The remainder is at most 2147483646, so adding 1 gives 1 to 2147483647, which avoids
        // both the refused 0 and an overflow of 32 bits.
        const auto frames = static_cast<std::int32_t>(rng() % 2147483647 + 1);
        // Halving the signed draw keeps the start within 2^62 of zero, so adding the frames cannot
        // pass 2^63 - 1. The base stays at 30 because pulldown and drop are drawn freely, and 25,
        // for one, is refused with pulldown.
        f.transport = Frame::Transport{std::to_string(static_cast<std::int64_t>(rng()) / 2),
                                       frames,
                                       rng() % 2 == 0,
                                       30,
                                       rng() % 2 == 0,
                                       rng() % 2 == 0,
                                       randomReading(rng),
                                       true};
    }
    f.channels.resize(rng() % Frame::maximumChannels + 1);
    // The first three readings are drawn without a sign, because peak, tp and rms are refused
    // below zero. The last two may be negative.
    for (auto& c : f.channels)
        c = {kLabels[rng() % std::size(kLabels)],
             maybeReading(rng, true),
             maybeReading(rng, true),
             maybeReading(rng, true),
             maybeReading(rng, false),
             maybeReading(rng, false)};
    return f;
}

TEST(OverlayFrameRoundTrip, GeneratedFramesDecodeBackEqual) {
    std::mt19937_64 rng(39);
    for (int n = 0; n < 500; ++n) {
        const Frame f = randomFrame(rng);
        ASSERT_TRUE(f.valid()) << f.encode();
        const std::string text = f.encode();
        const auto decoded = Frame::decode(text);
        ASSERT_TRUE(decoded) << text;
        ASSERT_EQ(*decoded, f) << text;
        // Writing the decoded frame again must give the same bytes. Text tells apart what doubles
        // do not, since -0.0 == 0.0 holds.
        ASSERT_EQ(decoded->encode(), text);
    }
}

TEST(OverlayFrameRoundTrip, OptionalKeysAreWrittenOnlyWhenPresent) {
    Frame f = validFrame(1);
    f.captureEnd.reset();
    f.transport.reset();
    f.m.reset();
    f.i.reset();
    // An rms of 0.0 is present and is written as 0, while the four absent readings leave no key. A
    // writer that tested the value instead of its presence would drop the rms.
    f.channels[0] = {"L", {}, {}, 0.0, {}, {}};
    EXPECT_EQ(f.encode(), R"({"version":1,"epoch":"3","sequence":"42","samples":"480000","since":"0",)"
                          R"("layoutVersion":1,"sampleRate":48000,"seconds":10,"running":true,)"
                          R"("channels":[{"label":"L","rms":0}]})");
}

// Each thread parses with a parser of its own; decoders running side by side must not meet.
TEST(OverlayFrameThreaded, DecodersRunOnSeveralThreadsAtOnce) {
    std::vector<std::string> lines;
    std::vector<Frame> frames;
    std::mt19937_64 rng(7);
    for (int n = 0; n < 64; ++n) {
        frames.push_back(randomFrame(rng));
        lines.push_back(frames.back().encode());
    }
    // Each thread adds only to its own element, so no lock is needed, and the counts are read
    // after the joins.
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < mismatches.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round)
                for (std::size_t n = 0; n < lines.size(); ++n) {
                    const auto decoded = Frame::decode(lines[(n + t) % lines.size()]);
                    if (!decoded || !(*decoded == frames[(n + t) % lines.size()])) ++mismatches[t];
                }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(mismatches.size(), 0));
}

} // namespace
} // namespace kirvo::overlay
