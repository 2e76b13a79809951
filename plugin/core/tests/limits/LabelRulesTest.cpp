// The one UTF-8 validator and the one label-list rule of the native core.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "limits/Labels.h"
#include "limits/Utf8.h"

namespace kirvo::limits {
namespace {

// The bad cases sit at the edges of the allowed byte ranges. After E0, for example, the second
// byte must be at least A0, so A0 passes and 9F is refused.
TEST(Utf8, AcceptsWellFormedAndRefusesEveryIllFormedKind) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"empty", "", true},
        {"ascii with NUL", std::string("a\0b", 3), true},
        {"two bytes", "\xC3\xA9", true},
        {"three bytes", "\xE2\x82\xAC", true},
        {"four bytes, highest", "\xF4\x8F\xBF\xBF", true},
        {"lowest three-byte after E0", "\xE0\xA0\x80", true},
        {"overlong two-byte lead C0", "\xC0\x80", false},
        {"lead C1", "\xC1\xBF", false},
        {"lead F5", "\xF5\x80\x80\x80", false},
        {"lone continuation", "\x80", false},
        {"overlong after E0", "\xE0\x9F\xBF", false},
        {"surrogate after ED", "\xED\xA0\x80", false},
        {"overlong after F0", "\xF0\x8F\xBF\xBF", false},
        {"above U+10FFFF after F4", "\xF4\x90\x80\x80", false},
        {"truncated sequence", "\xE2\x82", false},
        {"bad second continuation", "\xE2\x82\x41", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isWellFormedUtf8(c.text), c.ok) << c.name;
}

// On failure the length is 0 and bad tells how many bytes belong to the broken start.
TEST(Utf8, SequenceLengthReportsTheBrokenPrefix) {
    std::size_t bad = 0;
    const auto* euro = reinterpret_cast<const unsigned char*>("\xE2\x82\xAC");
    EXPECT_EQ(utf8SequenceLength(euro, 3, &bad), 3u);
    EXPECT_EQ(utf8SequenceLength(euro, 2, &bad), 0u); // cut short
    EXPECT_EQ(bad, 2u);
    // Z is no hex digit, so the escape ends at 82 and Z is a byte of its own. It is not counted in
    // bad, since it may begin the next character.
    const auto* brokenThird = reinterpret_cast<const unsigned char*>("\xE2\x82Z");
    EXPECT_EQ(utf8SequenceLength(brokenThird, 3, &bad), 0u);
    EXPECT_EQ(bad, 2u);
    const auto* lead = reinterpret_cast<const unsigned char*>("\xFF");
    EXPECT_EQ(utf8SequenceLength(lead, 1, &bad), 0u);
    // A byte that can start nothing still counts as 1, so a caller that skips bad bytes moves
    // forward.
    EXPECT_EQ(bad, 1u);
}

TEST(LabelList, ReportsTheFirstFaultInLabelOrder) {
    using V = std::vector<std::string>;
    // Exactly at the limit, which is allowed; one more byte in a case below is too long.
    const std::string longest(kMaxLabelBytes, 'x');
    struct Case {
        const char* name;
        V labels;
        LabelRules rules;
        LabelFault fault;
    };
    const std::vector<Case> cases = {
        {"plain list", {"L", "R", longest}, {}, LabelFault::None},
        {"empty label", {"L", ""}, {}, LabelFault::Empty},
        {"33 bytes", {longest + "x"}, {}, LabelFault::TooLong},
        {"byte C0", {"L", "\xC0"}, {}, LabelFault::NotUtf8},
        {"byte C0 taken as bytes", {"L", "\xC0"}, {.utf8 = false}, LabelFault::None},
        {"comma allowed by default", {"a,b"}, {}, LabelFault::None},
        {"comma in plain text", {"a,b"}, {.utf8 = true, .plainText = true}, LabelFault::Character},
        {"DEL in plain text", {"a\x7F"}, {.utf8 = true, .plainText = true}, LabelFault::Character},
        {"repeat", {"L", "R", "L"}, {}, LabelFault::Duplicate},
        {"earlier fault wins", {"L", "L", ""}, {}, LabelFault::Duplicate},
        {"case differs", {"L", "l"}, {}, LabelFault::None},
    };
    // Labels are judged one after another: in L, L, empty the repeat at the second label is
    // reported before the empty third is reached.
    for (const auto& c : cases) EXPECT_EQ(labelListFault(c.labels, c.rules), c.fault) << c.name;

    // The rule also takes a list of string views, and applies the default rules when none are
    // given.
    const std::vector<std::string_view> views = {"C", "LFE", "C"};
    EXPECT_EQ(labelListFault(views), LabelFault::Duplicate);
}

TEST(CoreLimits, SupportedRatesAreInclusiveAndFinite) {
    // Both ends of the range, 8000 and 192000, are accepted, and a rate need not be a whole
    // number.
    for (const double hz : {8000.0, 44100.5, 192000.0}) EXPECT_TRUE(isSupportedSampleRate(hz)) << hz;
    // NaN is refused as well, although it compares as neither below nor above a limit.
    for (const double hz : {7999.0, 192000.5, 0.0, -48000.0, std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()})
        EXPECT_FALSE(isSupportedSampleRate(hz)) << hz;
}

} // namespace
} // namespace kirvo::limits
