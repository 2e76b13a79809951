/*
 * Calls process() on one thread while another releases, prepares and resets the same processor,
 * then checks that a programme runs and none is parked.
 */
#include "ProgrammeTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kirvo::plugin {
namespace {

TEST(ProgrammeLifecycleThreaded, TheAudioThreadMetersWhileTheProgrammeParksResumesAndResets) {
    MeterProcessorState m;
    ASSERT_TRUE(m.prepare(48000.0, test::kStereo));
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        while (!stop.load()) test::play(m, 48000.0, 0.1);
    });
    for (int i = 0; i < 20; ++i) {
        m.release();
        ASSERT_TRUE(m.prepare(48000.0, test::kStereo));
        if (i % 5 == 4) m.requestReset();
        // True for i = 6, which prepares the same rate again, and i = 13, which changes to 44100.
        if (i % 7 == 6) {
            ASSERT_TRUE(m.prepare(i % 2 ? 44100.0 : 48000.0, test::kStereo));
        }
    }
    stop = true;
    // The thread uses m and stop by reference, so it must end before they do.
    audio.join();
    auto p = m.lockProgramme();
    EXPECT_NE(p->runningOwner(), nullptr);
    EXPECT_EQ(p->suspendedOwner(), nullptr);
}

} // namespace
} // namespace kirvo::plugin
