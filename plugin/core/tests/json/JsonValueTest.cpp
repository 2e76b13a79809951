/*
 * Checks that JsonValue parses and prints text without losing number forms or key order, refuses
 * malformed input, and that jsonSafe replaces non-finite numbers with null.
 */
#include "json/JsonValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kirvo {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(JsonValue, ParsedBodiesPrintBackWithTheirNumberForms) {
    const auto value = JsonValue::parse(R"({"b":[1,-2,18446744073709551615,0.1,1e21,"x\u0001"],"a":true,"c":null})");
    ASSERT_TRUE(value);
    // 18446744073709551615 is 2^64 - 1, which a double would round, so it has to be kept as an
    // integer.
    EXPECT_EQ(value->toJson(), R"({"b":[1,-2,18446744073709551615,0.1,1e+21,"x\u0001"],"a":true,"c":null})");
    // Passing true sorts the keys, while the default keeps the order of the input.
    EXPECT_EQ(value->toJson(true), R"({"a":true,"b":[1,-2,18446744073709551615,0.1,1e+21,"x\u0001"],"c":null})");
}

TEST(JsonValue, RefusesWhatIsNotJson) {
    // 1e400 exceeds the range of a double and 18446744073709551616 is 2^64, one past the largest
    // unsigned integer. Both are refused rather than rounded.
    for (const char* text : {"", "{", "{\"a\":1,}", "1e400", "18446744073709551616", "\"\xff\""})
        EXPECT_FALSE(JsonValue::parse(text)) << text;
    // Every bracket is closed, so only the depth, one beyond the limit, can cause the refusal.
    std::string deep(JsonValue::kMaxDepth + 1, '[');
    deep += std::string(JsonValue::kMaxDepth + 1, ']');
    EXPECT_FALSE(JsonValue::parse(deep));
}

TEST(JsonSafe, TurnsOnlyNonFiniteNumbersIntoNull) {
    const JsonValue value(JsonValue::Object{
        {"inf", kInf},
        {"nested", JsonValue::Array{std::nan(""), -kInf, 1.5, true, false, "NaN", nullptr, std::int64_t{7}}},
        {"obj", JsonValue::Object{{"x", -kInf}}}});
    EXPECT_EQ(jsonSafe(value).toJson(),
              R"({"inf":null,"nested":[null,null,1.5,true,false,"NaN",null,7],"obj":{"x":null}})");
    EXPECT_FALSE(jsonSafe(value).containsNonFinite());
    // jsonSafe works on a copy and leaves its input as it was.
    EXPECT_TRUE(value.containsNonFinite());
}

} // namespace
} // namespace kirvo
