// Rules of the connection loop that a client cannot see directly: replies leave only after the
// service mutex is released, a stop is noticed between pipelined requests, and a source read takes
// the clock anchor only when it ends exactly where the window ends. Runs a connection in-process
// with a reply sink, so each reply can be inspected as it is sent.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "PacketMaker.h"
#include "WardenHarness.h"
#include "warden/CommandDispatcher.h"
#include "warden/Connection.h"
#include "warden/ProgrammeServices.h"
#include "warden/RoomState.h"
#include "warden/TimingSuffix.h"
#include "warden/platform/StopSignal.h"
#include "warden/platform/ServiceSend.h"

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

/// The clock the room reads, moved by hand.
std::int64_t manualNow = 0;
std::int64_t manualClock() {
    return manualNow;
}

/// Services whose master packets take `holdNs` of the clock under the mutex (a restore, say).
struct SlowMasterServices : ProgrammeServices {
    std::int64_t holdNs = 0;
    void beforeMasterPacket(RoomState&, const std::string&, const AnalysisSnapshot&) override { manualNow += holdNs; }
};

TEST(ConnectionActivityThreaded, AnAcceptedMasterUploadCountsAsThePublishersActivity) {
    // Registered at 1 s, the master's upload arrives at 2.5 s and is served until 6 s: its next
    // heartbeat, right after, must find it still registered (silent for more than 3 s it is not).
    SlowMasterServices services;
    services.holdNs = 3'500'000'000;
    RoomState state(7, 1, 2, 3);
    state.clock = &manualClock;
    CommandDispatcher dispatcher(state, services);
    std::vector<std::string> replies;
    Connection c(
        state, services, dispatcher,
        [&](std::string_view text) {
            replies.emplace_back(text);
            return true;
        },
        "socket-1");
    manualNow = 1'000'000'000;
    ASSERT_TRUE(c.feed(registrationLine("src:a", "M") + "\n"));
    manualNow = 2'500'000'000;
    ASSERT_TRUE(c.feed(packetUpload(makePacket(0, 480))));
    ASSERT_TRUE(c.feed("H\n"));
    EXPECT_EQ(replies, (std::vector<std::string>{"OK\n", "OK\n", "OK\n"}));
    c.finish();
}

/// Services whose paged reads fail with an exception nothing else catches.
struct ThrowingServices : ProgrammeServices {
    bool serveIndexed(RoomState&, int, const std::vector<std::string>&, const std::string&, const std::string&,
                      const std::string&) override {
        throw std::runtime_error("page store corrupt");
    }
};

TEST(ConnectionEndThreaded, AnExceptionThatEndsAConnectionIsLoggedWithItsPeerAndReason) {
    ThrowingServices services;
    RoomState state(7, 1, 2, 3);
    CommandDispatcher dispatcher(state, services);
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    platform::UniqueFd client(sv[1]);
    platform::setTimeouts(client.get(), hangBoundMs, hangBoundMs);
    ::testing::internal::CaptureStderr();
    std::thread server(
        [&, fd = sv[0]] { Connection(state, services, dispatcher, platform::UniqueFd(fd), "socket-9").serve(); });
    ASSERT_TRUE(platform::sendAll(client.get(), registrationLine("src:a", "M") + "\nJ\tsrc:a\t-\t10\n"));
    std::string received;
    char byte = 0;
    while (::recv(client.get(), &byte, 1, 0) == 1) received.push_back(byte); // until the service closes
    server.join();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(received, "OK\n");
    EXPECT_NE(log.find("socket-9"), std::string::npos) << log;
    EXPECT_NE(log.find("src:a"), std::string::npos) << log;
    EXPECT_NE(log.find("page store corrupt"), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    // It still detached its publisher.
    std::lock_guard lock(state.authorityMutex);
    EXPECT_TRUE(state.authority.sources().empty());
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
