// The real pull timer on a worker queue against the fake room, while the main thread reads
// snapshots, changes the stem delay and stops.

#include "RerovevFixture.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kirvo::test {
namespace {

TEST(RerovevThreaded, TimerPullsWhileTheMainThreadReadsAndStops) {
    FakeAudioSystem system;
    CaptureGate gate;
    ManualMainExecutor main;
    ManualSerialQueue synthetic{"kirvo.synthetic"};
    ThreadSerialQueue receiver{"kirvo.rerovev.receiver"};
    NativeInput::ProcessState process;
    FakeRoomClient room;
    room.sources[kStemUID] = sharedSource(kStemUID);
    std::int64_t end = 0;
    room.onTake = [&end](const Room::Source&, std::int64_t frames, std::int64_t) -> std::optional<Room::PCM> {
        end += 800; // a little more than one 60 Hz period at 48 kHz
        return window(1, 1, end - frames, frames);
    };
    std::atomic<int> transports{0};
    auto input = NativeInput::create({system, gate, main, synthetic, process, {}, &room, &receiver, {}});
    RerovevHooks hooks;
    hooks.onRerovevTransport = [&](const std::string&, std::uint64_t, const RerovevTransport&) { ++transports; };
    input->setRerovevHooks(std::move(hooks));

    ASSERT_EQ(input->start(kStemUID, 0, {}), std::nullopt);
    int snapshots = 0;
    const auto pulledEnough = [&] {
        const auto held = room.lock();
        return room.takes.size() >= 5;
    };
    // At least 300 ms of reads against the timer, and on until it has pulled and reported, however
    // late a busy machine runs it.
    const auto least = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    int i = 0;
    const bool reported = waitUntil([&] {
        if (input->takeSnapshot()) ++snapshots;
        (void)input->currentRerovevResetEpoch();
        if (i % 50 == 0) input->setRerovevStemDelay(kStemUID, input->currentSession(), (i / 50 % 2) * 5);
        ++i;
        return std::chrono::steady_clock::now() >= least && transports.load() > 0 && snapshots > 0 && pulledEnough();
    });
    EXPECT_TRUE(reported);
    input->stop();
    EXPECT_FALSE(input->running());
    EXPECT_EQ(input->currentSession(), 0u);
    EXPECT_GT(transports.load(), 0);
    EXPECT_GT(snapshots, 0);
    const auto held = room.lock();
    EXPECT_GE(room.takes.size(), 5u);
}

} // namespace
} // namespace kirvo::test
