/*
 * Pins the byte layer under the stored images: the CRC, the 24-byte frame header with the order of
 * its checks, and the Writer and Reader primitives. frameImage puts a header in front of a
 * payload, and checkFrame is then run on the result or on altered copies of it. Writer and Reader
 * are tested as a pair and at their limits, where a failure must be recorded and leave the
 * caller's data in a known state.
 */
#include "codec/Framing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace kirvo::codec {
namespace {

// Versions 1 to 14 are accepted, and 0x30000000 bounds the whole image, header included.
const FrameFormat kSegment{{'K', 'M', 'P', 'R', 'G', '0', '0', '1'}, 1, 14, 0x30000000ull};

// Uses EXPECT because gtest's ASSERT macros return without a value and so cannot stand in a
// function that returns a vector.
std::vector<std::uint8_t> imageWith(const std::vector<std::uint8_t>& payload, std::uint32_t version = 3) {
    std::vector<std::uint8_t> out;
    EXPECT_TRUE(frameImage(kSegment, version, payload, out));
    return out;
}

TEST(Crc32, MatchesTheStandardCheckValue) {
    const char* digits = "123456789";
    EXPECT_EQ(crc32(reinterpret_cast<const std::uint8_t*>(digits), 9), 0xCBF43926u);
    EXPECT_EQ(crc32(nullptr, 0), 0u);
}

TEST(Crc32, AgreesWithTheBitwiseDefinitionAtEveryLengthAndAlignment) {
    // A plain bit-by-bit CRC with the reflected polynomial, kept free of tables so that it is an
    // independent reference for crc32.
    const auto bitwise = [](const std::uint8_t* d, std::size_t n) {
        std::uint32_t c = 0xFFFFFFFFu;
        for (std::size_t i = 0; i < n; ++i) {
            c ^= d[i];
            for (int k = 0; k < 8; ++k) c = (c & 1u) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        }
        return n == 0 ? 0u : c ^ 0xFFFFFFFFu;
    };
    std::vector<std::uint8_t> bytes(300);
    std::uint32_t x = 12345;
    // A fixed seed gives the same bytes on each run. The shift skips the low bits, which repeat
    // quickly in such a generator.
    for (auto& b : bytes) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 16);
    // Lengths step by 7, so at offset 0 they run 0, 7, 14 up to 294 and leave every remainder
    // modulo 8.
    for (std::size_t offset = 0; offset < 8; ++offset)
        for (std::size_t n = 0; n + offset <= bytes.size(); n += 7)
            ASSERT_EQ(crc32(bytes.data() + offset, n), bitwise(bytes.data() + offset, n)) << offset << " " << n;
}

TEST(Framing, HeaderOnlyImageWithZeroLengthAndCrcPasses) {
    // The length field counts payload bytes, not the header, and the CRC of nothing is 0, so zeros
    // are the right values for both.
    std::vector<std::uint8_t> image(24, 0);
    std::memcpy(image.data(), "KMPRG001", 8);
    image[8] = 1;  // version 1
    FramedPayload framed;
    ASSERT_EQ(checkFrame(image.data(), image.size(), kSegment, framed), FrameCheck::ok);
    EXPECT_EQ(framed.version, 1u);
    EXPECT_EQ(framed.payloadLength, 0u);
}

TEST(Framing, ChecksRunInOrder) {
    const auto good = imageWith({1, 2, 3, 4});
    struct Case {
        const char* name;
        std::vector<std::uint8_t> image;
        std::size_t claimedLength;  // 0: the image's own length
        FrameCheck expected;
    };
    auto mutate = [&](auto fn) {
        auto copy = good;
        fn(copy);
        return copy;
    };
    // The image is 28 bytes: 24 of header, then the payload, so v[26] is the third payload byte.
    // The first two cases break two rules at once, and the expected code shows which check runs
    // first.
    const std::vector<Case> cases = {
        {"23 bytes is short, not a length mismatch", std::vector<std::uint8_t>(good.begin(), good.begin() + 23), 0,
         FrameCheck::nullOrShort},
        {"too large wins over a bad magic", mutate([](auto& v) { v[0] = 'X'; }), 0x30000001u, FrameCheck::tooLarge},
        {"bad magic", mutate([](auto& v) { v[7] = '2'; }), 0, FrameCheck::badMagic},
        {"version 0", mutate([](auto& v) { v[8] = 0; }), 0, FrameCheck::badVersion},
        {"version 15", mutate([](auto& v) { v[8] = 15; }), 0, FrameCheck::badVersion},
        {"length field bit flipped", mutate([](auto& v) { v[12] ^= 0x01; }), 0, FrameCheck::lengthMismatch},
        {"one trailing byte", mutate([](auto& v) { v.push_back(0); }), 0, FrameCheck::lengthMismatch},
        {"payload bit flipped", mutate([](auto& v) { v[26] ^= 0x80; }), 0, FrameCheck::crcMismatch},
        {"intact", good, 0, FrameCheck::ok},
    };
    for (const auto& c : cases) {
        FramedPayload framed;
        // The size check must come before any byte past the header is looked at, so a claimed length
        // beyond the buffer is safe here.
        const std::size_t length = c.claimedLength ? c.claimedLength : c.image.size();
        EXPECT_EQ(checkFrame(c.image.data(), length, kSegment, framed), c.expected) << c.name;
    }
    FramedPayload framed;
    EXPECT_EQ(checkFrame(nullptr, 100, kSegment, framed), FrameCheck::nullOrShort);
}

TEST(Framing, RoundTripsPrimitivesLittleEndian) {
    Writer w(1024);
    w.put(true);
    w.put(std::uint32_t{0x01020304});
    w.put(std::int64_t{-2});
    w.putF32(1.5f);
    w.putF64(-0.25);
    w.putString("L,R");
    // One bool byte, then the low byte of 0x01020304 first. No tags separate the values, so reads
    // must follow the order of the writes.
    const std::vector<std::uint8_t> head(w.bytes().begin(), w.bytes().begin() + 5);
    EXPECT_EQ(head, (std::vector<std::uint8_t>{1, 4, 3, 2, 1}));

    Reader r(w.bytes().data(), w.size());
    bool b = false;
    std::uint32_t u = 0;
    std::int64_t i = 0;
    float f = 0;
    double d = 0;
    std::string s;
    r.get(b);
    r.get(u);
    r.get(i);
    r.readFloat(f);
    r.get(d);
    r.str(s, 32);
    EXPECT_TRUE(r.finished());
    EXPECT_EQ(u, 0x01020304u);
    EXPECT_EQ(i, -2);
    EXPECT_EQ(f, 1.5f);
    EXPECT_EQ(d, -0.25);
    EXPECT_EQ(s, "L,R");
}

TEST(Framing, ReaderFailuresAreStickyAndBounded) {
    const std::uint8_t boolTwo[] = {2};
    Reader a(boolTwo, 1);
    bool b = false;
    a.get(b);
    EXPECT_FALSE(a.ok()) << "a bool byte of 2 fails even as the last byte";

    Writer w(64);
    w.putString("abcd");
    Reader c(w.bytes().data(), w.size());
    std::string s = "keep";
    c.str(s, 3);
    EXPECT_FALSE(c.ok()) << "a count above the maximum fails even when the bytes follow";
    EXPECT_EQ(s, "keep");

    const std::uint8_t three[] = {1, 2, 3};
    Reader d(three, 3);
    std::int32_t i = 7;
    double x = 9;
    // Four bytes are wanted and three remain, so this read fails.
    d.get(i);
    d.get(x);
    EXPECT_FALSE(d.ok());
    EXPECT_EQ(i, 7) << "an integer target is left as it was";
    EXPECT_EQ(x, 0.0) << "a float target is zeroed";

    Reader e(three, 3);
    // Three items of one byte fill the three bytes exactly; two items of two bytes need four.
    EXPECT_TRUE(e.fits(3, 1));
    EXPECT_FALSE(e.fits(2, 2)) << "the count guard compares with what remains";
    EXPECT_FALSE(e.ok());
}

TEST(Framing, WriterOverflowIsStickyAndLeavesTheOutputUntouched) {
    Writer w(6);
    w.put(std::uint32_t{1});
    w.raw("abc", 3);  // does not fit in one piece: nothing appended
    EXPECT_TRUE(w.overflow());
    EXPECT_EQ(w.size(), 4u);
    // Writing goes on after an overflow, so a full buffer does not prove a complete one; callers
    // have to ask overflow().
    w.put(std::uint32_t{2});  // two bytes land, two are dropped
    EXPECT_EQ(w.size(), 6u);

    const FrameFormat tiny{{'K', 'M', 'P', 'R', 'G', '0', '0', '1'}, 1, 14, 30};
    std::vector<std::uint8_t> out = {9, 9};
    // 24 header bytes plus 7 make 31, one over the limit of 30; with 6 the image just fits.
    EXPECT_FALSE(frameImage(tiny, 1, std::vector<std::uint8_t>(7, 0), out));
    EXPECT_EQ(out, (std::vector<std::uint8_t>{9, 9}));
    EXPECT_TRUE(frameImage(tiny, 1, std::vector<std::uint8_t>(6, 0), out));
    EXPECT_EQ(out.size(), 30u);
}

}  // namespace
}  // namespace kirvo::codec
