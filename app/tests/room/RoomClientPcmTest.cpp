// PCM windows: packet checks against the source asked, the timing texts beside a packet, LAN
// timed replies, and the pulls' commands and fallbacks against a scripted authority.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "unix/testing/RoomTestSupport.h"
#include "room/PcmTiming.h"
#include "room/RoomClient.h"
#include "wire/AnalysisWire.h"

namespace kirvo::test {
namespace {

using Client = RerovevRoomClient;
using Bytes = std::vector<std::uint8_t>;

// Checks how PCM windows are decoded and how they are fetched. packet() encodes a known ramp with
// AnalysisWire, and the tests patch single fields of it or put it behind a DATA line. The decoders
// take the bytes together with the Source that was asked for, so one packet can pass for one
// source and fail for another. The pull tests add a scripted authority and compare the commands
// sent, fallbacks included, as well as the result. The source flags and id are derived here from
// the uid text, so its spelling decides which rules apply.
Client::Source sourceOf(const std::string& uid, std::vector<std::string> labels = {"L", "R"}, double rate = 48000) {
    Client::Source s;
    s.uid = uid;
    s.id = uid.substr(uid.rfind('|') + 1);
    s.shared = uid.find("shared|") != std::string::npos;
    s.lan = uid.find("lan|") != std::string::npos;
    s.isGroup = uid.find("|g|") != std::string::npos;
    s.labels = std::move(labels);
    s.rate = rate;
    return s;
}

// The sources cover the kinds that the rules tell apart: stem, master and group of the shared
// authority, a loopback room named by its discovery file, and a LAN peer. The loopback source has
// neither the shared nor the lan flag set.
const Client::Source kShared = sourceOf("kirvo:connect:shared|s|drums");
const Client::Source kMaster = sourceOf("kirvo:connect:shared|m|main");
const Client::Source kGroup = sourceOf("kirvo:connect:shared|g|band");
const Client::Source kLoopback = sourceOf("kirvo:connect:room-1-a.txt|m|main");
const Client::Source kLan = sourceOf("kirvo:connect:lan|m|main");

/// A packet of `frames` frames (requested = actual) whose sample k of channel c is (k + 1) / 1024 + c.
Bytes packet(int frames, std::vector<std::string> labels = {"L", "R"}, double rate = 48000, bool pcm24 = false) {
    AnalysisSnapshot s;
    s.generation = 7;
    s.continuityEpoch = 3;
    s.sampleRate = rate;
    s.channels = static_cast<int>(labels.size());
    s.labels = std::move(labels);
    s.requestedFrames = s.actualFrames = frames;
    // Positions start at 1000, so a packet of 4 frames ends at 1004. Clock texts sent with these
    // packets have to use the same range, along with generation 7 and epoch 3.
    s.sampleStart = 1000;
    s.sampleEnd = 1000 + frames;
    s.ready = true;
    s.availability.assign(s.labels.size(), 1);
    // Samples are planar: all of one channel, then the next. Steps of 1/1024 are exact in a float,
    // so tests can compare with ==. The 24-bit form leaves out the channel offset, which would
    // push the second channel past full scale.
    for (int c = 0; c < s.channels; ++c)
        for (int k = 0; k < frames; ++k) s.samples.push_back(static_cast<float>(k + 1) / 1024.0f + (pcm24 ? 0 : c));
    Bytes bytes(static_cast<std::size_t>(AnalysisWire::packetSize(s, pcm24)));
    EXPECT_GT(AnalysisWire::encodePacket(s, bytes.data(), static_cast<int>(bytes.size()), pcm24), 0);
    return bytes;
}

// Uses memcpy because fields sit at offsets such as 30 and 42, which are not aligned for their
// types. The value is written in the host's byte order.
template <class T>
void put(Bytes& bytes, std::size_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

TEST(RoomClientPcm, PacketsDecodeOnlyWhenEveryFieldFitsTheSource) {
    const auto good = packet(4);
    const auto window = Client::decodePCM(good, kShared, 4, false);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->frames, 4);
    EXPECT_EQ(window->sampleEnd - window->sampleStart, 4);
    EXPECT_EQ(window->generation, 7u);
    EXPECT_EQ(window->epoch, 3u);
    // The four samples of channel 0 come first, then the same ramp raised by 1 for channel 1.
    EXPECT_EQ(window->planar, (std::vector<float>{1 / 1024.f, 2 / 1024.f, 3 / 1024.f, 4 / 1024.f, 1 + 1 / 1024.f,
                                                  1 + 2 / 1024.f, 1 + 3 / 1024.f, 1 + 4 / 1024.f}));
    // A bare packet has no timing text beside it, so the transport and the clock stay unset.
    EXPECT_TRUE(window->transport.empty());
    EXPECT_FALSE(window->hasDirectClock);

    // The 8 float samples, 4 frames of 2 channels, fill the last 32 bytes. The byte just before
    // them is the last availability byte, which one case below clears.
    const std::size_t samples = good.size() - 8 * 4;
    struct Case {
        std::string name;
        Bytes bytes;
        Client::Source source;
        std::int64_t wanted;
    };
    // Edits a fresh copy each time, so changes do not pile up from case to case.
    const auto changed = [&](auto edit) {
        Bytes b = good;
        edit(b);
        return b;
    };
    // Each row departs from the good call in one respect. The rate has no tolerance even for 0.01
    // Hz, and labels have to match in order as well as in name. With a start of 1000 and 4 frames
    // the end has to be 1004, so 1005 fails. Frame counts of 0 and 16,385 are out of range
    // whatever the packet holds.
    const Case cases[] = {
        {"labels in another order", good, sourceOf(kShared.uid, {"R", "L"}), 4},
        {"a rate of 48,000 for a source of 47,999.99 Hz", good, sourceOf(kShared.uid, {"L", "R"}, 47999.99), 4},
        {"ready flag 0", changed([](Bytes& b) { b[62] = 0; }), kShared, 4},
        {"one availability byte 0", changed([&](Bytes& b) { b[samples - 1] = 0; }), kShared, 4},
        {"a NaN sample", changed([&](Bytes& b) { put(b, samples + 4, std::numeric_limits<float>::quiet_NaN()); }),
         kShared, 4},
        {"generation 0", changed([](Bytes& b) { put<std::uint32_t>(b, 30, 0); }), kShared, 4},
        {"total length one short", changed([](Bytes& b) { put<std::uint32_t>(b, 8, std::uint32_t(b.size() - 1)); }),
         kShared, 4},
        {"sample end off by one", changed([](Bytes& b) { put<std::int64_t>(b, 42, 1005); }), kShared, 4},
        {"version 2 from a shared source", packet(4, {"L", "R"}, 48000, true), kShared, 4},
        {"more frames than wanted", good, kShared, 3},
        {"wanted 0", good, kShared, 0},
        {"wanted 16,385", good, kShared, 16385},
        {"a source with no labels", good, sourceOf(kShared.uid, {}), 4},
    };
    for (const auto& c : cases) EXPECT_FALSE(Client::decodePCM(c.bytes, c.source, c.wanted, false)) << c.name;
}

TEST(RoomClientPcm, ShortWindowsAreTakenFromTheAuthorityAndFromLanPeersWhenAllowed) {
    // Holds 600 of the 1,024 frames asked for. The shared source accepts that with the last
    // argument false, the loopback room does not, and for a LAN peer the last argument decides.
    const auto short600 = packet(600);
    EXPECT_TRUE(Client::decodePCM(short600, kShared, 1024, false));
    EXPECT_FALSE(Client::decodePCM(short600, kLoopback, 1024, false));
    EXPECT_FALSE(Client::decodePCM(short600, kLan, 1024, false));
    EXPECT_TRUE(Client::decodePCM(short600, kLan, 1024, true));
}

TEST(RoomClientPcm, LanPeersMaySend24BitSamples) {
    auto bytes = packet(2, {"L"}, 48000, true);
    // Two mono samples of 3 bytes each take up the last 6 bytes.
    const std::size_t samples = bytes.size() - 6;
    // Little-endian two's complement, low byte first. 0x800000 is −2^23 and decodes to −1.0;
    // 0x400000 is 2^22, and 2^22 / 2^23 = 0.5.
    const std::uint8_t minusOne[3] = {0x00, 0x00, 0x80}, half[3] = {0x00, 0x00, 0x40};
    std::memcpy(bytes.data() + samples, minusOne, 3);
    std::memcpy(bytes.data() + samples + 3, half, 3);
    const auto window = Client::decodePCM(bytes, sourceOf(kLan.uid, {"L"}), 2, false);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->planar, (std::vector<float>{-1.0f, 0.5f}));
}

TEST(RoomClientPcm, TimingTextsFollowTheirGrammar) {
    // Each run is spread out to one byte per frame, 2 for P and 1 for S, and the run lengths have
    // to add up to the frame count.
    EXPECT_EQ(room::transportRuns("P2,S3", 5), (std::vector<std::uint8_t>{2, 2, 1, 1, 1}));
    // The 65 runs of one frame add up to the 65 frames asked for, so the number of runs is what
    // gets this text refused.
    std::string runs65;
    for (int i = 0; i < 65; ++i) runs65 += (i ? ",P1" : "P1");
    // In order: a total of 5 for 4 frames, a run of zero, a plus sign, an unknown letter, too many
    // runs, and a trailing comma after a correct total.
    for (const auto& [text, frames] : std::vector<std::pair<std::string, int>>{
             {"P2,S3", 4}, {"P0,S5", 5}, {"P+2,S3", 5}, {"X2,S3", 5}, {runs65, 65}, {"P2,", 2}}) {
        EXPECT_FALSE(room::transportRuns(text, frames)) << text;
    }

    // The fields are a whole number, two flags that have to be 0 or 1, and a finite number or "-"
    // for none. All four are required, and the first fails at 0 and at 256.
    EXPECT_EQ(room::timecode("25:0:0:-"), (Client::Timecode{25, false, false, std::nullopt}));
    EXPECT_EQ(room::timecode("30:1:1:3600.5"), (Client::Timecode{30, true, true, 3600.5}));
    for (const std::string bad : {"0:0:0:-", "256:0:0:-", "25:2:0:-", "25:0:0", "25:0:0:inf", "25:0:0:x"})
        EXPECT_FALSE(room::timecode(bad)) << bad;

    // The arguments 7, 3 and 200 have to equal the second, third and fifth fields. The leading 1
    // is not kept in the result, yet a 2 in its place is refused below.
    const auto clock = room::directClock("1:7:3:100:200:50:2.5:1", 7, 3, 200);
    ASSERT_TRUE(clock);
    EXPECT_EQ(*clock, (Client::DirectClock{7, 3, 100, 200, 50, 2.5, true}));
    EXPECT_FALSE(room::directClock("1:7:3:100:200:50:2.5:1", 7, 3, 201));
    // Only the sixth field differs from the accepted text: 150 is more than the 100 between the
    // two positions before it.
    EXPECT_FALSE(room::directClock("1:7:3:100:200:150:2.5:1", 7, 3, 200));
    // Numbers have to be canonical, so 07 fails although its value matches.
    EXPECT_FALSE(room::directClock("1:07:3:100:200:50:2.5:1", 7, 3, 200));
    EXPECT_FALSE(room::directClock("2:7:3:100:200:50:2.5:1", 7, 3, 200));
}

// The announced count covers the packet alone, not the fields or the newline. The packet follows
// as raw bytes, which may themselves include newline values.
Bytes timedReply(const std::string& fields, const Bytes& packet) {
    const std::string line = "DATA\t" + std::to_string(packet.size()) + "\t" + fields + "\n";
    Bytes reply(line.begin(), line.end());
    reply.insert(reply.end(), packet.begin(), packet.end());
    return reply;
}

TEST(RoomClientPcm, TimedLanRepliesCarryCanonicalTimingAndTheirSyncMode) {
    const auto p = packet(5);
    // After the count come the runs, the host sample end, the timecode, the transport letter, the
    // sync mode and the clock. The clock repeats the packet's generation 7, epoch 3 and range 1000
    // to 1005.
    const auto window =
        Client::decodeTimedLanPCM(timedReply("P2,S3\t5\t25:0:0:-\tP\tpause\t1:7:3:1000:1005:0:2:1", p), kLan, 5);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->transport, (std::vector<std::uint8_t>{2, 2, 1, 1, 1}));
    EXPECT_EQ(window->hostSampleEnd, 5);
    EXPECT_EQ(window->transportPlaying, true);
    EXPECT_EQ(window->lanTransportSync, "pause");
    EXPECT_TRUE(window->hasDirectClock);
    ASSERT_TRUE(window->directClock);

    struct Case {
        std::string fields;
        bool decoded;
    };
    // A "-" marks an absent value in the first three fields. The host sample end may be negative,
    // but a plus sign or a leading zero fails. The sync mode is required and case-sensitive, while
    // the clock may be missing or U. The P5 rows differ only in the mode: runs are accepted with
    // pause and refused with continuous.
    const Case cases[] = {
        {"-\t5\t-\tU\tcontinuous", true}, {"-\t-5\t-\tS\tpause-reset\tU", true}, {"-\t+5\t-\tU\tpause", false},
        {"-\t05\t-\tU\tpause", false},    {"P5\t-\t-\tU\tcontinuous", false},    {"P5\t-\t-\tU\tpause", true},
        {"-\t-\t-\tX\tpause", false},     {"-\t-\t-\tU\tPause", false},          {"-\t-\t-\tU", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Client::decodeTimedLanPCM(timedReply(c.fields, p), kLan, 5).has_value(), c.decoded) << c.fields;
    // The timed form belongs to LAN sources, so a shared source is refused.
    EXPECT_FALSE(Client::decodeTimedLanPCM(timedReply("-\t-\t-\tU\tpause", p), kShared, 5));
}

/// A "DATA" reply line with the given timing fields, then the packet.
std::string dataReply(const std::string& timing, const Bytes& packet) {
    // Without timing the tab is dropped too, so the line ends right after the count.
    return "DATA\t" + std::to_string(packet.size()) + (timing.empty() ? "" : "\t" + timing) + "\n" +
           std::string(packet.begin(), packet.end());
}

class RoomClientPcmPull : public ::testing::Test {
protected:
    TempDirectory dir;
    FakeAuthority authority{dir.path()};
    RoomClient client{dir.path()};
};

TEST_F(RoomClientPcmPull, LimitsOutsideTheRangesSendNothing) {
    authority.setReply(dataReply("-\t-\t-", packet(4)));
    // Frame counts have an upper bound that depends on the source: the loopback room already
    // refuses 8,193. Delays of 7, 305 and −5 fail for a stem, and the master refuses the 150 that
    // the next test uses on a stem.
    EXPECT_FALSE(client.take(kShared, 0, 0));
    EXPECT_FALSE(client.take(kShared, 16385, 0));
    EXPECT_FALSE(client.take(kShared, 4, 7));
    EXPECT_FALSE(client.take(kShared, 4, 305));
    EXPECT_FALSE(client.take(kShared, 4, -5));
    EXPECT_FALSE(client.take(kMaster, 4, 150));
    EXPECT_FALSE(client.take(kLoopback, 8193, 0));
    // takeWire has only the uid to go by, and still applies the master's rule on delays.
    EXPECT_FALSE(client.takeWire(kMaster.uid, 4, 150));
    EXPECT_EQ(authority.connections(), 0);
}

TEST_F(RoomClientPcmPull, StemReadsAskForTheClockAndCarryTheDelay) {
    const auto p = packet(4);
    // The read carries a delay, so the sixth field is the transport letter P and the seventh is
    // the clock.
    authority.setReply(dataReply("P4\t1004\t25:0:0:-\tP\t1:7:3:1000:1004:0:2:1", p));
    const auto window = client.take(kShared, 4, 150);
    ASSERT_TRUE(window);
    // The delay goes out as D150, and the trailing C asks for the clock.
    EXPECT_EQ(authority.lines(), std::vector<std::string>{"E\tdrums\t4\tD150\tC"});
    EXPECT_EQ(window->transportPlaying, true);
    EXPECT_EQ(window->hostSampleEnd, 1004);
    EXPECT_TRUE(window->directClock);

    struct Case {
        std::string timing;
        std::int64_t delay;
        bool decoded;
    };
    // The field counts noted here include DATA and the byte count. The same U is a clock without a
    // delay and a transport letter with one, so a reply can only be parsed by knowing the request.
    const Case cases[] = {
        {"-\t-\t-", 0, true},        // 5 fields: no transport letter, no clock
        {"-\t-\t-\tU", 0, true},     // 6 fields: the sixth is the clock
        {"-\t-\t-\tU\tU", 0, false}, // 7 fields without a delay
        {"-\t-\t-\tS\tU", 5, true},  // with a delay the sixth is the letter
        {"-\t-\t-\tQ", 5, false},    // an unknown letter
        {"P3\t-\t-", 0, false},      // runs short of the window
    };
    for (const auto& c : cases) {
        authority.setReply(dataReply(c.timing, p));
        EXPECT_EQ(client.take(kShared, 4, c.delay).has_value(), c.decoded) << c.timing;
    }
}

TEST_F(RoomClientPcmPull, GroupReadsFallBackToOlderFormsOnlyOnUnknownCommands) {
    const auto p = packet(4);
    // Answers only the G form. Every other command gets "ERR command", the one error that makes
    // the client try the next form.
    authority.setResponder([&](const std::string& line) -> std::string {
        if (line.starts_with("G\t")) return dataReply("", p);
        return "ERR command\n";
    });
    const auto window = client.take(kGroup, 4, 0);
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->transport.empty());
    EXPECT_FALSE(window->transportPlaying);
    // Each step asks for less: first the C is dropped, then the T, and last the command changes
    // from F to G, whose reply here has no timing.
    EXPECT_EQ(authority.lines(),
              (std::vector<std::string>{"F\tband\t4\tT\tC", "F\tband\t4\tT", "F\tband\t4", "G\tband\t4"}));

    authority.setResponder([](const std::string&) { return std::string("ERR unavailable\n"); });
    EXPECT_FALSE(client.take(kGroup, 4, 0));
    // Four of these lines are left from the first pull, so the second sent just one.
    EXPECT_EQ(authority.lines().size(), 5u); // an error line other than "ERR command" ends the pull
}

TEST_F(RoomClientPcmPull, AServiceWithoutTheMasterFlagIsAskedForTheRoleBeforeAndAfter) {
    const auto p = packet(4);
    // The read stands only if the role reply names M and ends in 0; either change on its own
    // discards a packet that is otherwise good.
    for (const auto& [role, decoded] : std::vector<std::pair<std::string, bool>>{
             {"ROLE\tmain\tM\t0", true}, {"ROLE\tmain\tM\t1", false}, {"ROLE\tmain\tS\t0", false}}) {
        // Plays a service that does not know the M flag. The search for a tab and a capital M
        // finds the flag in the first E line, but not the lower-case "main", so the plain E form
        // gets the data.
        authority.setResponder([&](const std::string& line) -> std::string {
            if (line.starts_with("P\t")) return role + "\n";
            if (line.find("\tM") != std::string::npos) return "ERR command\n";
            return dataReply("-\t-\t-\tU", p);
        });
        // lines() keeps growing over the three rounds, so this marks where the current round
        // begins.
        const std::size_t before = authority.lines().size();
        EXPECT_EQ(client.take(kMaster, 4, 0).has_value(), decoded) << role;
        const auto lines = authority.lines();
        const std::vector<std::string> sent(lines.begin() + static_cast<long>(before), lines.end());
        if (decoded) {
            // The role is asked on both sides of the read, because an answer from before it could
            // be out of date by the time the packet arrives.
            EXPECT_EQ(sent, (std::vector<std::string>{"E\tmain\t4\tM\tC", "P\tmain", "E\tmain\t4\tC", "P\tmain"}));
        }
    }
}

TEST_F(RoomClientPcmPull, WireReadsReturnTheRawPacketWithinTheirSizeLimit) {
    authority.setReply(dataReply("", packet(4)));
    const auto bytes = client.takeWire(kGroup.uid, 4, 0);
    ASSERT_TRUE(bytes);
    // The packet comes back byte for byte, not decoded.
    EXPECT_EQ(*bytes, packet(4));
    // The group is read with the plain G form at once, without the timed forms that take() tries
    // first.
    EXPECT_EQ(authority.lines().back(), "G\tband\t4");

    // The payload is plain filler and still passes, so takeWire judges the size and not the
    // content. For 1,024 frames 132,227 bytes are accepted, and one byte more is refused below.
    authority.setReply("DATA\t132227\n" + std::string(132227, 'x'));
    EXPECT_TRUE(client.takeWire(kShared.uid, 1024, 0));
    EXPECT_EQ(authority.lines().back(), "S\tdrums\t1024");
    authority.setReply("DATA\t132228\n" + std::string(132228, 'x'));
    EXPECT_FALSE(client.takeWire(kShared.uid, 1024, 0));
    // There is a lower bound as well: 66 bytes are too few for a packet.
    authority.setReply("DATA\t66\n" + std::string(66, 'x'));
    EXPECT_FALSE(client.takeWire(kShared.uid, 4, 0));
}

} // namespace
} // namespace kirvo::test
