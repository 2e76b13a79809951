// The PCM read words against the running service: exact, partial, 24-bit and timed reads of what a
// publisher uploaded, their grammar errors, and uploads mangled on the way in. The service serves
// every connection on a thread of its own, so these cases also run under the thread sanitizer.

#include <gtest/gtest.h>

#include <cstring>

#include "PacketMaker.h"
#include "WardenHarness.h"
#include "wire/AnalysisWire.h"

namespace kirvo::test {
namespace {

constexpr std::size_t epochOffset = AnalysisWire::kOffsetContinuityEpoch;
constexpr std::size_t replyLineCap = 1024;

std::string masterLine(const std::string& id) {
    return "R\t" + id + "\tM\tStem 1\tlocal\t48000.000000\tL,R\t1";
}
std::string stemLine(const std::string& id, const std::string& room) {
    return "R\t" + id + "\tS\tStem 1\t" + room + "\t48000.000000\tL,R\t1";
}

std::string clockRecord(const AnalysisClockRun& run) {
    std::string bytes(RerovevClockRuns::kRecordBytes, '\0');
    RerovevClockRuns::encode({&run, 1}, reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size());
    return bytes;
}

std::uint32_t epochOf(const std::string& packet) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(packet.at(epochOffset + i));
    return v;
}

struct Reply {
    std::string line;
    std::string packet;
};

/** Sends one read and takes its reply line (within a cap) and, after "DATA", the packet. */
Reply read(Client& c, const std::string& line) {
    Reply r;
    if (!c.send(line + "\n")) return r;
    r.line = c.line(replyLineCap).value_or("<no reply>");
    if (r.line.starts_with("DATA\t")) {
        const std::size_t n = std::stoul(r.line.substr(5));
        r.packet = c.bytes(n).value_or("");
    }
    return r;
}

class PcmReadsThreaded : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(w.ready); }
    void TearDown() override { EXPECT_EQ(w.stop(), 0); }

    /** Uploads on `c` and expects "OK". */
    static void upload(Client& c, const std::string& header, const std::string& bytes) {
        ASSERT_TRUE(c.send(header + "\n" + bytes));
        ASSERT_EQ(c.line(replyLineCap), "OK") << header;
    }

    RunningWarden w;
};

TEST_F(PcmReadsThreaded, ExactAndPartialReadsGiveBackTheUploadedPacket) {
    Client publisher(w.socket), reader(w.socket);
    ASSERT_EQ(publisher.ask(masterLine("src:m")), "OK");
    // The first packet starts the master's history, which on a slow sanitizer run can take longer
    // than a window stays fresh; the packet read back comes after a gap, so the window holds it alone.
    upload(publisher, "B\t3913\t-\t-", makePacket(0, 480));
    const std::string uploaded = makePacket(48000, 480);
    upload(publisher, "B\t3913\t-\t-", uploaded);

    const Reply exact = read(reader, "S\tsrc:m\t480");
    ASSERT_EQ(exact.line, "DATA\t3913");
    // A reader's continuity epoch is the relay's serial of the unbroken run, not the producer's.
    std::string expected = uploaded;
    expected.replace(epochOffset, 4, exact.packet.substr(epochOffset, 4));
    EXPECT_EQ(exact.packet, expected);

    EXPECT_EQ(read(reader, "S\tsrc:m\t480\tM").packet, exact.packet) << "the master modifier on the master";
    EXPECT_EQ(reader.ask("S\tsrc:m\t481"), "ERR unavailable") << "an exact read never comes short";
    EXPECT_EQ(read(reader, "S\tsrc:m\t0016").line, "DATA\t201") << "16 frames";

    const Reply partial = read(reader, "E\tsrc:m\t1000");
    EXPECT_EQ(partial.line, "DATA\t3913\t-\t-\t-") << "no transport, host position or timecode was uploaded";
    EXPECT_EQ(partial.packet, exact.packet);
    EXPECT_EQ(read(reader, "E\tsrc:m\t1000\tC").line, "DATA\t3913\t-\t-\t-\tU");
    EXPECT_EQ(reader.ask("C"), "CAP\ttransport,timecode,position,clock-runs") << "the reader stays in step";
}

TEST_F(PcmReadsThreaded, GrammarErrorsAndRefusals) {
    Client publisher(w.socket), reader(w.socket);
    ASSERT_EQ(publisher.ask(masterLine("src:m")), "OK");
    upload(publisher, "B\t3913\t-\t-", makePacket(0, 480));
    const struct {
        std::string line, reply;
    } cases[] = {
        {"S\tsrc:m\t16385", "ERR frames"},
        {"S\tsrc:m\t0", "ERR frames"},
        {"S\tsrc:m\t12345678", "ERR frames"},
        {"S\tsrc:m\t48x", "ERR frames"},
        {"S\tsrc:m\t16384", "ERR unavailable"},
        {"S\tsrc:m\t480\tD050", "ERR delay"},
        {"S\tsrc:m\t480\tD3", "ERR delay"},
        {"S\tsrc:m\t480\tD0", "ERR delay"},
        {"S\tsrc:m\t480\tD305", "ERR delay"},
        {"S\tsrc:m\t480\tD310", "ERR delay"},
        {"S\tsrc:m\t480\tD", "ERR delay"},
        {"S\tsrc:m\t16385\tD3", "ERR delay"},
        {"S\tsrc:m\t480\tD300", "ERR unavailable"}, // well formed, but a master has no delayed reads
        {"G\tsrc:m\t480\tM", "ERR command"},
        {"F\tsrc:m\t480\tM", "ERR command"},
        {"E\tsrc:m\t480\tNET", "ERR command"},
        {"S\tsrc:m\t480\tT", "ERR command"},
        {"S\tsrc:m\t480\tC", "ERR command"},
        {"F\tstem-key-x\t480\tC", "ERR command"},
        {"F\tstem-key-x\t480\tD5\tT", "ERR command"},
        {"E\tsrc:m\t480\tM\tC\tC", "ERR command"},
        {"F\tstem-key-x\t480\tT\tC", "ERR unavailable"},
        {"F\tstem-key-x\t480\tT\tD5\tC", "ERR unavailable"},
        {"S\tsrc:other\t480", "ERR unavailable"},
        {"E\tsrc:other\t480\tM", "ERR unavailable"},
    };
    for (const auto& c : cases) EXPECT_EQ(reader.ask(c.line), c.reply) << c.line;
    EXPECT_EQ(publisher.ask("S\tsrc:m\t480"), "DATA\t3913") << "a publisher may read too";
}

TEST_F(PcmReadsThreaded, NetReadsPack24BitSamplesOnlyWhenExact) {
    Client publisher(w.socket), reader(w.socket);
    ASSERT_EQ(publisher.ask(masterLine("src:n")), "OK");
    AnalysisSnapshot grid = sineSnapshot(0, 480);
    for (std::size_t j = 0; j < grid.samples.size(); ++j)
        grid.samples[j] =
            static_cast<float>(static_cast<double>(static_cast<std::int64_t>((j * 7919) % 16777216) - 8388608) /
                               AnalysisWire::kPacked24Scale);
    upload(publisher, "B\t3913\t-\t-", encoded(grid));

    const Reply packed = read(reader, "S\tsrc:n\t480\tNET");
    ASSERT_EQ(packed.line, "DATA\t2953");
    AnalysisSnapshot back;
    ASSERT_EQ(AnalysisWire::decodePacket(reinterpret_cast<const std::uint8_t*>(packed.packet.data()),
                                         packed.packet.size(), true, back),
              AnalysisWire::DecodeStatus::Ok);
    EXPECT_EQ(back.samples, grid.samples);
    EXPECT_EQ(read(reader, "S\tsrc:n\t480").line, "DATA\t3913") << "without NET always 32-bit";

    AnalysisSnapshot full = sineSnapshot(480, 480);
    full.samples = std::vector<float>(grid.samples);
    full.samples[17] = 1.0f; // one past the largest 24-bit value
    upload(publisher, "B\t3913\t-\t-", encoded(full));
    EXPECT_EQ(read(reader, "S\tsrc:n\t480\tNET").line, "DATA\t3913");
}

TEST_F(PcmReadsThreaded, TimedReadsCarryTheUploadedTiming) {
    Client master(w.socket), stem(w.socket), reader(w.socket);
    ASSERT_EQ(master.ask(masterLine("src:t")), "OK");
    upload(master, "B\t3913\t1000\t1480\tS80,P400\t25:0:0:3600.5:1000\t33",
           makePacket(0, 480) + clockRecord({0, 480, 0, 12.5, true}));

    Reply timed = read(reader, "E\tsrc:t\t480\tC");
    const std::string epoch = std::to_string(epochOf(timed.packet));
    EXPECT_EQ(timed.line, "DATA\t3913\tS80,P400\t1480\t25:0:0:3600.5\t1:1:" + epoch + ":0:480:0:12.5:1");
    EXPECT_EQ(read(reader, "E\tsrc:t\t480\tM").line, "DATA\t3913\tS80,P400\t1480\t25:0:0:3600.5");

    ASSERT_EQ(reader.ask("N\tsrc:t\tcontinuous"), "OK");
    EXPECT_EQ(read(reader, "E\tsrc:t\t480\tC").line,
              "DATA\t3913\t-\t1480\t25:0:0:3600.5\t1:1:" + epoch + ":0:480:0:12.5:1")
        << "a continuous room reports no transport runs";

    // A delayed read of a stem takes its timing from the delayed window itself, with the state of its
    // last frame: 5 ms at 48 kHz is 240 frames before the newest.
    ASSERT_EQ(stem.ask(stemLine("src:s", "studio")), "OK");
    upload(stem, "B\t3913\t1000\t1480\tS80,P400\t25:0:0:3600.5:1000\t33",
           makePacket(0, 480) + clockRecord({0, 480, 0, 12.5, true}));
    upload(stem, "B\t3913\t1480\t1960\tP480\t25:0:0:3600.5:1480\t33",
           makePacket(480, 480) + clockRecord({480, 960, 0, 12.5, true}));
    const Reply delayed = read(reader, "E\tsrc:s\t480\tD5\tC");
    const std::string stemEpoch = std::to_string(epochOf(delayed.packet));
    EXPECT_EQ(delayed.line, "DATA\t3913\tP480\t1720\t25:0:0:3600.5\tP\t1:1:" + stemEpoch + ":480:720:0:12.5:1");
    AnalysisSnapshot window;
    ASSERT_EQ(AnalysisWire::decodePacket(reinterpret_cast<const std::uint8_t*>(delayed.packet.data()),
                                         delayed.packet.size(), false, window),
              AnalysisWire::DecodeStatus::Ok);
    EXPECT_EQ(window.sampleStart, 240);
    EXPECT_EQ(window.samples, sineSnapshot(240, 480).samples);

    // The stem alone forms a group; a group read with timing reports the group's own numbering.
    const std::string listing = reader.ask("L").value_or("");
    const std::string marker = "\"groups\":[{\"id\":\"";
    const std::size_t at = listing.find(marker);
    ASSERT_NE(at, std::string::npos) << listing;
    const std::string group =
        listing.substr(at + marker.size(), listing.find('"', at + marker.size()) - at - marker.size());
    const Reply summed = read(reader, "F\t" + group + "\t480\tT\tC");
    AnalysisSnapshot groupWindow;
    ASSERT_EQ(AnalysisWire::decodePacket(reinterpret_cast<const std::uint8_t*>(summed.packet.data()),
                                         summed.packet.size(), false, groupWindow),
              AnalysisWire::DecodeStatus::Ok);
    EXPECT_EQ(summed.line, "DATA\t3913\tP480\t1960\t25:0:0:3600.5\tP\t1:" + std::to_string(groupWindow.generation) +
                               ":" + std::to_string(groupWindow.continuityEpoch) + ":480:960:0:12.5:1");
    EXPECT_EQ(read(reader, "F\t" + group + "\t480").line, "DATA\t3913") << "no timing without T";
}

// Uploads mangled on the way in, each after one good packet on a fresh publisher connection: the
// service answers or closes, never publishes any of their bytes, and goes on serving others.
TEST_F(PcmReadsThreaded, MangledUploadsAreNeverPublished) {
    Client master(w.socket), reader(w.socket);
    ASSERT_EQ(master.ask(masterLine("src:m")), "OK");
    upload(master, "B\t3913\t-\t-", makePacket(0, 480));

    const std::string good = makePacket(480, 480);
    // The good packet with `width` little-endian bytes of `value` at `offset`.
    auto patched = [&](std::size_t offset, std::uint32_t value, int width = 4) {
        std::string p = good;
        for (int i = 0; i < width; ++i) p[offset + i] = static_cast<char>(value >> (8 * i));
        return p;
    };
    const std::string header = "B\t" + std::to_string(good.size()) + "\t-\t-";
    const struct {
        const char* what;
        std::string bytes;
        const char* reply; // null: no reply while the upload waits for the rest of its bytes
        bool closes;       // the service ends the connection (its source leaves with it)
    } cases[] = {
        {"truncated", header + "\n" + good.substr(0, 1000), nullptr, false},
        {"announced longer", "B\t" + std::to_string(good.size() + 7) + "\t-\t-\n" + good + "1234567", "ERR pcm", false},
        {"announced shorter", "B\t" + std::to_string(good.size() - 7) + "\t-\t-\n" + good.substr(0, good.size() - 7),
         "ERR pcm", false},
        {"bad magic", header + "\n" + patched(0, 'k', 1), "ERR pcm", false},
        {"version 2 upload", header + "\n" + patched(AnalysisWire::kOffsetVersion, 2, 2), "ERR pcm", false},
        {"total length", header + "\n" + patched(AnalysisWire::kOffsetTotalLength, 0xFFFFFFFFu), "ERR pcm", false},
        {"huge channel count", header + "\n" + patched(AnalysisWire::kOffsetChannels, 0xFFFFu, 2), "ERR pcm", false},
        {"huge frame counts", header + "\n" + patched(AnalysisWire::kOffsetActualFrames, 0x7FFFFFFFu), "ERR pcm",
         false},
        {"huge label block", header + "\n" + patched(AnalysisWire::kOffsetLabelsLength, 0x7FFFFFFFu), "ERR pcm", false},
        {"sample end", header + "\n" + patched(AnalysisWire::kOffsetSampleEnd, 0x12345u), "ERR pcm", false},
        {"clock record outside", header + "\t-\t-\t33\n" + good + clockRecord({0, 480, 0, 1.0, true}), "ERR pcm",
         false},
        {"transport runs short", header + "\tP479\n" + good, "ERR pcm", false},
        {"header of 8 digits", "B\t99999999\t-\t-\n" + good, "ERR header", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string id = "src:x" + std::to_string(++n);
        {
            Client p(w.socket);
            ASSERT_EQ(p.ask(stemLine(id, "room" + std::to_string(n))), "OK") << c.what;
            upload(p, "B\t3913\t-\t-", makePacket(0, 480));
            ASSERT_TRUE(p.send(c.bytes)) << c.what;
            if (c.reply) {
                EXPECT_EQ(p.line(replyLineCap), c.reply) << c.what;
            }
            if (c.closes) {
                EXPECT_TRUE(p.closedByPeer()) << c.what;
                EXPECT_EQ(reader.ask("S\t" + id + "\t480"), "ERR unavailable") << c.what;
                continue;
            }
            const Reply r = read(reader, "S\t" + id + "\t480");
            ASSERT_EQ(r.line, "DATA\t3913") << c.what;
            std::string expected = makePacket(0, 480);
            expected.replace(epochOffset, 4, r.packet.substr(epochOffset, 4));
            EXPECT_EQ(r.packet, expected) << c.what << ": still the good packet";
            EXPECT_EQ(reader.ask("S\t" + id + "\t481"), "ERR unavailable") << c.what;
        }
        // The master keeps its seat and keeps publishing: a slow sanitizer run would otherwise let its
        // registration and its window age out.
        ASSERT_EQ(master.ask("H"), "OK") << c.what;
        upload(master, "B\t3913\t-\t-", makePacket(std::int64_t{480} * n, 480));
        EXPECT_EQ(read(reader, "S\tsrc:m\t480").line, "DATA\t3913") << c.what << ": others still served";
    }
    EXPECT_EQ(master.ask("H"), "OK");
}

} // namespace
} // namespace kirvo::test
