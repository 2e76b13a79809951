// Framing of the receive buffer, the upload headers and the shared text helpers: the limits and
// grammar that decide whether a connection survives.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "warden/ConnectionFramer.h"
#include "warden/UploadHeaders.h"
#include "warden/WireText.h"

namespace kirvo {
namespace {

using Kind = ConnectionFramer::Kind;

// The framer hands out lines until a counted block is announced, then takes exactly that many
// bytes whatever they contain, and goes back to lines. Empty lines are items of their own, and an
// unfinished line stays buffered until its newline arrives.
TEST(ConnectionFramer, LinesUploadsAndTheirLimits) {
    ConnectionFramer f;
    ASSERT_TRUE(f.append("A\tb\n\nC"));
    auto item = f.next();
    EXPECT_EQ(item.kind, Kind::Line);
    EXPECT_EQ(item.bytes, "A\tb");
    item = f.next();
    EXPECT_EQ(item.kind, Kind::Line);
    EXPECT_EQ(item.bytes, "");
    EXPECT_EQ(f.next().kind, Kind::NeedMore);
    ASSERT_TRUE(f.append("\nxyz12345"));
    EXPECT_EQ(f.next().bytes, "C");
    f.expectPacket(10);
    EXPECT_EQ(f.next().kind, Kind::NeedMore) << "upload bytes wait for the whole count";
    // Eight of the ten expected bytes are already buffered, so "67" completes the packet. The
    // newline after it belongs to no packet and therefore comes out as an empty line.
    ASSERT_TRUE(f.append("67\n9\nL\n"));
    item = f.next();
    EXPECT_EQ(item.kind, Kind::Packet);
    EXPECT_EQ(item.bytes, "xyz1234567");
    EXPECT_EQ(f.next().bytes, "");
    EXPECT_EQ(f.next().bytes, "9");
    EXPECT_EQ(f.next().bytes, "L");
}

// The limit counts a line without its newline: 1,024 bytes normally, 8,192 when the first word is
// FORMATGROUPSET. That word and its tab take 15 bytes, so 8,177 more still fit and 8,178 do not.
// The word must end in a tab: followed by a space, the line falls under the short limit. An
// overlong line is refused even before its newline arrives, and a carriage return makes a line
// invalid, also right before the newline.
TEST(ConnectionFramer, LineLimitsByFirstWord) {
    struct Case {
        std::string data;
        Kind kind;
    } cases[] = {
        {std::string(1024, 'a') + "\n", Kind::Line},
        {std::string(1025, 'a') + "\n", Kind::TooLong},
        {std::string(1025, 'a'), Kind::TooLong},
        {std::string(1024, 'a'), Kind::NeedMore},
        {"FORMATGROUPSET\t" + std::string(8192 - 15, 'a') + "\n", Kind::Line},
        {"FORMATGROUPSET\t" + std::string(8193 - 15, 'a') + "\n", Kind::TooLong},
        {"LANFORMATSET\t" + std::string(5000, 'a') + "\n", Kind::Line},
        {"FORMATGROUPSET " + std::string(5000, 'a') + "\n", Kind::TooLong},
        {"L\r\n", Kind::Invalid},
        {"L\rX\n", Kind::Invalid},
    };
    for (const auto& c : cases) {
        ConnectionFramer f;
        ASSERT_TRUE(f.append(c.data));
        EXPECT_EQ(f.next().kind, c.kind) << c.data.substr(0, 20) << " size " << c.data.size();
    }
}

// The buffer may hold the expected upload plus 1,024 bytes. The largest sizes the packet header
// accepts, 524,899 and 270,336, add up to 795,235, which gives a limit of 796,259.
TEST(ConnectionFramer, BufferCapsFollowTheExpectedUpload) {
    ConnectionFramer f;
    f.expectPacket(ConnectionFramer::maxPacketBytes + ConnectionFramer::maxClockRunBytes);
    EXPECT_TRUE(f.append(std::string(ConnectionFramer::bufferLimitBytes, 'x')));
    EXPECT_FALSE(f.append("x")) << "796,260 buffered bytes are too many";

    // An announced image raises the cap in the same way: 2,001,024 bytes are accepted and one more
    // is refused. The image is handed out even though 1,024 bytes follow it.
    ConnectionFramer image;
    image.expectImage(2'000'000);
    EXPECT_TRUE(image.append(std::string(2'000'000 + 1024, 'x')));
    EXPECT_EQ(image.next().kind, Kind::Image);
    ConnectionFramer over;
    over.expectImage(2'000'000);
    EXPECT_FALSE(over.append(std::string(2'000'000 + 1025, 'x')));
}

// An image's large storage goes out with the item, while bytes that arrived behind it stay
// readable in a small buffer.
TEST(ConnectionFramer, AnImageLeavesWithTheBuffersStorage) {
    constexpr std::size_t imageBytes = 3'000'000;
    ConnectionFramer f;
    ASSERT_TRUE(f.append("I\tsrc:a\t3000000\n"));
    // The line has to be taken before expectImage, which applies to the bytes that come next.
    ASSERT_EQ(f.next().kind, Kind::Line);
    f.expectImage(imageBytes);
    const std::size_t sized = f.reserved();
    EXPECT_GE(sized, imageBytes);
    const std::string chunk(8192, 'i');
    // 3,000,000 is not a multiple of 8,192: after 366 full chunks the last one is cut to 1,728
    // bytes, so no filler runs on into the following line.
    for (std::size_t sent = 0; sent < imageBytes; sent += chunk.size())
        ASSERT_TRUE(f.append(std::string_view(chunk).substr(0, std::min(chunk.size(), imageBytes - sent))));
    ASSERT_TRUE(f.append("L\n"));
    EXPECT_EQ(f.reserved(), sized) << "sized once: the buffer never grew while the image arrived";
    {
        // The item is confined to this block so that it is gone before the buffer's remaining
        // storage is measured.
        auto item = f.next();
        ASSERT_EQ(item.kind, Kind::Image);
        EXPECT_EQ(item.bytes.size(), imageBytes);
        EXPECT_EQ(item.bytes.find_first_not_of('i'), std::string::npos);
    }
    EXPECT_LT(f.reserved(), std::size_t{65536}) << "the image's storage is not kept for later lines";
    EXPECT_EQ(f.next().bytes, "L");
}

// The size has at most seven digits, leading zeros included, and lies between 1 and 524,899. Host
// bounds are given both or not at all, and each must fit a signed 64-bit number. A runs field of
// "-" is valid only when a timecode field follows. The clock byte count is a plain 0 or a multiple
// of 33, up to 270,336 = 8,192 × 33.
TEST(UploadHeaders, PacketHeaderGrammar) {
    struct Case {
        std::string line;
        bool ok;
    } cases[] = {
        {"B\t100\t-\t-", true},
        {"B\t524899\t-5\t+7", true},
        {"B\t0000100\t-\t-", true},
        {"B\t524900\t-\t-", false},
        {"B\t00000100\t-\t-", false},
        {"B\t0\t-\t-", false},
        {"B\t100\t-\t5", false},
        {"B\t100\t5\t-", false},
        {"B\t100\t9223372036854775808\t0", false},
        {"B\t100\t-\t-\tP100", true},
        {"B\t100\t-\t-\t-", false},
        {"B\t100\t-\t-\t", false},
        {"B\t100\t-\t-\t" + std::string(513, 'P'), false},
        {"B\t100\t-\t-\t-\t-", true},
        {"B\t100\t-\t-\t-\t30:1:1:12.5:-99", true},
        {"B\t100\t-\t-\t-\t-\t0", true},
        {"B\t100\t-\t-\t-\t-\t33", true},
        {"B\t100\t-\t-\t-\t-\t270336", true},
        {"B\t100\t-\t-\t-\t-\t270369", false},
        {"B\t100\t-\t-\t-\t-\t34", false},
        {"B\t100\t-\t-\t-\t-\t00", false},
    };
    for (const auto& c : cases) {
        PendingPCM p;
        EXPECT_EQ(parsePacketHeader(fields(c.line), p), c.ok) << c.line.substr(0, 60);
    }
    // A header with every field present: 66 clock bytes are two runs of 33, and the timecode's
    // host sample 1000 is split off from the stored text.
    PendingPCM p;
    ASSERT_TRUE(parsePacketHeader(fields("B\t100\t-5\t95\tS100\t25:0:0:-:1000\t66"), p));
    EXPECT_EQ(p.packetBytes, 100u);
    EXPECT_EQ(p.clockRunBytes, 66u);
    EXPECT_TRUE(p.hostKnown);
    EXPECT_EQ(p.hostStart, -5);
    EXPECT_EQ(p.runs, "S100");
    EXPECT_TRUE(p.timecodeGiven);
    EXPECT_EQ(p.timecode.text, "25:0:0:-");
    EXPECT_TRUE(p.timecode.hostKnown);
    EXPECT_EQ(p.timecode.hostSample, 1000);
}

// A field other than "-" has exactly five parts, of which the first four are stored as text and
// the fifth is the host sample. A base of 0 means no description: the text stays empty and a flag
// or an origin beside it is refused, yet a host sample is still kept, as "0:0:0:-:123" shows.
TEST(UploadHeaders, TimecodeFieldTable) {
    struct Case {
        std::string text;
        bool ok;
        std::string stored;
        std::uint32_t base;
        bool originKnown;
        bool hostKnown;
    } cases[] = {
        {"-", true, "", 0, false, false},
        {"25:0:0:-:-", true, "25:0:0:-", 25, false, false},
        {"30:1:1:3600.25:48000", true, "30:1:1:3600.25", 30, true, true},
        {"0:0:0:-:123", true, "", 0, false, true},
        {"255:0:0:1e3:-", true, "255:0:0:1e3", 255, true, false},
        {"0:1:0:-:-", false, "", 0, false, false},
        {"0:0:0:5:-", false, "", 0, false, false},
        {"256:0:0:-:-", false, "", 0, false, false},
        {"0025:0:0:-:-", false, "", 0, false, false},
        {"25:2:0:-:-", false, "", 0, false, false},
        {"25:0:0:-", false, "", 0, false, false},
        {"25:0:0:inf:-", false, "", 0, false, false},
        {"25:0:0:1.5x:-", false, "", 0, false, false},
        {"25:0:0:-:1:2", false, "", 0, false, false},
        {"25:0:0:" + std::string(90, '1') + ":-", false, "", 0, false, false},
        // The origin is a plain decimal number: no space, hexadecimal, infinity or NaN.
        {"25:0:0: 5:-", false, "", 0, false, false},
        {"25:0:0:0x1p3:-", false, "", 0, false, false},
        {"25:0:0:0x10:-", false, "", 0, false, false},
        {"25:0:0:nan:-", false, "", 0, false, false},
        {"25:0:0:1,5:-", false, "", 0, false, false},
        {"25:0:0:1e:-", false, "", 0, false, false},
        {"25:0:0:.:-", false, "", 0, false, false},
        {"25:0:0:5 :-", false, "", 0, false, false},
        {"25:0:0:1e400:-", false, "", 0, false, false},
        {"25:0:0:+5:-", true, "25:0:0:+5", 25, true, false},
        {"25:0:0:-0.5:-", true, "25:0:0:-0.5", 25, true, false},
        {"25:0:0:.5:-", true, "25:0:0:.5", 25, true, false},
        {"25:0:0:5.:-", true, "25:0:0:5.", 25, true, false},
        {"25:0:0:2.5E-1:-", true, "25:0:0:2.5E-1", 25, true, false},
    };
    for (const auto& c : cases) {
        SourceTimecode tc;
        ASSERT_EQ(timecodeField(c.text, tc), c.ok) << c.text;
        // What a refused field leaves in tc is not checked, so callers should not rely on it.
        if (!c.ok) continue;
        EXPECT_EQ(tc.text, c.stored) << c.text;
        EXPECT_EQ(tc.frameRateBase, c.base) << c.text;
        EXPECT_EQ(tc.originKnown, c.originKnown) << c.text;
        EXPECT_EQ(tc.hostKnown, c.hostKnown) << c.text;
    }
    // The table compares only the text and flags; these two check that the origin is also
    // converted to the right number.
    SourceTimecode tc;
    ASSERT_TRUE(timecodeField("25:0:0:2.5E-1:-", tc));
    EXPECT_EQ(tc.editOriginSeconds, 0.25);
    ASSERT_TRUE(timecodeField("25:0:0:-.5:-", tc));
    EXPECT_EQ(tc.editOriginSeconds, -0.5);
}

// Splitting keeps empty fields, so three tabs give four fields and an empty line gives one. The
// number parsers differ in what they admit: decimal refuses zero and signs, signedSample takes one
// leading sign, and unsignedOrdinal accepts zero but no minus.
TEST(WireText, FieldsAndNumbers) {
    EXPECT_EQ(fields(""), std::vector<std::string>{""});
    EXPECT_EQ(fields("a\t\tb\t"), (std::vector<std::string>{"a", "", "b", ""}));
    // Starting at 99 shows that decimal writes its output even when it returns false.
    std::uint32_t d = 99;
    EXPECT_FALSE(decimal("0", 10, d));
    EXPECT_EQ(d, 0u) << "zero is parsed but not accepted";
    EXPECT_TRUE(decimal("0000010", 10, d));
    EXPECT_FALSE(decimal("11", 10, d));
    // The value is below the maximum; it is refused for having eight digits, while the seven of
    // "0000010" pass.
    EXPECT_FALSE(decimal("12345678", 99999999, d));
    EXPECT_FALSE(decimal("+1", 10, d));
    std::int64_t s = 0;
    EXPECT_TRUE(signedSample("-9223372036854775808", s));
    EXPECT_EQ(s, INT64_MIN);
    EXPECT_TRUE(signedSample("+42", s));
    EXPECT_EQ(s, 42);
    EXPECT_FALSE(signedSample("9223372036854775808", s));
    EXPECT_FALSE(signedSample("", s));
    EXPECT_FALSE(signedSample("1 ", s));
    EXPECT_FALSE(signedSample("+-1", s));
    std::uint64_t u = 0;
    EXPECT_TRUE(unsignedOrdinal("18446744073709551615", u));
    EXPECT_EQ(u, UINT64_MAX);
    EXPECT_FALSE(unsignedOrdinal("18446744073709551616", u));
    EXPECT_FALSE(unsignedOrdinal("-1", u));
    EXPECT_TRUE(unsignedOrdinal("0", u));
}

TEST(WireText, JsonForms) {
    EXPECT_EQ(escaped("a\"b\\c\x01\x1f\xc3\xa9"), "\"a\\\"b\\\\c\\u0001\\u001f\xc3\xa9\"");
    EXPECT_EQ(exactNumber(0.1), "0.10000000000000001");
    EXPECT_EQ(exactNumber(-23), "-23");
    EXPECT_EQ(exactNumber(std::numeric_limits<double>::infinity()), "null");
    EXPECT_EQ(exactNumber(std::nan("")), "null");
    EXPECT_EQ(fixedSix(48000.0), "48000.000000");
    EXPECT_EQ(fixedSix(44100.123456789), "44100.123457");
    EXPECT_EQ(array({}), "[]");
    EXPECT_EQ(array({"L", "R"}), "[\"L\",\"R\"]");
}

// printf serves as the reference: fixedSix must match "%f" and exactNumber "%.17g", character for
// character. The values include a negative zero, numbers around half of the sixth decimal, and
// 1e17, from which "%.17g" switches to exponent form.
TEST(WireText, NumbersAreThoseOfTheCLibraryInTheCLocale) {
    const double values[] = {0.0,
                             -0.0,
                             1.0,
                             -23.0,
                             0.1,
                             1.0 / 3.0,
                             -70.000000000000014,
                             0.0000005,
                             0.0000004999999,
                             2.5e-7,
                             1e-300,
                             std::numeric_limits<double>::denorm_min(),
                             123456789012345678.0,
                             1e17,
                             1e21,
                             std::numeric_limits<double>::max(),
                             -std::numeric_limits<double>::max(),
                             48000.0,
                             44100.0000005,
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::nan("")};
    for (const double v : values) {
        // The longest result is the negated maximum double under "%f": a sign, 309 digits, a point
        // and six decimals, which fits with room to spare.
        char expected[400];
        std::snprintf(expected, sizeof expected, "%f", v);
        EXPECT_EQ(fixedSix(v), expected) << v;
        // Infinity and NaN are compared for fixedSix only, because exactNumber writes null where
        // printf writes a word.
        if (!std::isfinite(v)) continue;
        std::snprintf(expected, sizeof expected, "%.17g", v);
        EXPECT_EQ(exactNumber(v), expected) << v;
    }
}

} // namespace
} // namespace kirvo
