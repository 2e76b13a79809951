// The timeline task on its own worker queue, with slow pages, while the pull on the receiver
// worker changes the timeline target and the main thread stops the source.

#include "RerovevFixture.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kirvo::test {
namespace {

TEST(RerovevTimelineThreaded, SlowPagesWhileThePullChangesTheTargetAndTheMainThreadStops) {
    FakeAudioSystem system;
    CaptureGate gate;
    ManualMainExecutor main;
    ManualSerialQueue synthetic{"kirvo.synthetic"};
    NativeInput::ProcessState process;
    FakeRoomClient room;
    room.sources[kMasterUID] = sharedSource(kMasterUID);
    Room::Programme programme;
    programme.sessionSerial = 7;
    room.programmes[kMasterUID] = programme;
    room.timelines[kMasterUID] = {7, 0, 5000, true, std::nullopt};
    room.timelineDelay = std::chrono::milliseconds(300);
    std::int64_t end = 0;
    room.onTake = [&end](const Room::Source&, std::int64_t frames, std::int64_t) -> std::optional<Room::PCM> {
        end += 800;
        return window(1, 1, end - frames, frames);
    };
    ThreadSerialQueue receiver{"kirvo.rerovev.receiver"};
    ThreadSerialQueue timeline{"kirvo.rerovev.timeline"};
    auto input = NativeInput::create({system, gate, main, synthetic, process, {}, &room, &receiver, {}, &timeline});
    std::atomic<int> pages{0};
    std::atomic<int> programmes{0};
    RerovevHooks hooks;
    hooks.onRerovevProgramme = [&](const std::string&, std::uint64_t, const auto&, const auto&, const auto&) {
        ++programmes;
    };
    hooks.onRerovevTimelinePage = [&](const std::string&, std::uint64_t, const auto& page) {
        EXPECT_FALSE(page->rows.empty());
        ++pages;
    };
    input->setRerovevHooks(std::move(hooks));

    ASSERT_EQ(input->start(kMasterUID, 0, {}), std::nullopt);
    // The first poll starts paging; once a page of session 7 is handed, a new programme session
    // makes the next poll (1 s later) change the target while a slow page is on its way.
    ASSERT_TRUE(waitUntil([&] { return pages.load() >= 1; }));
    {
        const auto held = room.lock();
        room.programmes[kMasterUID].sessionSerial = 8;
        room.timelines[kMasterUID].sessionSerial = 8;
    }
    ASSERT_TRUE(waitUntil(
        [&] {
            (void)input->rerovevTimeline();
            (void)input->currentSession();
            return programmes >= 2;
        },
        kHangBound, std::chrono::milliseconds(5)));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    input->stop();
    timeline.sync([] {});
    const int handed = pages;
    EXPECT_GE(handed, 1);
    const auto state = input->rerovevTimeline();
    EXPECT_EQ(state.serial, std::nullopt);
    EXPECT_FALSE(state.inFlight);
    timeline.sync([] {});
    EXPECT_EQ(pages, handed);
    const auto held = room.lock();
    ASSERT_GE(room.timelineCalls.size(), 2u);
    EXPECT_EQ(room.timelineCalls.front().sessionSerial, 7u);
}

} // namespace
} // namespace kirvo::test
