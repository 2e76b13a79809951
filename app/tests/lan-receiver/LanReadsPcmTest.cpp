// The joined room's routes as sources: device rows, source records, the native PCM pull with its
// delay, cursor and stream, and the raw packets of the page.

#include <cstring>

#include "ReceiverSessionFixture.h"
#include "wire/AnalysisWire.h"

namespace kirvo {
namespace {

using namespace test;
using Client = RerovevRoomClient;

/// A packet of `frames` frames of two channels "c0", "c1" at 48 kHz.
LanBytes packet(int frames) {
    // The fields have to agree with each other for the packet to encode and decode: one label and
    // one availability entry per channel, two samples per frame, and an end that lies frames after
    // the start, so 5 frames span 1000 to 1005.
    AnalysisSnapshot s;
    s.generation = 7;
    s.continuityEpoch = 3;
    s.sampleRate = 48000;
    s.channels = 2;
    s.labels = {"c0", "c1"};
    s.requestedFrames = s.actualFrames = frames;
    s.sampleStart = 1000;
    s.sampleEnd = 1000 + frames;
    s.ready = true;
    s.availability.assign(2, 1);
    s.samples.assign(static_cast<std::size_t>(2 * frames), 0.25f);
    // The buffer gets exactly the size the encoder asks for, so the packet has no slack bytes at
    // its end.
    LanBytes bytes(static_cast<std::size_t>(AnalysisWire::packetSize(s, false)));
    EXPECT_GT(AnalysisWire::encodePacket(s, bytes.data(), static_cast<int>(bytes.size()), false), 0);
    return bytes;
}

// An empty answer stands for a read that gets no reply. Tests that look only at the request leave
// it empty, since the request is recorded all the same.
struct LanReadsPcm : LanReceiverSession {
    std::string master, group;
    std::optional<LanBytes> answer;

    void join(std::string_view flags) {
        joinManual();
        streamWith(inventory(flags, 2));
        const std::string room = digestOf("10.1.2.3:4000");
        master = "kirvo:connect:lan|m|" + room + "-master";
        group = "kirvo:connect:lan|g|" + room + "-" + digestOf("bus-1");
        answerReads([this] { return answer; });
    }
    // Clears the sent list first, so a pull that sends nothing reports that and not the request of
    // an earlier call. The pull's result is dropped; only its request text matters here.
    std::string request(const std::string& uid, std::int64_t delay, std::optional<Client::PCMCursor> since) {
        sent.clear();
        (void)receiver->takeNativePCM(*receiver->source(uid), 5, since, delay);
        return sent.empty() ? "(nothing sent)" : sent.back();
    }
    // Builds the request from the live inventory for the same 5 frames that request() pulls, so
    // the two texts can be compared directly.
    std::string expected(std::string_view route, bool timed, std::int64_t delay,
                         std::optional<RerovevLanInventory::Cursor> since) {
        return *receiver->scope()->inventory.pcmRequest(route, 5, timed, delay, since);
    }
};

TEST_F(LanReadsPcm, WithoutARoomThereAreNoSourcesAndNothingIsRead) {
    EXPECT_TRUE(receiver->nativeSources().empty());
    EXPECT_FALSE(receiver->source("kirvo:connect:lan|m|x-master"));
    // The source is made by hand because a receiver without a room hands none out. The pull must
    // refuse it by its uid instead of trusting the record.
    Client::Source source;
    source.uid = "kirvo:connect:lan|m|x-master";
    EXPECT_FALSE(receiver->takeNativePCM(source, 800, std::nullopt, 0));
    EXPECT_FALSE(receiver->takePCM(source.uid, 800, 0));
}

TEST_F(LanReadsPcm, RowsAndRecordsOfTheRoutes) {
    join(R"("plainRms":true,"remoteBusFormat":true,)");
    const auto rows = receiver->nativeSources();
    ASSERT_EQ(rows.size(), 2u);
    const std::string room = digestOf("10.1.2.3:4000");
    // The room offers bus formats, yet canBusFormat is false: this group has 2 channels, and the
    // offer needs 8, 10 or 14.
    EXPECT_EQ(rows[1].toJson(), R"({"uid":")" + group +
                                    R"(","name":"LAN · Drums","channels":2,"sampleRate":48000,"kind":"rerovev",)"
                                    R"("labels":["c0","c1"],"roomId":"lan-)" +
                                    room + R"(","stemName":"Drums","canBusFormat":false})");
    EXPECT_EQ(*rows[0].findString("stemName"), "");

    const auto source = receiver->source(group);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->id, "bus-1");
    EXPECT_TRUE(source->isGroup && source->lan && source->supportsPlainRms);
    // The stem name appears in the device row but stays unset in the source record, so code that
    // takes the record must not rely on it.
    EXPECT_FALSE(source->shared || source->room || source->groupId || source->stemName);
    EXPECT_EQ(source->name, "LAN · Drums");
    EXPECT_EQ(source->roomId, "lan-" + room);
}

TEST_F(LanReadsPcm, ANativePullAsksWhatTheRoomOffersAndSendsOnlyItsOwnStreamsCursor) {
    join(R"("timedPCM":true,"deltaPCM":true,"timedStemSyncPCM":true,"stemSyncPCM":true,"originalClock":true,)");
    const auto scope = *receiver->scope();
    const auto& masterRoute = scope.uids.at(master);
    // The cursor is tied to the stream it was read from, here the master's at delay 0.
    const Client::PCMCursor cursor{9, 2, 4000, RerovevLanReceiver::streamID(scope, masterRoute, 0)};
    // The master is pulled at delay 0 although 45 was asked for, so its stream id still matches
    // and the cursor goes along.
    EXPECT_EQ(request(master, 45, cursor), expected("main", true, 0, RerovevLanInventory::Cursor{9, 2, 4000}));
    Client::PCMCursor other = cursor;
    // Only the first part differs from the room's own 7|3|main|0. A position in another stream
    // means nothing in this one, so the pull starts without a cursor.
    other.stream = "8|3|main|0";
    EXPECT_EQ(request(master, 0, other), expected("main", true, 0, std::nullopt));
    // With timed stem sync on offer, the group's request does carry the delay of 45.
    EXPECT_NE(request(group, 45, std::nullopt).find("\tD45"), std::string::npos);
}

TEST_F(LanReadsPcm, WithoutTimedStemSyncAGroupIsPulledAtDelayZero) {
    join(R"("timedPCM":true,"stemSyncPCM":true,)");
    // The room offers timed PCM and stem sync but not the two combined, so the asked delay of 45
    // falls back to 0 while the pull stays timed.
    EXPECT_EQ(request(group, 45, std::nullopt), expected("bus-1", true, 0, std::nullopt));
    const auto scope = *receiver->scope();
    EXPECT_EQ(RerovevLanReceiver::nativeStemDelay(scope.inventory, scope.uids.at(group), 45), 0);
}

TEST_F(LanReadsPcm, AnUntimedRoomIsPulledWithPcmAndItsWindowCarriesTheStream) {
    join("");
    answer = packet(5);
    const auto source = *receiver->source(master);
    const auto window = receiver->takeNativePCM(source, 5, std::nullopt, 0);
    EXPECT_EQ(sent.back(), expected("main", false, 0, std::nullopt));
    ASSERT_TRUE(window);
    EXPECT_EQ(window->lanStream, "7|3|main|0");
    // A partial window is refused.
    answer = packet(4);
    // Four frames came for the five asked. The packet itself is well formed, so it is the frame
    // count that refuses it.
    EXPECT_FALSE(receiver->takeNativePCM(source, 5, std::nullopt, 0));
    answer = LanBytes{'E', 'R', 'R'};
    EXPECT_FALSE(receiver->takeNativePCM(source, 5, std::nullopt, 0));
}

TEST_F(LanReadsPcm, ATimedReplyDecodesWithItsHeader) {
    join(R"("timedPCM":true,)");
    const auto p = packet(5);
    // The size in the line counts only the packet that follows the line feed, not the line itself.
    // The span 1000:1005 repeats the packet's own start and end.
    const std::string line =
        "DATA\t" + std::to_string(p.size()) + "\tP2,S3\t5\t25:0:0:-\tP\tpause\t1:7:3:1000:1005:0:2:1\n";
    answer = LanBytes(line.begin(), line.end());
    answer->insert(answer->end(), p.begin(), p.end());
    const auto window = receiver->takeNativePCM(*receiver->source(group), 5, std::nullopt, 45);
    ASSERT_TRUE(window);
    // The pull asked for a delay of 45, but this room offers no timed stem sync, so the stream
    // ends in 0, the delay really used.
    EXPECT_EQ(window->lanStream, "7|3|bus-1|0");
    EXPECT_EQ(window->lanTransportSync, "pause");
}

TEST_F(LanReadsPcm, ThePagesPacketIsHandedOnWhole) {
    join(R"("stemSyncPCM":true,)");
    // The shortest packet accepted: 67 bytes that begin with the mark. The rest is zero and 800
    // frames were asked for, so neither the content nor the frame count is checked on this path.
    LanBytes header(67, 0);
    std::memcpy(header.data(), "KRAV", 4);
    answer = header;
    EXPECT_EQ(receiver->takePCM(group, 800, 45), header);
    EXPECT_EQ(sent.back(), *receiver->scope()->inventory.pcmRequest("bus-1", 800, false, 45, std::nullopt));
    // One byte less, 66, is refused even though the mark is intact.
    answer->pop_back();
    EXPECT_FALSE(receiver->takePCM(group, 800, 0));
    header[0] = 'X';
    answer = header;
    EXPECT_FALSE(receiver->takePCM(group, 800, 0));
    sent.clear();
    // A delay other than 0 is for groups only, so the master's pull is refused before anything is
    // sent.
    EXPECT_FALSE(receiver->takePCM(master, 800, 45));
    EXPECT_TRUE(sent.empty());
}

} // namespace
} // namespace kirvo
