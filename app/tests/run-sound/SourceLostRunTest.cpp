// A system-output session of the application whose sound server is killed, beside the private
// server of scripts/with-pulse.sh (skipped outside it; scripts/sound-tests.sh gives it a server of
// its own): the page shows the source lost within seconds, stops its readouts, counts nothing after
// the cut and keeps answering.

#include "AppRun.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

namespace kirvo::test {
namespace {

TEST(SourceLostRun, AKilledSoundServerShowsTheSourceLostAndCountsNothingAfterTheCut) {
    const char* server = std::getenv("KIRVO_PULSE_PID");
    const char* tone = std::getenv("KIRVO_TONE");
    if (!server || !tone) GTEST_SKIP() << "needs the private sound server of scripts/with-pulse.sh";
    if (!haveXvfbRun()) GTEST_SKIP() << "xvfb-run is not installed";
    // The tone plays into the default output while the session meters it; it ends with the server.
    ASSERT_EQ(std::system(("pacat --raw --format=float32le --rate=48000 --channels=2 -d kirvo_loop <'" +
                           std::string(tone) + "' >/dev/null 2>&1 &")
                              .c_str()),
              0);
    TempFolder folder;
    AppRunOptions options;
    options.args = {"--selftest-script", appTestsDir() + "/scripts/source-lost.js",
                    "--selftest-out",    folder.path + "/out",
                    "--seconds",         "0"};
    options.env = {{"KIRVO_SELFTEST_GRACE_MS", "30000"}};
    bool killed = false;
    options.when = {{"metering the system output", [&killed, server](pid_t) {
                         killed = ::kill(static_cast<pid_t>(std::stol(server)), SIGKILL) == 0;
                     }}};
    const auto run = runApp(options);
    ASSERT_TRUE(killed) << run.out << run.err;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const auto lines = linesWith(run.out, "KIRVO-SELFTEST ");
    ASSERT_EQ(lines.size(), 1u) << run.out;
    const std::string& line = lines.front();
    EXPECT_NE(line.find(R"("engine":"PulseAudio")"), std::string::npos) << line;
    EXPECT_NE(line.find(R"("lost":{"kind":"error","meta":"the sound server stopped the system output capture)"),
              std::string::npos)
        << line;
    EXPECT_NE(line.find(R"("name":"Source lost","on":false})"), std::string::npos) << line;
    // Events were counted while it ran; none the cut stream could have made came after the loss.
    EXPECT_EQ(line.find(R"("tpEventsBeforeCut":0)"), std::string::npos) << line;
    EXPECT_NE(line.find(R"("after":{"newTpEvents":0,"silent":true,"snapshots":0})"), std::string::npos) << line;
    EXPECT_EQ(linesWith(run.out, "KIRVO-LOG {\"level\":\"warn\",\"msg\":\"source lost: ").size(), 1u) << run.out;
}

} // namespace
} // namespace kirvo::test
