/*
 * Checks the rules that channel labels and measurement channel counts must meet, including the
 * exact text of each problem. Label rules look at the labels themselves, CSV rules look at what
 * survives joining with commas and splitting again, and a combined check runs the first before the
 * second. No problem is expressed as an empty optional. Many cases break two rules at once, so the
 * tables also fix which problem is reported.
 */
#include "input/NativeInput.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using kirvo::NativeInput;
using Labels = std::vector<std::string>;

// Shared by the three label tests; an absent problem means the labels are accepted.
struct Case {
    const char* what;
    Labels labels;
    std::optional<std::string> problem;
};

std::string repeat(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

// Makes byte length differ from character count: 16 of these are exactly 32 bytes and pass, while
// 17 are 34 bytes and fail.
const std::string kEAcute = "\xC3\xA9"; // two bytes

// Within a label the order is empty, UTF-8, length, comma, control character. Forty stray bytes
// are therefore reported as invalid UTF-8 rather than too long, and 17 copies of "a," as too long
// rather than for the comma. Duplicates are looked for only once every label has passed, so "L",
// "L", "a,b" reports the comma. The control rule prints the code point in unpadded hex, as in U+9
// for a tab.
TEST(ChannelLabels, LabelRulesGiveTheFirstViolationInListOrder) {
    // The explicit length keeps the bytes from the NUL onwards, which a plain C string conversion
    // would cut off.
    const std::string nul("a\0b", 3);
    const Case cases[] = {
        {"empty list", {}, std::nullopt},
        {"plain labels", {"L", "R", "C", "LFE"}, std::nullopt},
        {"empty label", {""}, "empty label"},
        {"empty label after a good one", {"L", ""}, "empty label"},
        {"empty label before a bad one", {"", "\xFF"}, "empty label"},
        {"stray byte", {"L\xFF"}, "label is not valid UTF-8"},
        {"overlong NUL", {"\xC0\x80"}, "label is not valid UTF-8"},
        {"surrogate", {"\xED\xA0\x80"}, "label is not valid UTF-8"},
        {"truncated sequence", {"ab\xE2\x82"}, "label is not valid UTF-8"},
        {"invalid before too long", {repeat("\xFF", 40)}, "label is not valid UTF-8"},
        {"32 bytes", {repeat("a", 32)}, std::nullopt},
        {"33 bytes", {repeat("a", 33)}, "label longer than 32 bytes: " + repeat("a", 33)},
        {"16 two-byte characters", {repeat(kEAcute, 16)}, std::nullopt},
        {"17 two-byte characters", {repeat(kEAcute, 17)}, "label longer than 32 bytes: " + repeat(kEAcute, 17)},
        {"too long before comma", {repeat("a,", 17)}, "label longer than 32 bytes: " + repeat("a,", 17)},
        {"comma", {"a,b"}, "label contains a comma: a,b"},
        {"comma before control", {"a,\tb"}, "label contains a comma: a,\tb"},
        {"tab", {"a\tb"}, "label contains a control character (U+9): a\tb"},
        {"unit separator", {"\x1F"}, "label contains a control character (U+1F): \x1F"},
        {"DEL", {"a\x7F"}, "label contains a control character (U+7F): a\x7F"},
        {"NUL", {nul}, "label contains a control character (U+0): " + nul},
        {"C1 control passes", {"\xC2\x85"}, std::nullopt},
        {"space passes", {"Left surround"}, std::nullopt},
        {"equal labels", {"L", "R", "L"}, "duplicate label"},
        {"labels differing in case", {"L", "l"}, std::nullopt},
        {"label rules before duplicates", {"L", "L", "a,b"}, "label contains a comma: a,b"},
    };
    for (const Case& c : cases) EXPECT_EQ(NativeInput::labelProblem(c.labels), c.problem) << c.what;
}

// These rules are called directly, so they meet labels that the label rules would reject. The
// message shows the fields after splitting, separated by bars: "a," and "b" join to "a,,b" and
// come back as a||b. A trailing separator is reported ahead of the failed round trip, and a failed
// round trip ahead of a collision, as "a,b" with "a" shows.
TEST(ChannelLabels, CsvRulesCheckTheCommaJoinedRoundTrip) {
    const Case cases[] = {
        {"empty list", {}, "CSV does not round-trip: "},
        {"plain labels", {"L", "R"}, std::nullopt},
        {"one empty label", {""}, std::nullopt},
        {"NUL byte", {"L", std::string("a\0b", 3)}, "CSV contains a NUL byte"},
        {"last label empty", {"L", ""}, "CSV has a trailing separator"},
        {"label with a trailing comma", {"L", "R,"}, "CSV has a trailing separator"},
        {"comma inside", {"a,b"}, "CSV does not round-trip: a|b"},
        {"comma making an empty field", {"a,", "b"}, "CSV does not round-trip: a||b"},
        {"comma making a repeat", {"a,b", "a"}, "CSV does not round-trip: a|b|a"},
        {"equal labels", {"L", "L"}, "labels collide after the CSV round-trip"},
    };
    for (const Case& c : cases) EXPECT_EQ(NativeInput::csvProblem(c.labels), c.problem) << c.what;
}

// Both rule sets reject "a,b" and the repeated "L", but with different texts, so the message
// reveals which one answered. The empty list passes the label rules and is stopped only by the CSV
// rules.
TEST(ChannelLabels, LabelOrCsvAsksTheCsvRulesOnlyWhenTheLabelsPass) {
    const Case cases[] = {
        {"label rule first", {"a,b"}, "label contains a comma: a,b"},
        {"duplicate from the label rules", {"L", "L"}, "duplicate label"},
        {"empty list fails the CSV rules", {}, "CSV does not round-trip: "},
        {"good labels", {"L", "R"}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(NativeInput::labelOrCsvProblem(c.labels), c.problem) << c.what;
}

// The accepted range is 0 to 32, and no more than the source captures. 33 of 64 fits the source
// but breaks the fixed maximum, while 3 of 2 is below the maximum but exceeds the source. Zero is
// accepted even when the source captures nothing.
TEST(ChannelLabels, MeasurementCountMustFitTheCapture) {
    struct Fit {
        std::int64_t measurement;
        std::int64_t capture;
        std::optional<std::string> problem;
    };
    // The smallest 64-bit value has no positive counterpart in its type, so it must be rejected
    // and printed without being negated.
    const Fit cases[] = {
        {0, 0, std::nullopt},
        {0, 8, std::nullopt},
        {2, 2, std::nullopt},
        {32, 64, std::nullopt},
        {-1, 2, "measurement channel count must be >= 0, got -1"},
        {std::numeric_limits<std::int64_t>::min(), 2,
         "measurement channel count must be >= 0, got -9223372036854775808"},
        {33, 64, "measurement channel count 33 exceeds the 32-channel maximum"},
        {3, 2, "requested 3 measurement channels but the source captures 2"},
        {1, 0, "requested 1 measurement channels but the source captures 0"},
    };
    for (const Fit& c : cases)
        EXPECT_EQ(NativeInput::measurementProblem(c.measurement, c.capture), c.problem)
            << c.measurement << " of " << c.capture;
}

} // namespace
