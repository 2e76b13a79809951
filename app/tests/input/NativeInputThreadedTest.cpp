// The synthetic source on a real "kirvo.synthetic" thread while other threads read.

#include "gate/CaptureGate.h"
#include "input/NativeInput.h"
#include "input/exec/RepeatingTimer.h"
#include "input/exec/SerialQueue.h"
#include "input/platform/FakeAudioSystem.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using kirvo::NativeInput;
using namespace std::chrono_literals;

// Repeats start and stop on one input while a reader polls without pause, so each run creates and
// removes a core under a concurrent reader.
TEST(NativeInputThreaded, SyntheticStartsAndStopsWhileAnotherThreadReadsSnapshots) {
    kirvo::FakeAudioSystem system;
    kirvo::CaptureGate gate;
    kirvo::ManualMainExecutor main;
    kirvo::ThreadSerialQueue queue("kirvo.synthetic");
    NativeInput::ProcessState process;
    process.analysisSelfTestMode = true;
    // No stream factory is needed, because self-test mode starts the synthetic source and opens no
    // device.
    const auto input = NativeInput::create({system, gate, main, queue, process, nullptr});

    std::atomic<bool> done{false};
    std::atomic<int> snapshots{0};
    // Readers take coreLock against the ticks and the stops; they never see a half-made core.
    std::thread reader([&] {
        while (!done.load()) {
            if (const auto snapshot = input->takeSnapshot()) {
                EXPECT_NE(snapshot->session, 0u);
                EXPECT_EQ(snapshot->json.front(), '{');
                snapshots.fetch_add(1);
            }
            (void)input->readHistoryStatistics();
            (void)input->feed(32);
            std::this_thread::yield();
        }
    });
    for (int run = 0; run < 3; ++run) {
        ASSERT_EQ(input->start("", 0, {}), std::nullopt);
        // Read anew in each run, so the wait asks for a further snapshot and is not met by the
        // count of earlier runs.
        const int before = snapshots.load();
        EXPECT_TRUE(kirvo::test::waitUntil([&] { return snapshots.load() > before; }));
        input->stop();
        EXPECT_FALSE(input->running());
        EXPECT_EQ(input->currentSession(), 0u);
    }
    // Must come before the join, since the reader loops until it sees the flag.
    done.store(true);
    reader.join();
}

TEST(NativeInputThreaded, ATimerCancelledAndSyncedNeverTicksAgain) {
    kirvo::ThreadSerialQueue queue("timer");
    std::atomic<int> ticks{0};
    kirvo::RepeatingTimer timer(queue, 0ms, 1ms, [&] { ticks.fetch_add(1); });
    ASSERT_TRUE(kirvo::test::waitUntil([&] { return ticks.load() >= 3; }));
    timer.cancel();
    // The queue runs one job at a time, so this empty job returns only after a tick already under
    // way has finished. Without it, such a tick could still raise the count after it is read
    // below.
    queue.sync([] {});
    const int after = ticks.load();
    // Ten periods of the 1 ms timer, time enough for a surviving timer to show itself.
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ticks.load(), after);
}

} // namespace
