// A restart whose recovery image is slow to decode (a long healed programme on a busy machine):
// the master that uploads right after the restart keeps its seat and its restored measurement.
// The service is made slow by a pause after each image decode, not by loading the machine.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "master_programme/CheckpointRooms.h"
#include "master_programme/HealRoom.h"
#include "JsonNumber.h"
#include "warden/WardenHarness.h"
#include "warden/platform/RecoveryFile.h"

namespace kirvo {
namespace {

using recovery_testing::number;

using namespace programme_testing;

/// Longer than the 3 s after which a silent publisher is aged out; KIRVO_RECOVERY_PAUSE_MS sets
/// another (0: none, for a soak beside a CPU hog, where the machine itself is slow).
std::string decodePauseMs() {
    const char* text = std::getenv("KIRVO_RECOVERY_PAUSE_MS");
    return text ? text : "4000";
}

/// A positive count from the environment, or `fallback`: KIRVO_RECOVERY_SECONDS (programme length)
/// and KIRVO_RECOVERY_ROUNDS (restarts) make the test a soak.
long countFromEnvironment(const char* name, long fallback) {
    const char* text = std::getenv(name);
    const long value = text ? std::strtol(text, nullptr, 10) : 0;
    return value > 0 ? value : fallback;
}

/// The inode of `path`, 0 when there is none: every save puts a new file in place.
ino_t inode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(SlowRecoveryThreaded, TheMasterKeepsItsSeatAndItsRestoredSeconds) {
    const std::int64_t hops = countFromEnvironment("KIRVO_RECOVERY_SECONDS", 300) * 10;
    const long rounds = countFromEnvironment("KIRVO_RECOVERY_ROUNDS", 1);

    // The recovery file of a healed programme, built in process.
    ProgrammeRoom room(RerovevMasterProgramme::Limits{}); // the shipped rings: an hour fits
    Client& publisher = room.publisher("src");
    for (std::int64_t h = 0; h < hops; ++h) {
        ASSERT_EQ(publisher.send(timedUpload(h)), "OK\n") << h;
        // The room's test clock moves with every read: heartbeats keep the seat.
        if (h % 100 == 99) {
            ASSERT_EQ(publisher.send("H\n"), "OK\n");
        }
    }
    RerovevMasterProgramme& p = room.programme();
    const double length = static_cast<double>(hops) / 10.0;
    ASSERT_EQ(healWhole(p, timecodeWindow(1.0, length - 1.0)), "Ok");
    const std::unique_ptr<Checkpoint> saved = p.checkpoint();
    ASSERT_NE(saved, nullptr);
    ASSERT_TRUE(saved->hasHealWindow);
    test::TempDir dir;
    const std::string recovery = dir.file("master-recovery.bin");
    ASSERT_TRUE(platform::writeRecoveryFile(recovery, imageOf(*saved)));

    std::int64_t next = hops; // the master's next hop, over every restart
    double seconds = saved->seconds;
    double serial = static_cast<double>(saved->sessionSerial);
    for (long round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        test::WardenProcess warden;
        // With more rounds each run saves twice a second, for the next one to restore.
        ASSERT_TRUE(warden.start({dir.path(), rounds > 1 ? "500" : "3600000", decodePauseMs()}));
        const std::string socket = dir.file("authority.sock");
        ASSERT_TRUE(warden.waitReady(socket));
        test::Client master(socket);
        ASSERT_TRUE(master.connected());
        ASSERT_EQ(master.ask("R\tsrc\tM\tDrums\troom1\t48000\tL,R\t1"), "OK");
        // The first upload restores the measurement; it continues right where the image ended.
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_TRUE(master.send(timedUpload(next++)));
        ASSERT_EQ(master.line(), std::optional<std::string>("OK"));
        const auto answered = std::chrono::steady_clock::now();
        EXPECT_EQ(master.ask("H"), "OK") << "the master was aged out while its upload was served";

        const std::optional<std::string> m = master.ask("M");
        ASSERT_TRUE(m.has_value());
        EXPECT_GT(number(*m, "sessionSerial"), serial) << *m;
        EXPECT_GE(number(*m, "seconds"), seconds) << *m;
        EXPECT_NE(m->find("\"incomplete\":false"), std::string::npos) << *m;
        seconds = number(*m, "seconds");
        serial = number(*m, "sessionSerial");
        std::printf("round %ld: restoring upload answered in %lld ms, %.1f s measured\n", round,
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(answered - sent).count()),
                    seconds);
        if (round + 1 == rounds) break;

        // A little more programme, then a save of all of it, then a crash.
        for (int k = 0; k < 10; ++k) {
            ASSERT_TRUE(master.send(timedUpload(next++)));
            ASSERT_EQ(master.line(), std::optional<std::string>("OK"));
        }
        ASSERT_EQ(master.ask("H"), "OK");
        // Saves run one after another: the second one to land began after the last upload.
        for (int save = 0; save < 2; ++save) {
            const ino_t before = inode(recovery);
            ASSERT_TRUE(test::waitUntil([&] { return inode(recovery) != before; }, test::kHangBound));
        }
        warden.kill(SIGKILL);
    }
}

} // namespace
} // namespace kirvo
