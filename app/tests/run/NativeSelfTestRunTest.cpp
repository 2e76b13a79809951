// The native self-test modes of the application: the analysis and capture-selection runs on the
// synthetic source, a broken feed that the analysis self-test must name, and ordinary runs that
// never load either injected script. The analysis run takes 5-25 s; its 32-channel FFT 32,768 job
// answers in 0.4-1.6 s on two cores shared with a parallel build, under the Worker's 2 s job
// time-out, and a job that misses it is retried within the stage.

#include "AppRun.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace kirvo::test {
namespace {

namespace fs = std::filesystem;

struct NativeSelfTestRun : testing::Test {
    void SetUp() override {
        if (!haveXvfbRun()) GTEST_SKIP() << "xvfb-run is not installed";
    }
    TempFolder folder;
};

/// The one KIRVO-SELFTEST line of a run, or the whole output when there is not exactly one.
std::string resultLine(const AppRunResult& run) {
    const auto lines = linesWith(run.out, "KIRVO-SELFTEST");
    return lines.size() == 1 ? lines.front() : run.out;
}

TEST_F(NativeSelfTestRun, CaptureSelectionKeepsCaptureAndMeasuredWidthsApart) {
    struct Case {
        const char* capture;
        const char* measure;
    };
    for (const Case c : {Case{"32", "2"}, Case{"16", "16"}}) {
        SCOPED_TRACE(std::string(c.capture) + " captured, " + c.measure + " measured");
        AppRunOptions options;
        options.args = {"--selftest-capture-selection",
                        "--synthetic-capture",
                        c.capture,
                        "--synthetic-measure",
                        c.measure,
                        "--seconds",
                        "12"};
        const auto run = runApp(options);
        const std::string line = resultLine(run);
        EXPECT_EQ(run.status, 0) << line << run.err;
        EXPECT_NE(line.find("\"type\":\"selftest-capture-selection\""), std::string::npos) << line;
        EXPECT_NE(line.find("\"pass\":true"), std::string::npos) << line;
        EXPECT_EQ(linesWith(run.out, "KIRVO-LOG {\"level\":\"info\",\"msg\":\"PASS capture-selection").size(), 1u)
            << run.out;
    }
}

TEST_F(NativeSelfTestRun, AnalysisSelfTestPassesOnTheSyntheticSource) {
    AppRunOptions options;
    options.args = {"--selftest-analysis", "--seconds", "10"};
    const auto run = runApp(options);
    const std::string line = resultLine(run);
    EXPECT_EQ(run.status, 0) << line << run.err;
    EXPECT_NE(line.find("\"type\":\"selftest-analysis\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"pass\":true"), std::string::npos) << line;
    EXPECT_EQ(linesWith(run.out, "KIRVO-LOG {\"level\":\"info\",\"msg\":\"PASS native analysis self-test").size(), 1u)
        << run.out;
}

TEST_F(NativeSelfTestRun, AnalysisSelfTestNamesTheStepWhereTheFeedFails) {
    // A copy of the page whose first script makes every feed fetch fail.
    const fs::path web = fs::path(folder.path) / "resources" / "web";
    fs::create_directories(web);
    const fs::path source = fs::path(sourceDir()) / "web";
    // Copies: the application serves no link that leads out of its web folder.
    for (const auto& entry : fs::directory_iterator(source)) {
        const auto name = entry.path().filename();
        if (name != "index.html" && name != "tests" && name != "bench")
            fs::copy(entry.path(), web / name, fs::copy_options::recursive);
    }
    std::ifstream in(source / "index.html");
    std::stringstream page;
    page << in.rdbuf();
    std::string html = page.str();
    const auto head = html.find("<head>");
    ASSERT_NE(head, std::string::npos);
    html.insert(head + 6,
                "<script>(function () { var real = window.fetch; window.fetch = function (url) {"
                " if (String(url).indexOf('kirvo-feed:') === 0) return Promise.reject(new TypeError('feed blocked'));"
                " return real.apply(this, arguments); }; })();</script>");
    std::ofstream(web / "index.html") << html;

    AppRunOptions options;
    options.args = {"--selftest-analysis", "--seconds", "10"};
    options.env = {{"KIRVO_RESOURCE_DIR", (fs::path(folder.path) / "resources").string()}};
    const auto run = runApp(options);
    const std::string line = resultLine(run);
    EXPECT_EQ(run.status, 2) << line << run.err;
    EXPECT_NE(line.find("\"type\":\"selftest-analysis\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"step\":\"start\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"error\":\"start: timed out waiting for the first ready analysis frame\""), std::string::npos)
        << line;
    EXPECT_EQ(
        linesWith(run.out, "KIRVO-LOG {\"level\":\"error\",\"msg\":\"FAIL native analysis self-test at start").size(),
        1u)
        << run.out;
}

TEST_F(NativeSelfTestRun, OfflineFileSelfTestReadsTheToneLoudness) {
    const std::string wav = folder.path + "/tone.wav";
    writeToneWav(wav, 4);
    AppRunOptions options;
    options.args = {"--selftest-offline", wav};
    const auto run = runApp(options);
    const std::string line = resultLine(run);
    EXPECT_EQ(run.status, 0) << line << run.err;
    EXPECT_NE(line.find("\"mode\":\"offline\""), std::string::npos) << line;
    // -20 dBFS peak stereo sine: -20.0 LUFS integrated.
    EXPECT_NE(line.find("\"i\":-19.99"), std::string::npos) << line;
}

TEST_F(NativeSelfTestRun, ScriptRunsLoadNeitherInjectedScript) {
    const std::string script = folder.path + "/script.js";
    std::ofstream(script)
        << "setTimeout(function () {\n"
           "  var src = Array.prototype.map.call(document.scripts, function (s) { return s.src; }).join(' ');\n"
           "  window.webkit.messageHandlers.kirvo.postMessage({ type: 'selftest-script',\n"
           "    injected: /native-(analysis|capture-selection)-selftest/.test(src),\n"
           "    globals: typeof window.kirvoAnalysisSelfTest + ',' + typeof window.kirvoCaptureSelectionSelfTest });\n"
           "}, 300);\n";
    AppRunOptions options;
    options.args = {"--selftest-script", script, "--selftest-out", folder.path + "/out"};
    const auto run = runApp(options);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(resultLine(run),
              "KIRVO-SELFTEST {\"globals\":\"undefined,undefined\",\"injected\":false,\"type\":\"selftest-script\"}");
}

} // namespace
} // namespace kirvo::test
