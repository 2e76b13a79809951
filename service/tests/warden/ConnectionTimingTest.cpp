// What a connection keeps of each source's timing between uploads: the timecode description, the
// clock anchor at the packet's end and the continuity of the host mapping. Runs one connection
// in-process over a socket pair so the room state can be inspected.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include "PacketMaker.h"
#include "WardenHarness.h"
#include "warden/CommandDispatcher.h"
#include "warden/Connection.h"
#include "warden/ProgrammeServices.h"
#include "warden/RoomState.h"
#include "warden/platform/ServiceSend.h"

namespace kirvo::test {
namespace {

// One connection is served on its own thread while the test body plays the client at the other end
// of the socket pair. Each upload waits for its reply line before the test reads the room state,
// so the assertions see the state that upload left behind.
class ConnectionThreaded : public ::testing::Test {
protected:
    ConnectionThreaded() : state(7, 1, 2, 3), dispatcher(state, services) {
        int sv[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        client.reset(sv[1]);
        // Bounds the wait for a reply that never comes: the read loop in exchange then ends
        // instead of blocking the run.
        platform::setTimeouts(client.get(), hangBoundMs, hangBoundMs);
        // The descriptor is captured by value because sv is gone once the constructor returns;
        // from then on the connection's UniqueFd owns it.
        server = std::thread([this, fd = sv[0]] {
            Connection c(state, services, dispatcher, platform::UniqueFd(fd), "socket-1");
            c.serve();
        });
    }
    ~ConnectionThreaded() override {
        // Closing the client end comes first because it is what ends serve(); joining before it
        // would wait on a server still waiting for input. The thread may already have been joined
        // by the test, hence joinable().
        client.reset();
        if (server.joinable()) server.join();
    }

    // Reads one byte at a time so nothing past this reply's newline is consumed. If the connection
    // closes or times out, it returns what has arrived so far, without the newline.
    std::string exchange(const std::string& bytes) {
        platform::sendAll(client.get(), bytes);
        std::string line;
        char c = 0;
        while (::recv(client.get(), &c, 1, 0) == 1 && c != '\n') line.push_back(c);
        return line;
    }
    // The tail is appended straight after hostEnd, so it must bring its own leading tab. The size
    // field counts the packet alone; clockBytes must be announced by the tail's last field.
    std::string upload(std::int64_t start, const std::string& hostStart, const std::string& hostEnd,
                       const std::string& tail = "", const std::string& clockBytes = "") {
        const std::string packet = makePacket(start, 480);
        return exchange("B\t" + std::to_string(packet.size()) + "\t" + hostStart + "\t" + hostEnd + tail + "\n" +
                        packet + clockBytes);
    }
    // Returns a copy made under the mutex, since the server thread changes the entry. at() throws
    // when the source has no entry.
    SourceTimecode timing() {
        std::lock_guard lock(state.authorityMutex);
        return state.sourceTimecode.at("src:a");
    }

    // Declaration order matters: the dispatcher is constructed from state and services, so both
    // must come before it.
    ProgrammeServices services;
    RoomState state;
    CommandDispatcher dispatcher;
    platform::UniqueFd client;
    std::thread server;
};

TEST_F(ConnectionThreaded, TimingFollowsTheUploadsAndLeavesWithThePublisher) {
    ASSERT_EQ(exchange(registrationLine("src:a", "M") + "\n"), "OK");

    // One run covering the whole 480-sample packet encodes to 33 bytes, the count the upload
    // header announces below.
    AnalysisClockRun run{0, 480, 0, 12.5, true};
    std::string clock(33, '\0');
    ASSERT_EQ(RerovevClockRuns::encode({&run, 1}, reinterpret_cast<std::uint8_t*>(clock.data()), clock.size()), 33u);
    // The timecode's last part, 1000, is kept as hostSample and not in the text, which ends at the
    // origin 10.5.
    ASSERT_EQ(upload(0, "1000", "1480", "\tP480\t25:0:1:10.5:1000\t33", clock), "OK");
    SourceTimecode t = timing();
    EXPECT_EQ(t.text, "25:0:1:10.5");
    EXPECT_EQ(t.frameRateBase, 25u);
    EXPECT_TRUE(t.drop);
    EXPECT_TRUE(t.originKnown);
    EXPECT_EQ(t.editOriginSeconds, 10.5);
    EXPECT_TRUE(t.hostKnown);
    EXPECT_EQ(t.hostSample, 1000);
    ASSERT_TRUE(t.clockAnchor);
    EXPECT_EQ(t.clockAnchor->localEnd, 480);
    EXPECT_EQ(t.clockAnchor->seconds, 12.5);
    ASSERT_TRUE(t.hostMapping);
    EXPECT_EQ(t.hostMapping->mappingStartHost, 1000);

    ASSERT_EQ(upload(480, "1480", "1960"), "OK") << "no timecode field: the description stays";
    t = timing();
    EXPECT_EQ(t.text, "25:0:1:10.5");
    EXPECT_FALSE(t.clockAnchor) << "rebuilt from this packet, which has no clock run";
    ASSERT_TRUE(t.hostMapping);
    EXPECT_EQ(t.hostMapping->mappingStartHost, 1000) << "the mapping continues";
    EXPECT_EQ(t.hostMapping->hostEnd, 1960);

    // The source samples continue at 960, but the host range starts at 5000 where 1960 would have
    // continued it.
    ASSERT_EQ(upload(960, "5000", "5480"), "OK");
    EXPECT_EQ(timing().hostMapping->mappingStartHost, 5000) << "a host jump starts a new mapping";

    // A timecode field of "-" clears the description, unlike the omitted field above; host bounds
    // of "-" drop the mapping.
    ASSERT_EQ(upload(1440, "-", "-", "\t-\t-"), "OK");
    t = timing();
    EXPECT_EQ(t.text, "");
    EXPECT_EQ(t.frameRateBase, 0u);
    EXPECT_FALSE(t.hostKnown);
    EXPECT_FALSE(t.hostMapping);

    // Joining first makes sure the connection has finished detaching before the state is checked.
    client.reset();
    server.join();
    std::lock_guard lock(state.authorityMutex);
    EXPECT_EQ(state.sourceTimecode.count("src:a"), 0u);
    EXPECT_TRUE(state.authority.sources().empty()) << "the connection's end detaches its publisher";
}

} // namespace
} // namespace kirvo::test
