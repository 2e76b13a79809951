// The page's audio engine inside the application: the engine fixture page, served from a resources
// folder of its own, finds the application's bridge, reports through it and runs the native input
// session against the application's synthetic source.

#include "AppRun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace kirvo::test {
namespace {

namespace fs = std::filesystem;

/// Runs a script self-test on web/tests/fixtures/engine.html as the resources folder's page.
struct EngineHubRun : testing::Test {
    void SetUp() override {
        if (!haveXvfbRun()) GTEST_SKIP() << "xvfb-run is not installed";
        const fs::path web = fs::path(folder.path) / "resources" / "web";
        fs::create_directories(web);
        const fs::path source = fs::path(sourceDir()) / "web";
        // Copies: the application serves no link that leads out of its web folder.
        fs::copy(source / "core", web / "core", fs::copy_options::recursive);
        fs::copy(source / "ui", web / "ui", fs::copy_options::recursive);
        std::ifstream fixture(source / "tests" / "fixtures" / "engine.html");
        std::stringstream page;
        page << fixture.rdbuf();
        std::ofstream(web / "index.html") << std::regex_replace(page.str(), std::regex(R"(\.\./\.\./)"), "");
    }
    AppRunResult run(const std::string& script,
                     std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
        AppRunOptions options;
        options.args = {"--selftest-script", script, "--selftest-out", folder.path + "/out"};
        options.env = std::move(env);
        options.env.emplace_back("KIRVO_RESOURCE_DIR", (fs::path(folder.path) / "resources").string());
        return runApp(options);
    }
    TempFolder folder;
};

TEST_F(EngineHubRun, TheHubTakesTheApplicationPathAndLogsThroughIt) {
    const std::string script = folder.path + "/hub.js";
    std::ofstream(script)
        << "(function () {\n"
           "  var onApp = !!(window.KM && KM.audio) && KM.audio.path === 'native';\n"
           "  KM.audio.log('info', 'hub on the ' + KM.audio.path + ' path');\n"
           "  window.webkit.messageHandlers.kirvo.postMessage({ type: 'selftest-script', ok: onApp });\n"
           "})();\n";
    const auto run = this->run(script);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(linesWith(run.out, "KIRVO-LOG"),
              std::vector<std::string>{R"(KIRVO-LOG {"level":"info","msg":"hub on the native path","type":"log"})"});
    EXPECT_EQ(linesWith(run.out, "KIRVO-SELFTEST"),
              std::vector<std::string>{R"(KIRVO-SELFTEST {"ok":true,"type":"selftest-script"})"});
}

TEST_F(EngineHubRun, NarrowingTheInputStartsASessionThatStillCapturesAllChannels) {
    // Start all 8 synthetic channels, narrow to 2, stop (the script says what it checks).
    const auto run = this->run(appTestsDir() + "/scripts/native-session.js", {{"KIRVO_SELFTEST_SYNTHETIC", "8"}});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const std::string eight = R"(["Ch1","Ch2","Ch3","Ch4","Ch5","Ch6","Ch7","Ch8"])";
    const std::string packet =
        R"("packet":{"available":true,"channels":8,"frames":2048,"labels":)" + eight + R"(,"rate":48000})";
    const auto session = [&](const char* id, int measured) {
        const std::string width = std::to_string(measured);
        return R"({"captureChannels":8,"captureLabels":)" + eight + R"(,"engine":"native","measured":)" + width + "," +
               packet + R"(,"session":")" + id + R"(","shownWidth":)" + width + R"(,"snapshotWidth":)" + width +
               R"(,"sourceKind":"native"})";
    };
    EXPECT_EQ(linesWith(run.out, "KIRVO-SELFTEST"),
              std::vector<std::string>{R"(KIRVO-SELFTEST {"acceptedSessions":["2"],"first":)" + session("1", 8) +
                                       R"(,"narrowed":true,"ok":true,"oldSessionTaken":false,"second":)" +
                                       session("2", 2) +
                                       R"(,"startRequest":2,"started":true,"stopToggle":false,)"
                                       R"("stopped":{"active":false,"on":false,"packet":null},)"
                                       R"("type":"selftest-script","underRunningSessionTaken":true})"});
}

} // namespace
} // namespace kirvo::test
