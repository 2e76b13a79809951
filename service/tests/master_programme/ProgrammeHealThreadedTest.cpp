// A heal copied, planned and committed while the master keeps uploading on its own connection
// (runs under the thread sanitizer in CI).

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "HealRoom.h"

namespace kirvo::programme_testing {
namespace {

TEST(ProgrammeHealThreaded, ACommitWhileTheMasterUploads) {
    ProgrammeRoom room;
    RerovevMasterProgramme& p = room.programme();
    Client& master = room.publisher("src");
    constexpr std::int64_t kFed = 30;
    feedHops(master, 0, kFed);

    constexpr std::int64_t kUploads = 16;
    std::atomic<std::int64_t> uploaded{0};
    std::thread uploader([&] {
        for (std::int64_t h = kFed; h < kFed + kUploads; ++h)
            if (master.send(timedUpload(h)) == "OK\n") uploaded.fetch_add(1);
    });

    HealWork work;
    std::uint64_t serial = 0;
    const char* failed = nullptr;
    {
        std::lock_guard lock(room.state.authorityMutex);
        serial = p.view.sessionSerial;
        failed = copyHealSource(p, work, false);
    }
    if (!failed) failed = planHeal(work, timecodeWindow(1.0, 3.0)); // without the lock
    std::string status = failed ? failed : "";
    if (!failed) {
        std::lock_guard lock(room.state.authorityMutex);
        status = commitHeal(p, work);
    }
    uploader.join();

    ASSERT_EQ(status, "Ok");
    EXPECT_EQ(uploaded.load(), kUploads);
    std::lock_guard lock(room.state.authorityMutex);
    EXPECT_EQ(p.view.sessionSerial, serial + 1);
    // The window keeps 10..29; every hop that arrived after the copy is kept, whether it came
    // before or after the commit, and those that came before the copy are not.
    const IngesterState state = p.ingester->state();
    EXPECT_EQ(state.hops.retained, std::uint64_t{kFed + kUploads});
    const std::uint64_t tailStart = p.activeHeal->index.tailStart;
    EXPECT_GE(tailStart, std::uint64_t{kFed});
    EXPECT_EQ(p.liveRetainedHops(state), 20u + state.hops.retained - tailStart);
    EXPECT_EQ(p.evidence->evidence.measuredHops, 20u + state.hops.retained - tailStart);
    EXPECT_EQ(p.lastSampleEnd, (kFed + kUploads) * kHopFrames);
}

} // namespace
} // namespace kirvo::programme_testing
