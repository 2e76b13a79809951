/*
 * Compares the number text of JsonWriter with printf and checks its nulls, string escaping and
 * keys against exact output. The writer appends to a string owned by the caller, so the tests read
 * or clear that string directly between calls. Separators are the caller's task and go in through
 * raw.
 */
#include "json/JsonWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "tests/json/StrictJson.h"

namespace kirvo {
namespace {

// The to_chars forms must be exactly what printf gives in the C locale.
TEST(JsonWriter, NumberFormsMatchPrintfInTheCLocale) {
    std::mt19937_64 rng(11);
    std::uniform_int_distribution<std::uint64_t> bits;
    std::uniform_real_distribution<double> decibels(-200.0, 30.0);
    // The longest text is "%.6f" of the largest double: a sign, 309 digits, a point and 6 decimals
    // make 317 characters plus the terminator.
    char expected[512];
    char got[JsonWriter::kMaxFixedChars];
    for (int n = 0; n < 20000; ++n) {
        // Even rounds draw meter-like levels, while odd rounds reinterpret random bits and so
        // reach every exponent, including NaN and infinity, which are skipped.
        double v = n % 2 == 0 ? decibels(rng) : std::bit_cast<double>(bits(rng));
        if (!JsonWriter::isFinite(v)) continue;
        // True for every fourth n, so half of the decibel values are rounded to three decimals and
        // have short texts.
        if (n % 2 == 0 && n % 4 == 0) v = std::round(v * 1000.0) / 1000.0;
        for (int digits : {8, 10, 17}) {
            std::snprintf(expected, sizeof expected, "%.*g", digits, v);
            // The format functions return a length, and the string is built from that length
            // instead of relying on a terminator.
            ASSERT_EQ(std::string(got, JsonWriter::formatGeneral(v, digits, got)), expected) << digits;
        }
        std::snprintf(expected, sizeof expected, "%.6f", v);
        ASSERT_EQ(std::string(got, JsonWriter::formatFixed(v, 6, got)), expected);
    }
}

TEST(JsonWriter, NonFiniteNumbersAreNullEverywhere) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Includes NaNs of either sign and a signaling one, since a sign must not turn into "-null".
    const double values[] = {nan, -nan, inf, -inf, std::numeric_limits<double>::signaling_NaN()};
    std::string out;
    JsonWriter w(out);
    for (const double v : values) {
        EXPECT_FALSE(JsonWriter::isFinite(v));
        out.clear();
        w.number(v, 10);
        w.raw(",").number(v).raw(",").fixed(v, 3);
        EXPECT_EQ(out, "null,null,null");
    }
    EXPECT_TRUE(JsonWriter::isFinite(std::numeric_limits<double>::max()));
    EXPECT_TRUE(JsonWriter::isFinite(-std::numeric_limits<double>::denorm_min()));
    out.clear();
    // The smallest 64-bit integer has no positive counterpart, so code that negates before
    // printing would overflow here.
    w.number(0.1).raw(",").number(1e300).raw(",").integer(std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(out, "0.1,1e+300,-9223372036854775808");
}

TEST(JsonWriter, StringsAreEscapedAndAlwaysValidUtf8) {
    struct Case {
        std::string in;
        const char* out;
    };
    // Each invalid stretch becomes U+FFFD. A sequence cut short counts as one error, so e2 82
    // gives one replacement, whereas in ed a0 80 no byte can continue a valid start and each gives
    // its own. Explicit lengths are needed where a NUL sits inside the text.
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
        {std::string("\b\f\n\r\t\x01\x1f", 7), "\"\\b\\f\\n\\r\\t\\u0001\\u001f\""},
        {std::string("nul\0x", 5), "\"nul\\u0000x\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5\""},
        {"bad\xff", "\"bad\\ufffd\""},
        {"\xc0\xaf", "\"\\ufffd\\ufffd\""},            // overlong '/'
        {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // a surrogate
        {"\xe2\x82", "\"\\ufffd\""},                    // cut short at the end
        {"\xe2\x82x", "\"\\ufffdx\""},
        {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // above U+10FFFF
    };
    for (const Case& c : cases) {
        std::string out;
        JsonWriter(out).string(c.in);
        EXPECT_EQ(out, c.out);
        EXPECT_TRUE(test::StrictJsonReader::parse(out).has_value()) << out;
    }
    std::string out;
    // key writes the quoted name and the colon, while the comma and the braces come from raw.
    JsonWriter(out).raw("{").key("k\"ey").boolean(true).raw(",").key("n").null().raw("}");
    EXPECT_EQ(out, "{\"k\\\"ey\":true,\"n\":null}");
}

}  // namespace
}  // namespace kirvo
