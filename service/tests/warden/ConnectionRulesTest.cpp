// Rules of the connection loop that a client cannot see directly: replies leave only after the
// service mutex is released, a stop is noticed between pipelined requests, and a source read takes
// the clock anchor only when it ends exactly where the window ends. Runs a connection in-process
// with a reply sink, so each reply can be inspected as it is sent.

#include <gtest/gtest.h>

#include <thread>

#include "PacketMaker.h"
#include "warden/CommandDispatcher.h"
#include "warden/Connection.h"
#include "warden/ProgrammeServices.h"
#include "warden/RoomState.h"
#include "warden/TimingSuffix.h"
#include "warden/platform/StopSignal.h"

namespace kirvo::test {
namespace {

class ConnectionRulesThreaded : public ::testing::Test {
protected:
    ConnectionRulesThreaded() : state(7, 1, 2, 3), dispatcher(state, services) {}
    ~ConnectionRulesThreaded() override { platform::clearStopRequest(); }

    ProgrammeServices services;
    RoomState state;
    CommandDispatcher dispatcher;
};

TEST_F(ConnectionRulesThreaded, AnUploadIsAnsweredAfterTheMutexIsReleased) {
    std::vector<std::pair<std::string, bool>> replies; // reply and whether another thread could lock
    Connection c(
        state, services, dispatcher,
        [&](std::string_view text) {
            bool free = false;
            std::thread probe([&] {
                free = state.authorityMutex.try_lock();
                if (free) state.authorityMutex.unlock();
            });
            probe.join();
            replies.emplace_back(std::string(text), free);
            return true;
        },
        "socket-1");
    ASSERT_TRUE(c.feed(registrationLine("src:a", "M") + "\n" + packetUpload(makePacket(0, 480)) + "L\n"));
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(replies[1].first, "OK\n");
    for (const auto& [text, free] : replies) EXPECT_TRUE(free) << text;
    c.finish();
}

TEST_F(ConnectionRulesThreaded, AStopIsNoticedBetweenPipelinedRequests) {
    std::vector<std::string> replies;
    Connection c(
        state, services, dispatcher,
        [&](std::string_view text) {
            replies.emplace_back(text);
            platform::requestStop(); // as if SIGTERM arrived while the first reply went out
            return true;
        },
        "socket-1");
    EXPECT_FALSE(c.feed("C\nC\nC\n"));
    EXPECT_EQ(replies.size(), 1u);
    c.finish();
}

TEST(TimingRules, ASourceReadTakesTheClockAnchorOnlyWhenItEndsAtTheWindowsEnd) {
    RoomState state(7, 1, 2, 3);
    SourceTimecode& tc = state.sourceTimecode["src:a"];
    tc.clockAnchor = SourceClockAnchor{1, 100, 480, 0, 12.5, true};
    AnalysisSnapshot window = sineSnapshot(0, 480);
    window.continuityEpoch = 9;
    EXPECT_EQ(readPCMTiming(state, "src:a", window, false, false).clock, "1:1:9:100:480:0:12.5:1");
    window = sineSnapshot(0, 400); // a window that ends before the anchor
    EXPECT_EQ(readPCMTiming(state, "src:a", window, false, false).clock, "U");
    window = sineSnapshot(0, 480, 2); // another generation
    EXPECT_EQ(readPCMTiming(state, "src:a", window, false, false).clock, "U");
}

} // namespace
} // namespace kirvo::test
