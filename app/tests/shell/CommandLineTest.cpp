/*
 * Checks how command line arguments become a launch config, an early exit line or a list of paths
 * to open. Table rows go through parseCommandLine and then split: a row with an exit line compares
 * that line and stops, while the others compare the mode, the seconds and the deadline that
 * selfTestDeadline works out from the config. The separate tests after the table cover the timeout
 * line, the presentation option, open paths and the room host option.
 */
#include "shell/CommandLine.h"
#include "shell/LineWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kirvo {
namespace {

// In rows that have an exit line, mode, seconds and deadlineMs are not compared, because the test
// returns before reaching them.
struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string mode;     ///< "live:<file>", "offline:<file>", "tf", "analysis", "capture", "script", or ""
    double seconds;       ///< the seconds the mode runs with
    // The run time in milliseconds plus an allowance that depends on the mode: 45000 for live,
    // offline and tf, 30000 for analysis, capture and script. So offline with 2.5 seconds gives
    // 2500 + 45000 = 47500, and analysis with 10 gives 10000 + 30000 = 40000.
    long long deadlineMs; ///< -1: none
    std::string exitLine; ///< expected KIRVO-SELFTEST line without the line feed, or ""
};

// Folds the separate optional members of the config into one text a row can state. The file modes
// share selfTest and are looked at first; a "?" in the result would mean a file mode was set
// without its file.
std::string modeOf(const LaunchConfig& c) {
    if (c.selfTest) {
        switch (c.selfTest->mode) {
        case FileSelfTest::Mode::live:
            return "live:" + c.selfTest->file.value_or("?");
        case FileSelfTest::Mode::offline:
            return "offline:" + c.selfTest->file.value_or("?");
        case FileSelfTest::Mode::tf:
            return "tf";
        }
    }
    if (c.analysisSelfTest) return "analysis";
    if (c.captureSelectionSelfTest) return "capture";
    if (c.scriptSelfTest) return "script";
    return "";
}

// Also the expected answer when --selftest-script is one of the clashing flags. Live, offline and
// tf form one group and don't clash with each other: live is taken before offline, as the rows
// show.
const std::string kConflict =
    R"(KIRVO-SELFTEST {"error":"conflicting selftest flags: pick one of --selftest / --selftest-offline / --selftest-tf / --selftest-analysis / --selftest-capture-selection","type":"selftest"})";
// Expected when --selftest-script has no output directory, which includes --selftest-out standing
// last with no value after it.
const std::string kUsage =
    R"(KIRVO-SELFTEST {"error":"usage: --selftest-script <file.js> --selftest-out <dir>","type":"selftest-script"})";
// Both ends of the range are allowed: 8 measured of 8 captured passes, while 33 captured, 0
// measured, or 5 measured of 4 captured end in this line.
const std::string kCounts =
    R"(KIRVO-SELFTEST {"error":"invalid --synthetic-capture/--synthetic-measure: need 1 <= measure <= capture <= 32","type":"selftest-capture-selection"})";

// Bad seconds never stop the launch: text, inf, nan, -1 and 86400.5 all fall back to 18, while 0
// and 86400 are accepted as the limits. Synthetic counts behave differently. One that doesn't
// parse, such as "4x", leaves the defaults, but one that parses and is out of range ends the run,
// and only in capture mode. A flag that needs a value and has none is passed over, so a trailing
// --selftest leaves tf in force.
const Case kCases[] = {
    {"nothing", {}, "", 18, -1, ""},
    {"live wins over offline", {"--selftest", "a.wav", "--selftest-offline", "b.wav"}, "live:a.wav", 18, 63000, ""},
    {"value-less live falls to tf", {"--selftest-tf", "--selftest"}, "tf", 18, 63000, ""},
    {"offline with seconds", {"--seconds", "2.5", "--selftest-offline", "x.wav"}, "offline:x.wav", 2.5, 47500, ""},
    {"unparsable seconds give 18", {"--selftest-tf", "--seconds", "abc"}, "tf", 18, 63000, ""},
    {"infinite seconds give 18", {"--selftest-tf", "--seconds", "inf"}, "tf", 18, 63000, ""},
    {"nan seconds give 18", {"--selftest-tf", "--seconds", "nan"}, "tf", 18, 63000, ""},
    {"seconds beyond a day give 18", {"--selftest-tf", "--seconds", "86400.5"}, "tf", 18, 63000, ""},
    {"negative seconds give 18", {"--selftest-tf", "--seconds", "-1"}, "tf", 18, 63000, ""},
    {"a whole day is kept", {"--selftest-analysis", "--seconds", "86400"}, "analysis", 86400, 86430000, ""},
    {"plus sign and exponent", {"--selftest-analysis", "--seconds", "+1e1"}, "analysis", 10, 40000, ""},
    {"first --seconds counts", {"--selftest-analysis", "--seconds", "1", "--seconds", "5"}, "analysis", 1, 31000, ""},
    {"script pair", {"--selftest-out", "o", "--selftest-script", "s.js", "--seconds", "0"}, "script", 0, 30000, ""},
    {"script without out", {"--selftest-script", "s.js"}, "", 18, -1, kUsage},
    {"script with out as last argument", {"--selftest-script", "s.js", "--selftest-out"}, "", 18, -1, kUsage},
    {"analysis and script conflict",
     {"--selftest-analysis", "--selftest-script", "a.js", "--selftest-out", "o"},
     "",
     18,
     -1,
     kConflict},
    {"file group and capture conflict", {"--selftest-tf", "--selftest-capture-selection"}, "", 18, -1, kConflict},
    {"capture defaults", {"--selftest-capture-selection"}, "capture", 18, 48000, ""},
    {"capture 8 of 8",
     {"--selftest-capture-selection", "--synthetic-capture", "8", "--synthetic-measure", "+8"},
     "capture",
     18,
     48000,
     ""},
    {"capture 33", {"--selftest-capture-selection", "--synthetic-capture", "33"}, "", 18, -1, kCounts},
    {"measure 0", {"--selftest-capture-selection", "--synthetic-measure", "0"}, "", 18, -1, kCounts},
    {"measure above capture",
     {"--selftest-capture-selection", "--synthetic-capture", "4", "--synthetic-measure", "5"},
     "",
     18,
     -1,
     kCounts},
    {"unparsable counts keep defaults",
     {"--selftest-capture-selection", "--synthetic-capture", "4x"},
     "capture",
     18,
     48000,
     ""},
    {"counts outside the mode are ignored", {"--synthetic-capture", "99", "--synthetic-measure", "-3"}, "", 18, -1, ""},
};

class CommandLineTable : public testing::TestWithParam<Case> {};

TEST_P(CommandLineTable, GivesModeSecondsDeadlineAndExitLine) {
    const Case& c = GetParam();
    const CommandLine line = parseCommandLine(c.args);
    if (!c.exitLine.empty()) {
        ASSERT_TRUE(line.exit);
        EXPECT_EQ(line.exit->status, 2);
        // formatLine ends the line with a line feed, which the table leaves out for readability.
        EXPECT_EQ(formatLine(kSelfTestPrefix, line.exit->object), c.exitLine + "\n");
        return;
    }
    ASSERT_FALSE(line.exit);
    EXPECT_EQ(modeOf(line.config), c.mode);
    // The seconds are kept in two places: in selfTest for live, offline and tf, and in
    // analysisSeconds otherwise. With no mode at all the second one is read and still holds the
    // default of 18.
    const double seconds = line.config.selfTest ? line.config.selfTest->seconds : line.config.analysisSeconds;
    EXPECT_DOUBLE_EQ(seconds, c.seconds);
    const auto deadline = selfTestDeadline(line.config);
    // An absent deadline becomes -1, which can't be mistaken for a real one since the shortest in
    // the table is 30000.
    EXPECT_EQ(deadline ? deadline->after.count() : -1, c.deadlineMs);
}

// GoogleTest accepts only letters, digits and underscores in these names and needs them to be
// unique. "first --seconds counts" becomes first___seconds_counts, so two rows must differ in more
// than punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, CommandLineTable, testing::ValuesIn(kCases), [](const auto& info) {
    std::string name = info.param.name;
    // The cast below is needed because isalnum is undefined for negative values, which a plain
    // char can hold.
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

// The second argument of selfTestDeadline replaces the usual allowance: 18 default seconds plus
// 250 ms gives 18250 instead of 48000.
TEST(CommandLine, DeadlineLinesNameTheModeAndEndWithStatus3) {
    const auto deadline =
        selfTestDeadline(parseCommandLine({{"--selftest-capture-selection"}}).config, std::chrono::milliseconds(250));
    ASSERT_TRUE(deadline);
    EXPECT_EQ(deadline->after.count(), 18250);
    EXPECT_EQ(deadline->line.status, 3);
    EXPECT_EQ(formatLine(kSelfTestPrefix, deadline->line.object),
              "KIRVO-SELFTEST {\"error\":\"timeout\",\"type\":\"selftest-capture-selection\"}\n");
}

// An array or broken JSON leaves the option unset, whereas an empty object is enough to set it. A
// presentation counts as a run whose dialogs answer themselves, yet not as a self-test mode.
TEST(CommandLine, PresentTakesOnlyAJsonObject) {
    const std::vector<std::string> array{"--present", "[1,2]"};
    EXPECT_FALSE(parseCommandLine(array).config.present);
    EXPECT_FALSE(parseCommandLine(std::vector<std::string>{"--present", "{oops"}).config.present);
    const auto empty = parseCommandLine(std::vector<std::string>{"--present", "{}"}).config;
    ASSERT_TRUE(empty.present);
    EXPECT_TRUE(empty.testOrPresentationRun());
    EXPECT_TRUE(empty.dialogsAnswerThemselves());
    EXPECT_FALSE(empty.selfTestMode());
}

// The parser has to know which options take a value. "3" and "{}" belong to the options before
// them and are not opened, but --selftest-tf takes none, so the b.wav that follows it is a path.
TEST(CommandLine, PathsThatAreNotOptionValuesAreOpened) {
    const std::vector<std::string> args{"a.wav", "--seconds", "3", "--present", "{}", "--selftest-tf", "b.wav"};
    EXPECT_EQ(parseCommandLine(args).openPaths, (std::vector<std::string>{"a.wav", "b.wav"}));
}

// The option is matched as a whole word, so the shorter --connect-room doesn't count, and it is
// found behind other options and their values.
TEST(CommandLine, RoomHostOptionIsFoundAnywhere) {
    EXPECT_TRUE(wantsRoomHost(std::vector<std::string>{"--seconds", "1", "--connect-room-host"}));
    EXPECT_FALSE(wantsRoomHost(std::vector<std::string>{"--connect-room"}));
}

} // namespace
} // namespace kirvo
