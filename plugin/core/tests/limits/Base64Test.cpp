// The one base64 codec of the native core: strict decoding, the canonical test, and decoding
// straight into space the caller owns.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "limits/Base64.h"

namespace kirvo::limits {
namespace {

std::vector<std::uint8_t> bytesOf(std::string_view s) {
    return {s.begin(), s.end()};
}

TEST(Base64, StrictDecodingAndTheCanonicalTest) {
    struct Case {
        std::string text;
        std::optional<std::string> decoded;
        bool canonical;
    };
    const std::vector<Case> cases = {
        {"", "", true},
        {"Zg==", "f", true},
        {"Zm8=", "fo", true},
        {"Zm9v", "foo", true},
        {"Zm9vYmFy", "foobar", true},
        {"+/+/", "\xFB\xFF\xBF", true},
        {"Zh==", "f", false}, // non-zero spare bits pass, but not as canonical
        {"Zm9=", "fo", false},
        {"Zg", {}, false}, // padding is required
        {"Zg=", {}, false},
        {"Z===", {}, false},
        {"====", {}, false},
        {"Zg==Zg==", {}, false},
        {"Zm9v\n", {}, false},
        {" Zm9v", {}, false},
        {"Zm 9", {}, false},
        {"Zm-_", {}, false}, // the URL alphabet is not this one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\"");
        const auto decoded = base64Decode(c.text);
        ASSERT_EQ(decoded.has_value(), c.decoded.has_value());
        if (decoded) {
            EXPECT_EQ(*decoded, bytesOf(*c.decoded));
        }
        EXPECT_EQ(isCanonicalBase64(c.text), c.canonical);
    }
}

// Groups are decoded four characters at a time: a stray character is refused wherever it sits.
TEST(Base64, AStrayCharacterIsRefusedAtEveryPosition) {
    std::vector<std::uint8_t> bytes(23);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 53 + 7);
    const std::string text = base64Encode(bytes); // 32 characters, one pad
    ASSERT_EQ(base64Decode(text), bytes);
    for (const char stray : {'=', '*', '-', '\0', '\x80', '\xFF'}) {
        for (std::size_t at = 0; at + 1 < text.size(); ++at) {
            if (stray == '=' && at + 2 == text.size()) continue; // two pads: a valid shorter text
            std::string bad = text;
            bad[at] = stray;
            EXPECT_FALSE(base64Decode(bad)) << at << " " << int(stray);
            EXPECT_FALSE(isCanonicalBase64(bad)) << at << " " << int(stray);
        }
    }
}

TEST(Base64, EncodingIsCanonicalAndDecodesBack) {
    std::vector<std::uint8_t> bytes;
    for (int n = 0; n < 260; ++n) {
        const std::string text = base64Encode(bytes);
        ASSERT_TRUE(isCanonicalBase64(text)) << n;
        ASSERT_EQ(base64Decode(text), bytes) << n;
        bytes.push_back(static_cast<std::uint8_t>(n * 37 + 11));
    }
}

// Long texts are decoded 32 characters at a time where the processor allows: a character outside
// the alphabet is refused in every place of such a block, and at the seams between blocks.
TEST(Base64, EveryByteOutsideTheAlphabetIsRefusedInALongText) {
    std::vector<std::uint8_t> bytes(300);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 151 + 3);
    const std::string text = base64Encode(bytes); // 400 characters, no pad
    ASSERT_EQ(base64Decode(text), bytes);
    const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int value = 0; value < 256; ++value) {
        const char stray = static_cast<char>(value);
        if (alphabet.find(stray) != std::string_view::npos) continue;
        for (std::size_t at = 0; at < text.size(); ++at) {
            if (stray == '=' && at + 1 == text.size()) continue; // one pad: a valid shorter text
            std::string bad = text;
            bad[at] = stray;
            ASSERT_FALSE(base64Decode(bad)) << at << " " << value;
            ASSERT_FALSE(isCanonicalBase64(bad)) << at << " " << value;
        }
    }
}

// Decoding into the caller's space: exactly the decoded size, whatever the space held before, and
// not one byte written past it.
TEST(Base64, DecodesIntoExactlyTheGivenSpaceOverItsOldContent) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t n = 0; n < 320; ++n) {
        const std::string text = base64Encode(bytes);
        std::vector<std::uint8_t> space(n + 64, 0xAA);
        ASSERT_TRUE(base64DecodeTo(text, {space.data(), n})) << n;
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), space.begin())) << n;
        EXPECT_TRUE(std::all_of(space.begin() + static_cast<std::ptrdiff_t>(n), space.end(), [](std::uint8_t b) {
            return b == 0xAA;
        })) << n;
        EXPECT_FALSE(base64DecodeTo(text, {space.data(), n + 1})) << n;
        if (n > 0) {
            EXPECT_FALSE(base64DecodeTo(text, {space.data(), n - 1})) << n;
        }
        bytes.push_back(static_cast<std::uint8_t>(n * 29 + 5));
    }
}

TEST(Base64, SpareBitsAreRefusedOnlyWhereTheCanonicalFormIsAsked) {
    std::string out = "old content";
    EXPECT_TRUE(base64DecodeInto("Zh==", out));
    EXPECT_EQ(out, "f");
    EXPECT_FALSE(base64DecodeInto("Zh==", out, Base64SpareBits::zero));
    EXPECT_TRUE(base64DecodeInto("Zm9vYg==", out, Base64SpareBits::zero));
    EXPECT_EQ(out, "foob");
}

} // namespace
} // namespace kirvo::limits
