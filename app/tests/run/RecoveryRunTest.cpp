// What surrounds the measurement, run as a user meets it: a web process that dies under the
// page, and several files on the command line. Each run ends within seconds with its result
// line; a run whose behaviour is broken ends at a short deadline instead of hanging.

#include "AppRun.h"

#include <gtest/gtest.h>

#include <csignal>

namespace kirvo::test {
namespace {

struct RecoveryRun : testing::Test {
    void SetUp() override {
        if (!haveXvfbRun()) GTEST_SKIP() << "xvfb-run is not installed";
    }
    AppRunOptions script(const std::string& name) {
        AppRunOptions options;
        options.args = {"--selftest-script", appTestsDir() + "/scripts/" + name,
                        "--selftest-out",    folder.path + "/out",
                        "--seconds",         "0"};
        // A missing reload or a file that never shows fails here, not at the long hang bound.
        options.env = {{"KIRVO_SELFTEST_GRACE_MS", "30000"}};
        return options;
    }
    TempFolder folder;
};

TEST_F(RecoveryRun, AKilledWebProcessIsReportedAndThePageReloadedWithItsMessage) {
    AppRunOptions options = script("reloaded.js");
    int killed = 0;
    options.when = {
        {"page up", [&killed](pid_t started) { killed = signalDescendants(started, "WebKitWebProc", SIGKILL); }}};
    const auto run = runApp(options);
    ASSERT_EQ(killed, 1) << run.out << run.err;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(linesWith(run.out, "KIRVO-LOG {\"level\":\"error\",\"msg\":\"the page's web process ended (crashed); "
                                 "reloading it\"")
                  .size(),
              1u)
        << run.out;
    EXPECT_EQ(linesWith(run.out, "KIRVO-LOG {\"level\":\"info\",\"msg\":\"page up\"").size(), 2u) << run.out;
    EXPECT_EQ(
        linesWith(run.out, "KIRVO-SELFTEST "),
        std::vector<std::string>{"KIRVO-SELFTEST {\"source\":{\"kind\":\"error\",\"meta\":\"The page stopped (its "
                                 "web process crashed) and was reloaded.\",\"name\":\"Page reloaded\"},"
                                 "\"type\":\"selftest-script\"}"})
        << run.out;
}

TEST_F(RecoveryRun, TheFirstFileIsMeteredLiveAndTheOthersListedInFiles) {
    const std::string a = folder.path + "/a.wav";
    const std::string b = folder.path + "/b.wav";
    writeToneWav(a, 2);
    writeToneWav(b, 2);
    AppRunOptions options = script("opened-files.js");
    options.args.insert(options.args.begin(), {a, b});
    const auto run = runApp(options);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(linesWith(run.out, "KIRVO-SELFTEST "),
              std::vector<std::string>{
                  "KIRVO-SELFTEST {\"files\":[\"b.wav\"],\"live\":\"a.wav\",\"type\":\"selftest-script\"}"})
        << run.out;
}

} // namespace
} // namespace kirvo::test
