// The secondary windows and the web-view delegates end to end (scripts/windows.js): dialogs
// answered in a script run without a window, the True Peak window made once and shown again
// after closing, the User Guide, a privileged command from the True Peak window refused, web
// links for the browser (logged in a script run) and a script's location change cancelled, the
// preset window size, the microphone for the application's page, and a page beside the resources
// folder that never loads. Skipped where xvfb-run is missing.

#include "AppRun.h"
#include "json/JsonValue.h"

#include <gtest/gtest.h>

#include <fstream>

namespace kirvo::test {
namespace {

TEST(WindowsRun, SecondaryWindowsDialogsLinksAndTheMicrophoneAsThePageSeesThem) {
    if (!haveXvfbRun()) GTEST_SKIP() << "xvfb-run is not installed";
    TempFolder folder;
    AppRunOptions options;
    options.args = {"--selftest-script", appTestsDir() + "/scripts/windows.js", "--selftest-out", folder.path};
    options.env = {{"KIRVO_RESOURCE_DIR", appTestsDir() + "/fixtures/window-resources"},
                   {"KIRVO_SELFTEST_MOCK_CAPTURE", "1"}};
    options.keepDisplay = true;
    const auto run = runApp(options);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // The secondary windows' views go with the application: no WebKit helper outlives it.
    EXPECT_TRUE(run.leftover.empty()) << run.leftover.front();
    EXPECT_EQ(run.out,
              "KIRVO-LOG {\"level\":\"info\",\"msg\":\"link for the browser: https://example.invalid/guide\","
              "\"type\":\"log\"}\n"
              "KIRVO-LOG {\"level\":\"warn\",\"msg\":\"rejected windowFloat command from an unexpected document\","
              "\"type\":\"log\"}\n"
              "KIRVO-LOG {\"msg\":\"from the True Peak window\",\"type\":\"log\"}\n"
              "KIRVO-LOG {\"level\":\"info\",\"msg\":\"link for the browser: https://example.invalid/clicked\","
              "\"type\":\"log\"}\n"
              "KIRVO-SELFTEST {\"ok\":true,\"type\":\"selftest-script\"}\n");

    std::ifstream in(folder.path + "/windows.json");
    const auto record = JsonValue::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    ASSERT_TRUE(record && record->object());
    EXPECT_EQ(record->find("dialogs")->toJson(), R"({"confirm":false,"prompt":null,"alert":true})");
    EXPECT_EQ(record->find("windows")->toJson(),
              R"({"first":true,"second":true,"reloadedByTwo":false,"visibleBeforeClose":"visible",)"
              R"("visibleAfterClose":"hidden","third":true,"visibleAgain":"visible","reloadedByThree":false,)"
              R"("guide":true,"guideAgain":true,"guideReloaded":false})");
    EXPECT_EQ(record->find("links")->toJson(), R"({"guideStays":true,"clickedStays":true,"assignedStays":true})");
    EXPECT_EQ(record->find("size")->toJson(), R"({"asked":[1000,700],"smallest":[980,620]})");
    // The page beside the resources folder is out of reach: it never loads to ask.
    EXPECT_EQ(record->find("microphone")->toJson(), R"({"application":"granted","outside":"no page"})");
}

} // namespace
} // namespace kirvo::test
