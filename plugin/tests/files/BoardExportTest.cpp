/*
 * Tests planBoardExport, which inspects a JSON document, recognises a board, board preset or
 * overlay layout by its schema, and returns whether it can be exported together with a dialog
 * title, a file name and a failure title. A table covers accepted and refused documents, with
 * limits on both text size and name length; a second test fixes the proposed names. The time is
 * passed in, so a name that contains it is predictable.
 */
#include "common/files/BoardExport.h"

#include <gtest/gtest.h>

namespace kirvo::files {
namespace {

// tm_year counts from 1900 and tm_mon from 0, so month 11 is December and appears as 12 in the
// board file name.
std::tm noon() {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 18;
    t.tm_hour = 12;
    t.tm_min = 5;
    t.tm_sec = 9;
    return t;
}

const std::string kBoard = R"({"schema":"kirvo-meter-board","version":1,"cards":[]})";

// Both arguments are pasted in unescaped: name must be valid inside a JSON string, and version may
// be any JSON value, as it gets no quotes.
std::string preset(const std::string& name, const std::string& version = "1") {
    return R"({"schema":"kirvo-meter-board-preset","version":)" + version + R"(,"name":")" + name + R"(","snapshot":)" +
           kBoard + "}";
}

TEST(BoardExport, DocumentsAreCheckedByKind) {
    const std::string name80(80, 'n');
    // 1 MiB of text in all: the board with padding inside a string member.
    const std::string head = R"({"schema":"kirvo-meter-board","version":1,"cards":[],"pad":")";
    // The 2 taken off leaves room for the closing quote and brace, so the whole text is exactly
    // kBoardExportMaxBytes long.
    const std::string exact = head + std::string(kBoardExportMaxBytes - head.size() - 2, 'x') + "\"}";
    struct Case {
        const char* what;
        std::string json;
        bool valid;
        const char* failureTitle;
    } cases[] = {
        {"board", kBoard, true, "Could not export board"},
        {"board version as the text 1", R"({"schema":"kirvo-meter-board","version":"1","cards":[]})", true, ""},
        {"board version true", R"({"schema":"kirvo-meter-board","version":true,"cards":[]})", true, ""},
        {"cards an object", R"({"schema":"kirvo-meter-board","version":1,"cards":{}})", false,
         "Could not export board"},
        {"board version 2", R"({"schema":"kirvo-meter-board","version":2,"cards":[]})", false, ""},
        {"exactly 1 MiB", exact, true, ""},
        {"one byte more", exact + " ", false, "Could not export board"},
        {"nothing", "", false, "Could not export board"},
        {"not JSON", "{", false, ""},
        {"preset with 80 characters", preset(name80), true, "Could not export board preset"},
        {"preset with 80 two-byte characters", preset([] {
             // These 80 characters take 160 bytes, so the name limit must count characters rather
             // than bytes.
             std::string s;
             for (int i = 0; i < 80; ++i) s += "\xC3\xA9";
             return s;
         }()),
         true, ""},
        {"preset with 81 characters", preset(name80 + "n"), false, "Could not export board preset"},
        {"preset with an empty name", preset(""), false, ""},
        {"preset version 2", preset("a", "2"), false, ""},
        {"overlay", R"({"schema":"kirvo-meter-overlay-layout","version":1,"name":"o","layout":{}})", true,
         "Could not export overlay layout"},
        {"overlay version 2", R"({"schema":"kirvo-meter-overlay-layout","version":2,"name":"o","layout":{}})", false,
         "Could not export overlay layout"},
    };
    for (const auto& c : cases) {
        const auto plan = planBoardExport(c.json, noon());
        EXPECT_EQ(plan.valid, c.valid) << c.what;
        // An empty title in the table means that the title is not compared for that row.
        if (*c.failureTitle != 0) {
            EXPECT_EQ(plan.failureTitle, c.failureTitle) << c.what;
        }
        EXPECT_EQ(plan.fileName.empty(), !c.valid) << c.what;
    }
}

TEST(BoardExport, ProposedNames) {
    EXPECT_EQ(planBoardExport(kBoard, noon()).fileName, "kirvo-meter-board-2026-12-18T12-05-09.json");
    EXPECT_EQ(planBoardExport(kBoard, noon()).dialogTitle, "Export board");
    EXPECT_EQ(planBoardExport(preset("A/B:C"), noon()).fileName, "kirvo-meter-preset-ABC.json");
    EXPECT_EQ(planBoardExport(preset("A/B:C"), noon()).dialogTitle, "Export board preset");
    EXPECT_EQ(planBoardExport(R"({"schema":"kirvo-meter-overlay-layout","version":1,"name":"o","layout":{}})", noon())
                  .fileName,
              "kirvo-meter-overlay-layout.json");
    EXPECT_EQ(legalFileName(R"(a"#@,;:<>*^|?\/b)"), "ab");
}

} // namespace
} // namespace kirvo::files
