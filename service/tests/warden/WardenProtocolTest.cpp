// The socket protocol against the running service: framing limits, upload headers, pipelining, the
// connection limit and orderly stops with difficult clients. The service runs several connection
// threads, so these cases also run under the thread sanitizer.

#include <gtest/gtest.h>

#include "PacketMaker.h"
#include "WardenHarness.h"

namespace kirvo::test {
namespace {

const std::string emptyList = R"({"masterId":"","sources":[],"groups":[]})";

class WardenProtocolThreaded : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(w.ready); }
    void TearDown() override { EXPECT_EQ(w.stop(), 0) << "the service stops in order after every case"; }
    RunningWarden w;
};

TEST_F(WardenProtocolThreaded, LineOfTheLimitIsServedAndOneByteMoreEndsTheConnection) {
    Client c(w.socket);
    EXPECT_EQ(c.ask(std::string(1024, 'Z')), "ERR command");
    EXPECT_EQ(c.ask("C"), "CAP\ttransport,timecode,position,clock-runs") << "the connection stays open";
    EXPECT_EQ(c.ask(std::string(1025, 'Z')), "ERR too-long");
    EXPECT_TRUE(c.closedByPeer());

    Client unterminated(w.socket);
    ASSERT_TRUE(unterminated.send(std::string(1025, 'Z')));
    EXPECT_EQ(unterminated.line(), "ERR too-long") << "no newline needed to exceed the limit";
    EXPECT_TRUE(unterminated.closedByPeer());

    Client wide(w.socket);
    const auto reply = wide.ask("FORMATGROUPSET\t" + std::string(8000, 'g'));
    ASSERT_TRUE(reply);
    EXPECT_NE(*reply, "ERR too-long") << "group format lines may reach 8,192 bytes";
    EXPECT_EQ(wide.ask("L"), emptyList);
}

TEST_F(WardenProtocolThreaded, CarriageReturnIsInvalidAndEndsTheConnection) {
    Client c(w.socket);
    EXPECT_EQ(c.ask("L\r"), "ERR invalid");
    EXPECT_TRUE(c.closedByPeer());
}

TEST_F(WardenProtocolThreaded, LinesAreAnsweredInOrderWhateverTheReceiveBoundaries) {
    Client c(w.socket);
    ASSERT_TRUE(c.send("C\nL\n\nP\tnone\n"));
    EXPECT_EQ(c.line(), "CAP\ttransport,timecode,position,clock-runs");
    EXPECT_EQ(c.line(), emptyList);
    EXPECT_EQ(c.line(), "ERR command");
    EXPECT_EQ(c.line(), "ERR missing");
    ASSERT_TRUE(c.send("P\tno"));
    ASSERT_TRUE(waitUntil([&] { return c.allTaken(); })) << "the service reads the first half on its own";
    ASSERT_TRUE(c.send("ne\nC\n"));
    EXPECT_EQ(c.line(), "ERR missing");
    EXPECT_EQ(c.line(), "CAP\ttransport,timecode,position,clock-runs");
}

TEST_F(WardenProtocolThreaded, UploadHeadersAreCheckedBeforeAnyByteIsTaken) {
    const std::string packet = makePacket(0, 480);
    struct Case {
        const char* what;
        bool registered;
        std::string header;
    };
    const Case cases[] = {
        {"B before R", false, "B\t" + std::to_string(packet.size()) + "\t-\t-"},
        {"runs '-' with five fields", true, "B\t" + std::to_string(packet.size()) + "\t-\t-\t-"},
        {"host start unknown, end known", true, "B\t" + std::to_string(packet.size()) + "\t-\t480"},
        {"zero bytes", true, "B\t0\t-\t-"},
        {"too many bytes", true, "B\t524900\t-\t-"},
        {"clock bytes not a multiple of 33", true, "B\t" + std::to_string(packet.size()) + "\t-\t-\t-\t-\t34"},
        {"bad timecode", true, "B\t" + std::to_string(packet.size()) + "\t-\t-\t-\t25:0:0:abc:-"},
        {"I of 23 bytes", true, "I\tsrc:up\t23"},
        {"I for another source", true, "I\tsrc:other\t100"},
        {"I before R", false, "I\tsrc:up\t100"},
    };
    for (const auto& c : cases) {
        Client client(w.socket);
        if (c.registered) {
            ASSERT_EQ(client.ask(registrationLine("src:up", "M")), "OK") << c.what;
        }
        EXPECT_EQ(client.ask(c.header), "ERR header") << c.what;
        EXPECT_TRUE(client.closedByPeer()) << c.what;
    }
}

TEST_F(WardenProtocolThreaded, PacketUploadsArePublishedAndBadPacketsKeepTheConnection) {
    Client c(w.socket);
    ASSERT_EQ(c.ask(registrationLine("src:up", "M")), "OK");
    const std::string first = makePacket(0, 480);
    ASSERT_TRUE(c.send(packetUpload(first)));
    EXPECT_EQ(c.line(), "OK");
    // Host position, transport runs, timecode with host position, no clock runs.
    const std::string second = makePacket(480, 480);
    ASSERT_TRUE(
        c.send(packetUpload(second, "")
                   .replace(0, ("B\t" + std::to_string(second.size()) + "\t-\t-").size(),
                            "B\t" + std::to_string(second.size()) + "\t1000\t1480\tS80,P400\t25:0:0:3600.5:1000\t0")));
    EXPECT_EQ(c.line(), "OK");
    // A clock record that starts before the packet: the packet is refused, the connection kept.
    const std::string third = makePacket(960, 480);
    std::string clock(33, '\0');
    ASSERT_TRUE(c.send("B\t" + std::to_string(third.size()) + "\t-\t-\t-\t-\t33\n" + third + clock));
    EXPECT_EQ(c.line(), "ERR pcm");
    ASSERT_TRUE(c.send("B\t10\t-\t-\n0123456789"));
    EXPECT_EQ(c.line(), "ERR pcm") << "bytes that are no packet";
    EXPECT_EQ(c.ask("H"), "OK");
    EXPECT_EQ(c.ask("P\tsrc:up"), "ROLE\tsrc:up\tM\t0");
}

TEST_F(WardenProtocolThreaded, WordsOfTheReadFamiliesAndTheirPublisherRefusals) {
    Client reader(w.socket);
    Client publisher(w.socket);
    ASSERT_EQ(publisher.ask(registrationLine("src:p", "S")), "OK");
    const std::string heal = "\tM\tsrc:p\t1\t1\t1\t1\t1\t0\t10\t1";
    const std::string room64(64, 'r'), room65(65, 'r');
    const struct {
        Client* client;
        std::string line, reply;
    } cases[] = {
        {&reader, "J\tsrc:p\t-\t10", "ERR unavailable"},
        {&reader, "J\tM\tsrc:p", "ERR command"},
        {&reader, "V\tsrc:p\t1\t600", "ERR unavailable"},
        {&reader, "K\tsrc:p\t1\t-\t10", "ERR unavailable"},
        {&reader, "Y\tsrc:p\t1\t-\t10", "ERR unavailable"},
        {&reader, "Z\tsrc:p\t1\t-\t10", "ERR unavailable"},
        {&reader, "D\tsrc:p\t1", "ERR unavailable"},
        {&reader, "D\tS\tsrc:p\t1", "ERR unavailable"},
        {&reader, "D\tsrc:p", "ERR command"},
        {&reader, "W\tM\tsrc:p\t1\t-\t10", "ERR unavailable"},
        {&reader, "W10A\tM\tsrc:p\t1\tlive\t-\t10", "ERR unavailable"},
        {&reader, "W10I\tM\tsrc:p\t1\t-\t10", "ERR unavailable"},
        {&reader, "Q\tsrc:p\t-", "ERR unavailable"},
        {&reader, "S\tsrc:p\t480", "ERR unavailable"},
        {&reader, "G\tstem-key-x\t480", "ERR unavailable"},
        {&reader, "M", "ERR unavailable"},
        {&reader, "LOUDNESS\tsrc:p", "ERR unavailable"},
        {&reader, "RMS\tS\tsrc:p", "ERR unavailable"},
        {&reader, "HEALPLAN" + heal, "ERR invalid"}, // an end frame before the first
        {&publisher, "HEALAPPLY" + heal, "ERR refused"},
        {&publisher, "HEALPLAN" + heal, "ERR invalid"},                       // an end frame before the first
        {&reader, "HEALPLAN\tM\tsrc:p\t1\t1\t1\t1\t0\t10\t1", "ERR invalid"}, // a field short
        {&reader, "HEALAPPLY" + heal + "\tX", "ERR invalid"},                 // a twelfth field not "C"
        {&publisher, "HEALAPPLY\tM", "ERR refused"},                          // refused before parsing
        {&publisher, "LANHEALINFO\t" + room64 + "\tM\tsrc:p\t1\t1", "ERR refused"},
        {&publisher, "LANRESET\troom\tsrc:p\t1\t1\tM\tsrc:p\t1", "ERR refused"},
        {&reader, "LANHEALINFO\t" + room64 + "\tM\tsrc:p\t1", "ERR invalid"},
        {&reader, "LANHEALINFO\t" + room65 + "\tM\tsrc:p\t1\t1", "ERR invalid"},
        {&reader, "LANHEALINFO\t" + room64 + "\tM\tsrc:p\t1\t1", "ERR unavailable"},
        {&reader, "LANHEALCLEAR\t" + room64 + "\tM\tsrc:p\t0\t1\t1\t1", "ERR invalid"},
        {&reader, "FORMATSTATE\tsrc:p\t2\t0\t1\t0\t0\t-", "ERR refused"},
        {&publisher, "FORMATSTATE\tsrc:p\t2\t0\t1\t0\t0\t-", "ERR invalid"}, // stereo: no remote format
    };
    for (const auto& c : cases) EXPECT_EQ(c.client->ask(c.line), c.reply) << c.line;
}

TEST_F(WardenProtocolThreaded, InPauseResetAMasterTransportStartResetsItsRoom) {
    Client c(w.socket);
    ASSERT_EQ(c.ask(registrationLine("src:up", "M")), "OK");
    auto upload = [&](std::int64_t start, const std::string& runs) {
        const std::string packet = makePacket(start, 480);
        c.send("B\t" + std::to_string(packet.size()) + "\t-\t-\t" + runs + "\n" + packet);
        const auto reply = c.line();
        // Uploads are no heartbeat: on a slow sanitizer run, each history start (a master's rings
        // are large) could otherwise let the seat fall silent between the steps.
        EXPECT_EQ(c.ask("H"), "OK");
        return reply;
    };
    EXPECT_EQ(upload(0, "S480"), "OK");
    EXPECT_EQ(upload(480, "P480"), "OK");
    EXPECT_EQ(c.ask("T\tsrc:up"), "RESET\t0") << "in pause a start resets nothing";
    ASSERT_EQ(c.ask("N\tsrc:up\tpause-reset"), "OK");
    EXPECT_EQ(upload(960, "S100,U380"), "OK");
    EXPECT_EQ(upload(1440, "U200,P280"), "OK") << "unknown frames do not hide the stop before them";
    EXPECT_EQ(c.ask("T\tsrc:up"), "RESET\t1");
    EXPECT_EQ(upload(1920, "P480"), "OK");
    EXPECT_EQ(c.ask("T\tsrc:up"), "RESET\t1") << "playing on is no start";
}

TEST_F(WardenProtocolThreaded, ACheckpointUploadIsConsumedAndAnsweredWhileNoProgrammeCanTakeIt) {
    Client c(w.socket);
    ASSERT_EQ(c.ask(registrationLine("src:up", "M")), "OK");
    ASSERT_TRUE(c.send("I\tsrc:up\t100\n" + std::string(100, 'x') + "C\n"));
    EXPECT_EQ(c.line(), "ERR state");
    EXPECT_EQ(c.line(), "CAP\ttransport,timecode,position,clock-runs") << "the image bytes were consumed";
}

TEST_F(WardenProtocolThreaded, ClosingAPublishersConnectionDetachesItsSource) {
    // The room also drops a publisher 3 s after its last word. Gone sooner than that after its
    // heartbeat, the source can only have left with its connection; a starved run that sees it
    // later proves nothing, and tries again under another id.
    Client reader(w.socket);
    bool detached = false;
    for (int attempt = 0; attempt < 3 && !detached; ++attempt) {
        const std::string id = "src:gone" + std::to_string(attempt);
        std::chrono::steady_clock::time_point beat;
        {
            Client publisher(w.socket);
            ASSERT_EQ(publisher.ask(registrationLine(id, "M")), "OK");
            EXPECT_NE(reader.ask("L"), emptyList);
            beat = std::chrono::steady_clock::now();
            ASSERT_EQ(publisher.ask("H"), "OK");
        }
        ASSERT_TRUE(waitUntil([&] { return reader.ask("L") == emptyList; }));
        detached = std::chrono::steady_clock::now() - beat < std::chrono::seconds(3);
    }
    EXPECT_TRUE(detached) << "the source stayed until the room dropped it as silent";
}

TEST_F(WardenProtocolThreaded, The33rdSimultaneousConnectionIsClosedWithoutAWord) {
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 32; ++i) {
        clients.push_back(std::make_unique<Client>(w.socket));
        ASSERT_EQ(clients.back()->ask("C"), "CAP\ttransport,timecode,position,clock-runs") << "connection " << i;
    }
    Client refused(w.socket);
    ASSERT_TRUE(refused.connected()) << "the kernel accepts; the service closes";
    refused.send("C\n");
    EXPECT_TRUE(refused.closedByPeer());
    clients.front().reset();
    // The closed connection holds its place until the accept loop reaps it; until then a new one is
    // closed unanswered.
    EXPECT_TRUE(waitUntil([&] {
        Client next(w.socket);
        return next.ask("C") == "CAP\ttransport,timecode,position,clock-runs";
    })) << "a freed place is served again";
}

TEST_F(WardenProtocolThreaded, AClientThatStopsReadingDoesNotHoldUpTheStop) {
    Client stuck(w.socket);
    // Far more replies than the socket buffers hold, and never a read.
    std::string lines;
    for (int i = 0; i < 20000; ++i) lines += "L\n";
    std::thread writer([&] {
        for (int i = 0; i < 40; ++i)
            if (::send(stuck.fd(), lines.data(), lines.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) break;
    });
    writer.join();
    // The stop comes once the service is replying. Whether its send already waits for room then, or
    // the 2 s stall limit has dropped the connection, the stop must not wait for the client.
    ASSERT_TRUE(waitUntil([&] { return stuck.pending() > 0; }));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(w.stop(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

} // namespace
} // namespace kirvo::test
