// The page's audio engine inside the application: the engine fixture page, served from a resources
// folder of its own, finds the application's bridge and reports through it.

#include "AppRun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace kirvo::test {
namespace {

namespace fs = std::filesystem;

TEST(EngineHubRun, TheHubTakesTheApplicationPathAndLogsThroughIt) {
    if (!haveXvfbRun()) GTEST_SKIP() << "xvfb-run is not installed";
    TempFolder folder;
    const fs::path web = fs::path(folder.path) / "resources" / "web";
    fs::create_directories(web);
    const fs::path source = fs::path(KIRVO_SOURCE_DIR) / "web";
    fs::create_directory_symlink(source / "core", web / "core");
    fs::create_directory_symlink(source / "ui", web / "ui");
    std::ifstream fixture(source / "tests" / "fixtures" / "engine.html");
    std::stringstream page;
    page << fixture.rdbuf();
    std::ofstream(web / "index.html") << std::regex_replace(page.str(), std::regex(R"(\.\./\.\./)"), "");

    const std::string script = folder.path + "/hub.js";
    std::ofstream(script)
        << "(function () {\n"
           "  var onApp = !!(window.KM && KM.audio) && KM.audio.path === 'native';\n"
           "  KM.audio.log('info', 'hub on the ' + KM.audio.path + ' path');\n"
           "  window.webkit.messageHandlers.kirvo.postMessage({ type: 'selftest-script', ok: onApp });\n"
           "})();\n";
    AppRunOptions options;
    options.args = {"--selftest-script", script, "--selftest-out", folder.path + "/out"};
    options.env = {{"KIRVO_RESOURCE_DIR", (fs::path(folder.path) / "resources").string()}};
    const auto run = runApp(options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(linesWith(run.out, "KIRVO-LOG"),
              std::vector<std::string>{R"(KIRVO-LOG {"level":"info","msg":"hub on the native path","type":"log"})"});
    EXPECT_EQ(linesWith(run.out, "KIRVO-SELFTEST"),
              std::vector<std::string>{R"(KIRVO-SELFTEST {"ok":true,"type":"selftest-script"})"});
}

} // namespace
} // namespace kirvo::test
