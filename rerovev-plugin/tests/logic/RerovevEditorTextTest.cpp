/*
 * Checks the display texts and visibility choices that the editor derives from measurement
 * replies, channel counts and registration flags. Tables pair inputs with the expected result and
 * are run through the functions under test. The tests share one constant source id and keep no
 * other state, so their order does not matter.
 */
#include "logic/RerovevEditorText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace kirvo::rerovev;

const std::string kId = "rerovev:a1";

// The comma after the measured flag is fixed, so `fields` must hold at least one member; an empty
// string would leave a trailing comma and malformed JSON.
std::string reply(const std::string& fields, const std::string& id = kId) {
    return R"({"sourceId":")" + id + R"(","measured":true,)" + fields + "}";
}

TEST(RerovevEditorText, ProgrammeLines) {
    const std::string full = R"("i":-23.04,"lra":4,"truePeakDb":-1.25,"m":-20.5,"s":-21.96,"seconds":125.9)";
    struct Case {
        const char* what;
        std::string json;
        std::string values;
        std::string live;
    };
    // Levels show one decimal: -23.04 gives -23.0 and -21.96 gives -22.0. Time drops its fraction,
    // so 125.9 s is 2:05, and minutes run past 59: 3725 s is 62 * 60 + 5, shown as 62:05. A number
    // sent as text, like "4" for lra, counts as missing.
    const Case cases[] = {
        {"every value", reply(full), "I -23.0 LUFS   LRA 4.0 LU   TP -1.2 dBTP",
         "M -20.5 LUFS   S -22.0 LUFS   TIME 2:05"},
        {"i null is a lone em dash", reply(R"("i":null,"lra":"4","truePeakDb":0,"m":-20,"s":-21,"seconds":0.5)"),
         "I \xE2\x80\x94   LRA \xE2\x80\x94   TP 0.0 dBTP", "M -20.0 LUFS   S -21.0 LUFS   TIME 0:00"},
        {"missing values and time", reply(R"("incomplete":true,"paused":true)"),
         "I \xE2\x80\x94   LRA \xE2\x80\x94   TP \xE2\x80\x94",
         "M \xE2\x80\x94   S \xE2\x80\x94   TIME 0:00   PARTIAL   PAUSED"},
        {"an hour and more", reply(R"("seconds":3725,"paused":true,"incomplete":false)"),
         "I \xE2\x80\x94   LRA \xE2\x80\x94   TP \xE2\x80\x94",
         "M \xE2\x80\x94   S \xE2\x80\x94   TIME 62:05   PAUSED"},
        {"another source", reply(full, "rerovev:b2"), "NO MEASUREMENT", ""},
        {"not measured", R"({"sourceId":"rerovev:a1","measured":false})", "NO MEASUREMENT", ""},
        {"measured as text", R"({"sourceId":"rerovev:a1","measured":"true"})", "NO MEASUREMENT", ""},
        {"not an object", "[1,2]", "NO MEASUREMENT", ""},
        {"malformed", R"({"sourceId":"rerovev:a1","measured":true)", "NO MEASUREMENT", ""},
        {"empty", "", "NO MEASUREMENT", ""},
    };
    for (const auto& c : cases) {
        const auto lines = programmeLines(c.json, kId);
        EXPECT_EQ(lines.values, c.values) << c.what;
        EXPECT_EQ(lines.live, c.live) << c.what;
    }
}

TEST(RerovevEditorText, StatusAndFormatLines) {
    EXPECT_EQ(formatLine(2, 48000.0), "2 CH  \xC2\xB7  48000 Hz");
    EXPECT_EQ(formatLine(12, 44100.5), "12 CH  \xC2\xB7  44100.5 Hz");
    EXPECT_EQ(formatLine(0, 48000.0), "NO HOST STREAM");

    struct Case {
        bool registered, standby, active;
        const char* text;
        bool warning;
    };
    // Standby wins over active in the second row; without it, active chooses between ready and
    // waiting.
    const Case cases[] = {
        {false, false, false, "SOURCE LIMIT REACHED", false},
        {true, true, true, "STANDBY MASTER \xC2\xB7 ACTING AS STEM", true},
        {true, false, true, "LOCAL PCM READY", false},
        {true, false, false, "WAITING FOR AUDIO", false},
    };
    for (const auto& c : cases) {
        const auto line = statusLine(c.registered, c.standby, c.active);
        EXPECT_EQ(line.text, c.text);
        EXPECT_EQ(line.standby, c.warning) << c.text;
    }
}

TEST(RerovevEditorText, BusFormatItemsFollowTheChannelCount) {
    // Items 0 host layout, 1 7.1, 2 5.1.2, 3 5.1.4, 4 7.1.2, 5 9.1.4, 6 7.1.6, 7 7.1.4.
    struct Case {
        int channels;
        const char* offered; ///< one character per item
        bool box, order;
    };
    const Case cases[] = {
        {2, "10000000", false, false}, {8, "11100000", true, false}, {9, "10000000", false, false},
        {10, "10011000", true, false}, {12, "10000001", true, true}, {14, "10000110", true, false},
    };
    for (const auto& c : cases) {
        std::string offered;
        // Builds one digit per item in item order, so 12 channels must give 10000001: the host
        // layout and 7.1.4.
        for (int f = 0; f < 8; ++f) offered += busFormatOffered(f, c.channels) ? '1' : '0';
        EXPECT_EQ(offered, c.offered) << c.channels;
        EXPECT_EQ(busFormatBoxShown(c.channels), c.box) << c.channels;
        EXPECT_EQ(inputOrderShown(c.channels), c.order) << c.channels;
    }
}

} // namespace
