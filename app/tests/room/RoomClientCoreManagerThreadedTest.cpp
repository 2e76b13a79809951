// The launcher with the real spawner and a stub service: the child's argv, session, standard
// streams and descriptors, and the watch that reaps it and lets the next tick restart it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "unix/testing/RoomTestSupport.h"
#include "WaitUntil.h"
#include "input/MainExecutor.h"
#include "room/RerovevAuthorityManager.h"
#include "unix/UniqueFd.h"

namespace kirvo::test {
namespace {

using namespace std::chrono_literals;

// Records how it was started, then runs until the test drops a "stop" file into its directory (or
// the directory is gone, so that a late look never leaves it running).
constexpr const char* kStub = R"(#!/bin/sh
printf '%s\n' "$0" "$@" > "$1/argv.tmp"
cut -d' ' -f6 /proc/$$/stat > "$1/sid"
ls -l /proc/$$/fd > "$1/fds"
echo $$ > "$1/pid.tmp"
mv "$1/pid.tmp" "$1/pid"
mv "$1/argv.tmp" "$1/argv"
while [ ! -e "$1/stop" ] && [ -d "$1" ]; do sleep 0.02; done
)";

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(RoomClientCoreManagerThreaded, StartsTheServiceAloneInItsSessionAndRestartsItAfterItExits) {
    TempDirectory bundle, base;
    const std::string stub = bundle.path() + "/room-warden";
    bundle.write("room-warden", kStub, 0700);
    const std::string dir = base.path() + "/room";
    // A descriptor the test leaves open across exec: the service must not inherit it.
    platform::UniqueFd probe(::open((bundle.path() + "/leak-probe").c_str(), O_CREAT | O_RDWR, 0600));
    ASSERT_TRUE(probe.valid());

    ManualMainExecutor main;
    room::platform::PosixServiceSpawner spawner;
    RerovevAuthorityManager manager(main, spawner, dir, [&] { return std::optional<std::string>(stub); });
    manager.startIfNeeded();

    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(dir + "/argv"); }));
    EXPECT_EQ(slurp(dir + "/argv"), stub + "\n" + dir + "\n--managed\n");
    const std::string pid = slurp(dir + "/pid");
    EXPECT_EQ(slurp(dir + "/sid"), pid); // a session leader of its own
    const std::string fds = slurp(dir + "/fds");
    EXPECT_EQ(fds.find("leak-probe"), std::string::npos);
    EXPECT_EQ(fds.find("authority.lease"), std::string::npos);
    EXPECT_NE(fds.find("0 -> /dev/null"), std::string::npos);
    EXPECT_NE(fds.find("1 -> /dev/null"), std::string::npos);
    EXPECT_NE(fds.find("2 -> /dev/null"), std::string::npos);

    // The child's exit is seen (and the child reaped): the next tick starts a new one.
    std::filesystem::remove(dir + "/argv");
    std::ofstream(dir + "/stop").close();
    const pid_t first = std::stoi(pid);
    ASSERT_TRUE(waitUntil([&] { return ::kill(first, 0) != 0 && errno == ESRCH; }));
    std::filesystem::remove(dir + "/stop");
    ASSERT_TRUE(waitUntil([&] {
        main.advance(2s);
        return std::filesystem::exists(dir + "/argv");
    }));
    const std::string second = slurp(dir + "/pid");
    EXPECT_NE(second, pid);

    manager.stop();
    std::ofstream(dir + "/stop").close();
    const pid_t last = std::stoi(second);
    EXPECT_TRUE(waitUntil([&] { return ::kill(last, 0) != 0 && errno == ESRCH; }));
}

} // namespace
} // namespace kirvo::test
