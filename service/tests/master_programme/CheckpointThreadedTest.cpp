// The master uploads on its own thread while the main thread saves the recovery file and a reader
// exports the checkpoint: the checkpoint is built under the service mutex (suspending the history
// owner's worker), encoded and written without it (runs under the thread sanitizer in CI).

#include <gtest/gtest.h>

#include <thread>

#include "CheckpointRooms.h"
#include "HealRoom.h"

namespace kirvo::programme_testing {
namespace {

TEST(CheckpointThreaded, SavesAndExportsWhileTheMasterUploads) {
    PrivateDir dir;
    ProgrammeRoom room;
    room.state.recoveryPath = dir.file("master-recovery.bin");
    Client& master = room.publisher("src");
    feedHops(master, 0, 5);

    int uploaded = 0;
    std::thread uploader([&] {
        for (std::int64_t hop = 5; hop < 15; ++hop) uploaded += master.send(timedUpload(hop)) == "OK\n";
    });
    Reply exported;
    std::thread reader([&] { exported = exportReply(room, {"Q", "src", "-"}, 60); });
    room.services.saveRecovery(room.state);
    uploader.join();
    reader.join();
    EXPECT_EQ(uploaded, 10);
    // A checkpoint may be refused while the history owner cannot flush in time; one that is sent
    // decodes.
    ASSERT_TRUE(exported.written);
    if (exported.head != "ERR unavailable") {
        ASSERT_EQ(exported.head, "STATE\t" + std::to_string(exported.payload.size()));
        EXPECT_NE(decoded(exported.payload), nullptr);
    }

    // The last save after the uploads holds the whole measurement.
    room.services.saveRecovery(room.state);
    ProgrammeRoom restarted;
    restarted.state.recoveryPath = room.state.recoveryPath;
    restarted.services.loadRecovery(restarted.state);
    ASSERT_NE(restarted.services.recovered(), nullptr);
    EXPECT_DOUBLE_EQ(restarted.services.recovered()->seconds, 1.5);
}

} // namespace
} // namespace kirvo::programme_testing
