// A restart whose recovery image is slow to decode (a long healed programme on a busy machine):
// the master that uploads right after the restart keeps its seat and its restored measurement.
// The service is made slow by a pause after each image decode, not by loading the machine.

#include <gtest/gtest.h>

#include <cmath>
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

/// Longer than the 3 s after which a silent publisher is aged out.
constexpr const char* kDecodePauseMs = "4000";

/// Programme length: a few minutes by default; KIRVO_RECOVERY_SECONDS asks for more (a one-hour
/// soak).
std::int64_t programmeHops() {
    const char* seconds = std::getenv("KIRVO_RECOVERY_SECONDS");
    const long value = seconds ? std::strtol(seconds, nullptr, 10) : 0;
    return value > 0 ? value * 10 : 3000;
}

TEST(SlowRecoveryThreaded, TheMasterKeepsItsSeatAndItsRestoredSeconds) {
    // The recovery file of a healed programme, built in process.
    const std::int64_t hops = programmeHops();
    ProgrammeRoom room;
    Client& publisher = room.publisher("src");
    for (std::int64_t h = 0; h < hops; ++h) {
        ASSERT_EQ(publisher.send(timedUpload(h)), "OK\n") << h;
        // The room's test clock moves with every read: heartbeats keep the seat.
        if (h % 100 == 99) ASSERT_EQ(publisher.send("H\n"), "OK\n");
    }
    RerovevMasterProgramme& p = room.programme();
    const double length = static_cast<double>(hops) / 10.0;
    ASSERT_EQ(healWhole(p, timecodeWindow(1.0, length - 1.0)), "Ok");
    const std::unique_ptr<Checkpoint> saved = p.checkpoint();
    ASSERT_NE(saved, nullptr);
    ASSERT_TRUE(saved->hasHealWindow);
    test::TempDir dir;
    ASSERT_TRUE(platform::writeRecoveryFile(dir.file("master-recovery.bin"), imageOf(*saved)));

    test::WardenProcess warden;
    ASSERT_TRUE(warden.start({dir.path(), "3600000", kDecodePauseMs}));
    const std::string socket = dir.file("authority.sock");
    ASSERT_TRUE(warden.waitReady(socket));
    test::Client master(socket);
    ASSERT_TRUE(master.connected());
    ASSERT_EQ(master.ask("R\tsrc\tM\tDrums\troom1\t48000\tL,R\t1"), "OK");
    // The first upload restores the measurement; it continues right where the image ended.
    ASSERT_TRUE(master.send(timedUpload(hops)));
    ASSERT_EQ(master.line(), std::optional<std::string>("OK"));
    EXPECT_EQ(master.ask("H"), "OK") << "the master was aged out while its upload was served";

    const std::optional<std::string> m = master.ask("M");
    ASSERT_TRUE(m.has_value());
    EXPECT_GT(number(*m, "sessionSerial"), static_cast<double>(saved->sessionSerial)) << *m;
    EXPECT_GE(number(*m, "seconds"), saved->seconds) << *m;
    EXPECT_NE(m->find("\"incomplete\":false"), std::string::npos) << *m;
}

} // namespace
} // namespace kirvo
