/*
 * Checks the building blocks that decide whether text is taken as a number, as JSON or as a label.
 * Decimal texts are run through four functions that share one spelling but differ in range. The
 * JSON tests parse a text and then read a small record from it, so a refusal can come from either
 * step. The last test covers characters that must not appear in text, by whole strings and by
 * single code points.
 */
#include "model/json/JsonFieldReader.h"
#include "model/json/StrictJson.h"
#include "model/rules/DecimalText.h"
#include "wire-rules/ControlFormat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace kirvo::overlay {
namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

// One text with the expected result of each of the four functions; an empty optional means the
// text is refused. The ranges are 0 to 2^64 - 1, 0 to 2^63 - 1, the whole signed 64-bit range, and
// 1 to 2^53 - 1, so safe is the one that refuses 0.
struct GradeCase {
    std::string text;
    std::optional<std::uint64_t> canonical;
    std::optional<std::int64_t> nonNegative;
    std::optional<std::int64_t> signedValue;
    std::optional<std::uint64_t> safe;
};

TEST(OverlayRulesDecimal, EveryGradeTakesOnlyTheStandardFormWithinItsRange) {
    // Several texts sit right beside a limit. 9999999999999999999 fits in 64 bits unsigned but not
    // signed, and 99999999999999999999 has as many digits as 2^64 - 1, so a check of length alone
    // would miss it. The characters in "1:" and "/1" are the direct neighbours of 9 and 0 in ASCII
    // and catch a digit test that is off by one.
    const std::vector<GradeCase> cases = {
        {"0", 0, 0, 0, std::nullopt},
        {"1", 1, 1, 1, 1},
        {"-0", {}, {}, {}, {}},
        {"05", {}, {}, {}, {}},
        {"+5", {}, {}, {}, {}},
        {" 5", {}, {}, {}, {}},
        {"5 ", {}, {}, {}, {}},
        {"5.0", {}, {}, {}, {}},
        {"", {}, {}, {}, {}},
        {"-", {}, {}, {}, {}},
        {"-05", {}, {}, {}, {}},
        {"-1", {}, {}, -1, {}},
        {"18446744073709551615", kU64Max, {}, {}, {}},
        {"18446744073709551616", {}, {}, {}, {}},
        {"99999999999999999999", {}, {}, {}, {}},
        {"100000000000000000000", {}, {}, {}, {}},
        {"9999999999999999999", 9999999999999999999ull, {}, {}, {}},
        {"-18446744073709551616", {}, {}, {}, {}},
        {"1:", {}, {}, {}, {}},
        {"/1", {}, {}, {}, {}},
        {"9223372036854775807", 9223372036854775807ull, kI64Max, kI64Max, {}},
        {"9223372036854775808", 9223372036854775808ull, {}, {}, {}},
        {"-9223372036854775808", {}, {}, kI64Min, {}},
        {"-9223372036854775809", {}, {}, {}, {}},
        {"9007199254740991", 9007199254740991ull, 9007199254740991, 9007199254740991, 9007199254740991ull},
        {"9007199254740992", 9007199254740992ull, 9007199254740992, 9007199254740992, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\"");
        EXPECT_EQ(decimal(c.text), c.canonical);
        EXPECT_EQ(nonNegativeDecimal(c.text), c.nonNegative);
        EXPECT_EQ(signedDecimal(c.text), c.signedValue);
        EXPECT_EQ(safeDecimal(c.text), c.safe);
    }
}

TEST(OverlayRulesDecimal, RawBytesOutsideAsciiNeverPassAsDigits) {
    EXPECT_EQ(canonicalNumber("12"), 12u);
    EXPECT_EQ(canonicalNumber("1\xff"), std::nullopt);    // invalid UTF-8
    EXPECT_EQ(canonicalNumber("\xc3\xa9"), std::nullopt); // é
    EXPECT_EQ(canonicalNumber("\xd9\xa1"), std::nullopt); // ARABIC-INDIC DIGIT ONE
    // The explicit length keeps the zero byte in the string. Built from the literal alone, it
    // would end at "1" and be a valid number.
    EXPECT_EQ(canonicalNumber(std::string("1\0", 2)), std::nullopt);
}

TEST(OverlayRulesDecimal, EpochsAreOddSerialsNonZeroAndAccessorsNeverFail) {
    EXPECT_TRUE(isValidEpoch("3"));
    EXPECT_TRUE(isValidEpoch("18446744073709551615"));
    EXPECT_FALSE(isValidEpoch("4"));
    EXPECT_FALSE(isValidEpoch("03"));
    EXPECT_FALSE(isValidEpoch("0"));
    EXPECT_TRUE(isValidSerial("1"));
    EXPECT_FALSE(isValidSerial("0"));
    EXPECT_FALSE(isValidSerial("01"));
    EXPECT_TRUE(isSupportedVersion(1));
    EXPECT_FALSE(isSupportedVersion(2));
    EXPECT_FALSE(isSupportedVersion(0));
    EXPECT_EQ(publicationValue("18446744073709551615"), kU64Max);
    // Text that is not a number in range gives 0 instead of an error. Neither an epoch nor a
    // serial may be 0, so the result cannot be confused with a valid one.
    EXPECT_EQ(publicationValue(""), 0u);
    EXPECT_EQ(publicationValue("x7"), 0u);
    EXPECT_EQ(publicationValue("18446744073709551616"), 0u);
}

// A record with one field of each kind the reader offers.
struct Probe {
    std::int64_t n = 0;
    std::int32_t w = 0;
    double x = 0;
    std::string t;
    std::optional<double> o;
};

// The calls return nothing that is checked here. A field that fails is remembered by the reader,
// so the caller has to ask ok() once all the fields have been read.
template <class IO, class P>
void probeFields(IO& io, P& p) {
    io.integer("n", p.n);
    io.integer("w", p.w);
    io.number("x", p.x);
    io.text("t", p.t);
    io.optionalNumber("o", p.o);
}

// Refuses in two steps: parse() for the text as a whole, then ok() for the fields. p may be partly
// filled when a field fails, so it is returned only after that check.
std::optional<Probe> readProbe(std::string_view text) {
    const auto json = ParsedJson::parse(text);
    if (!json) return std::nullopt;
    JsonFieldReader reader(json->root());
    Probe p;
    probeFields(reader, p);
    if (!reader.ok()) return std::nullopt;
    return p;
}

// The object itself is the first level and the loops add depth - 1 arrays, so nested(32) holds 31
// of them. They sit under the unknown key d, which shows that the depth limit also covers values
// no field reads.
std::string nested(int depth) {
    std::string s = "{\"n\":1,\"w\":1,\"x\":1,\"t\":\"\",\"d\":";
    for (int k = 1; k < depth; ++k) s += "[";
    for (int k = 1; k < depth; ++k) s += "]";
    return s + "}";
}

TEST(OverlayRulesJson, StrictReadingTable) {
    const std::string ok = R"({"n":4800,"w":-7,"x":1.5,"t":"a"})";
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"plain", ok, true},
        {"repeated key", R"({"n":1,"n":1,"w":1,"x":1,"t":""})", false},
        {"repeated key spelt with an escape", R"({"n":1,"w":1,"x":1,"t":"","\u0074":""})", false},
        {"repeated key in a nested object", R"({"n":1,"w":1,"x":1,"t":"","u":{"k":1,"k":2}})", false},
        {"repeated key in an array's object", R"({"n":1,"w":1,"x":1,"t":"","u":[{"k":1},{"k":1,"k":1}]})", false},
        {"same key in sibling objects", R"({"n":1,"w":1,"x":1,"t":"","u":{"k":1},"v":{"k":1}})", true},
        {"byte-order mark", "\xEF\xBB\xBF" + ok, false},
        {"leading space", " " + ok, false},
        {"trailing space", ok + " ", false},
        {"trailing line feed", ok + "\n", false},
        {"second object", ok + "{}", false},
        {"top level array", "[" + ok + "]", false},
        {"integer field given 4800.0", R"({"n":4800.0,"w":1,"x":1,"t":""})", false},
        {"integer field given 48e2", R"({"n":48e2,"w":1,"x":1,"t":""})", false},
        {"integer field given -0", R"({"n":-0,"w":1,"x":1,"t":""})", true},
        {"32-bit field at its top", R"({"n":1,"w":2147483647,"x":1,"t":""})", true},
        {"32-bit field past its top", R"({"n":1,"w":2147483648,"x":1,"t":""})", false},
        {"64-bit field past its top", R"({"n":9223372036854775808,"w":1,"x":1,"t":""})", false},
        {"integer field given a 30-digit integer", R"({"n":123456789012345678901234567890,"w":1,"x":1,"t":""})", false},
        {"real field given a 30-digit integer", R"({"n":1,"w":1,"x":-123456789012345678901234567890,"t":""})", true},
        {"1e400", R"({"n":1,"w":1,"x":1e400,"t":""})", false},
        {"a 400-digit integer", R"({"n":1,"w":1,"x":)" + std::string(400, '9') + R"(,"t":""})", false},
        {"lone high surrogate", R"({"n":1,"w":1,"x":1,"t":"\ud800"})", false},
        {"lone low surrogate", R"({"n":1,"w":1,"x":1,"t":"\udc00x"})", false},
        {"surrogate pair", R"({"n":1,"w":1,"x":1,"t":"\ud83d\ude00"})", true},
        {"invalid UTF-8", "{\"n\":1,\"w\":1,\"x\":1,\"t\":\"\xC3\x28\"}", false},
        {"unknown key ignored", R"({"n":1,"w":1,"x":1,"t":"","zz":[{"q":null}]})", true},
        {"wrong type for a defined key", R"({"n":"1","w":1,"x":1,"t":""})", false},
        {"boolean for a number", R"({"n":1,"w":1,"x":true,"t":""})", false},
        {"missing required key", R"({"n":1,"w":1,"x":1})", false},
        {"null required key", R"({"n":1,"w":1,"x":1,"t":null})", false},
        {"null optional key", R"({"n":1,"w":1,"x":1,"t":"","o":null})", true},
        {"wrong type optional key", R"({"n":1,"w":1,"x":1,"t":"","o":"1"})", false},
        {"depth 32", nested(32), true},
        {"depth 33", nested(33), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readProbe(c.text).has_value(), c.accepted) << c.name;
    }
}

TEST(OverlayRulesJson, ValuesReadAsTheirTypes) {
    // The keys come in a different order from the calls in probeFields(), which shows that fields
    // are found by name.
    const auto a = readProbe(R"({"t":"a\"\u00e9","x":-123456789012345678901234567890,"w":-7,"n":4800,"o":2})");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->n, 4800);
    EXPECT_EQ(a->w, -7);
    EXPECT_EQ(a->x, -1.2345678901234568e29);
    EXPECT_EQ(a->t, "a\"\xC3\xA9");
    EXPECT_EQ(a->o, 2.0);
    const auto b = readProbe(R"({"n":1,"w":1,"x":5e-400,"t":"","o":null})");
    ASSERT_TRUE(b);
    // A number too small for a double is accepted and becomes 0, while one too large is refused.
    EXPECT_EQ(b->x, 0.0);
    EXPECT_EQ(b->o, std::nullopt);
}

TEST(OverlayRulesJson, DocumentOpenedWhileAnotherLivesOnTheSameThread) {
    const auto outer = ParsedJson::parse(R"({"inner":"{\"k\":7}"})");
    ASSERT_TRUE(outer);
    const auto innerText = outer->root().find("inner")->string();
    ASSERT_TRUE(innerText);
    {
        // The text parsed here is a string value of the outer document, which is still alive. A
        // parser kept per thread must therefore not reuse memory that the outer document still
        // reads from.
        const auto inner = ParsedJson::parse(*innerText);
        ASSERT_TRUE(inner);
        EXPECT_EQ(inner->root().find("k")->integer<int>(), 7);
    }
    // The outer document is untouched by the inner parse, and the thread's parser is free again.
    EXPECT_EQ(*outer->root().find("inner")->string(), R"({"k":7})");
    const auto later = ParsedJson::parse(R"({"k":8})");
    ASSERT_TRUE(later);
    EXPECT_EQ(later->root().find("k")->integer<int>(), 8);
}

TEST(OverlayRulesControlFormat, ControlAndFormatScalarsAreFound) {
    struct Case {
        const char* name;
        std::string text;
        bool clean;
    };
    // Text that is not valid UTF-8 is refused as well, including a surrogate written as three
    // bytes. U+0085 shows that characters are judged after decoding, as its two bytes C2 85 are
    // not control codes in ASCII. The string with U+0000 needs its length given, or it would end
    // after "a".
    const std::vector<Case> cases = {
        {"ASCII", "Left", true},
        {"e acute", "\xC3\xA9", true},
        {"4-byte emoji", "\xF0\x9F\x98\x80", true},
        {"U+0000", std::string("a\0b", 3), false},
        {"U+0009 tab", "a\tb", false},
        {"U+007F", "\x7F", false},
        {"U+0085 next line", "\xC2\x85", false},
        {"U+00AD soft hyphen", "\xC2\xAD", false},
        {"U+200B zero width space", "L\xE2\x80\x8BR", false},
        {"U+FEFF", "\xEF\xBB\xBF", false},
        {"U+E0001 language tag", "\xF3\xA0\x80\x81", false},
        {"U+00A0 no-break space", "\xC2\xA0", true},
        {"invalid UTF-8", "\xC3", false},
        {"encoded surrogate", "\xED\xA0\x80", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isFreeOfControlAndFormat(c.text), c.clean) << c.name;
    // These probe the edges of the ranges: 0x009F is the last control code of its block and 0x00A0
    // the first character after it. The highest code point, 0x10FFFF, is not refused.
    EXPECT_TRUE(isControlOrFormat(0x0000));
    EXPECT_TRUE(isControlOrFormat(0x009F));
    EXPECT_FALSE(isControlOrFormat(0x00A0));
    EXPECT_TRUE(isControlOrFormat(0xE007F));
    EXPECT_FALSE(isControlOrFormat(0x10FFFF));
}

} // namespace
} // namespace kirvo::overlay
