// The master uploads on its own thread while the main thread saves the recovery file and a reader
// exports the checkpoint: the checkpoint is built under the service mutex (suspending the history
// owner's worker), encoded and written without it (runs under the thread sanitizer in CI).

#include <gtest/gtest.h>

#include <atomic>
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

    std::atomic<bool> done{false};
    int uploaded = 0;
    std::thread uploader([&] {
        for (std::int64_t hop = 5; hop < 25; ++hop) uploaded += master.send(timedUpload(hop)) == "OK\n";
        done = true;
    });
    int saves = 0, exports = 0;
    std::thread reader([&] {
        while (!done) {
            const Reply reply = exportReply(room, {"Q", "src", "-"});
            exports += reply.head.rfind("STATE\t", 0) == 0 && decoded(reply.payload) != nullptr;
        }
    });
    while (!done) {
        room.services.saveRecovery(room.state);
        ++saves;
    }
    uploader.join();
    reader.join();
    EXPECT_EQ(uploaded, 20);
    EXPECT_GE(saves, 1);
    EXPECT_GE(exports, 1);

    // The last save after the uploads holds the whole measurement.
    room.services.saveRecovery(room.state);
    ProgrammeRoom restarted;
    restarted.state.recoveryPath = room.state.recoveryPath;
    restarted.services.loadRecovery(restarted.state);
    ASSERT_NE(restarted.services.recovered(), nullptr);
    EXPECT_DOUBLE_EQ(restarted.services.recovered()->seconds, 2.5);
}

} // namespace
} // namespace kirvo::programme_testing
