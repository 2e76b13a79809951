/*
 * Runs process on one thread while the main thread reads results, ticks the timer, asks for resets
 * and prepares again. Timing differs from run to run, so no exact levels are checked: each
 * snapshot taken must have six channels, and at least one must have been published.
 */
#include "logic/processor/MeterProcessorState.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

using kirvo::plugin::HostPosition;
using kirvo::plugin::MeterProcessorState;

TEST(MeterProcessorThreaded, TheAudioThreadMetersWhileTheMessageThreadReadsResetsAndRebuilds) {
    MeterProcessorState m;
    m.overlayLink().setDirectory("/nonexistent/kirvo-overlay"); // no overlay host of this machine sees the run
    m.setTransportSync(kirvo::RerovevTransportSync::Mode::PauseReset);
    const std::vector<std::string> labels{"L", "R", "C", "LFE", "Ls", "Rs"};
    ASSERT_TRUE(m.prepare(48000.0, labels));
    // 333 does not divide the 960-sample interval evenly, so snapshots also fall due inside a
    // block.
    std::vector<std::vector<float>> data(6, std::vector<float>(333));
    for (int c = 0; c < 6; ++c)
        for (int i = 0; i < 333; ++i) data[c][i] = 0.3f * static_cast<float>(std::sin(0.01 * i * (c + 1)));
    std::vector<const float*> pointers;
    for (auto& d : data) pointers.push_back(d.data());

    std::atomic<bool> stop{false};
    std::thread audio([&] {
        std::int64_t host = 0;
        for (int b = 0; !stop.load(); ++b) {
            HostPosition p;
            p.position = true;
            p.hasSample = true;
            p.sample = host;
            p.playing = (b / 50) % 2 == 0; // stops and starts: pause-reset asks the timer to reset
            m.process(pointers.data(), 6, 333, p);
            // The host position stands still during stopped stretches and goes on from the same
            // sample afterwards.
            if (p.playing) host += 333;
        }
    });
    bool wrongCount = false;
    for (int tick = 0; tick < 2000; ++tick) {
        const auto& s = m.takeSnapshot();
        wrongCount |= s.peak.size() != 6u;
        // Level arrays are checked only when present, since the loop keeps turning them on and
        // off.
        wrongCount |= s.hasLevels && s.lv.peak.size() != 6u;
        (void)m.takePlainRms();
        (void)m.takeTransportStep();
        m.timerTick();
        // Turns levels on at ticks 0, 200, 400 and so on, and off at 100, 300 and so on.
        if (tick % 100 == 0) m.setLevels(tick % 200 == 0, {});
        if (tick % 300 == 0) m.requestReset();
        // The audio thread is not stopped for this, so process can be called between release and
        // prepare. Rate and labels stay the same, so six channels remain the right count.
        if (tick % 500 == 0) {
            m.release();
            ASSERT_TRUE(m.prepare(48000.0, labels));
        }
        (void)m.hostInfo();
        std::this_thread::yield();
    }
    stop.store(true);
    // The thread uses the meter and the buffers by reference, so it has to end before they go out
    // of scope.
    audio.join();
    EXPECT_FALSE(wrongCount);
    EXPECT_GT(m.snapshotsPublished(), 0u);
}

} // namespace
