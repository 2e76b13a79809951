// The paged reads and the distribution against the running service: a master fed over the socket
// is paged with J, its distribution matches its loudness reply, and a reader that goes away in the
// middle of a reply loses only its own connection.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "PacketMaker.h"
#include "WardenHarness.h"

namespace kirvo::test {
namespace {

constexpr std::int32_t kFramesPerPacket = 4800; // one hop at 48 kHz

/// Every integer value of `key` in a JSON text, in order.
std::vector<std::string> valuesOf(const std::string& json, const std::string& key) {
    std::vector<std::string> out;
    const std::string pattern = "\"" + key + "\":";
    for (std::size_t at = json.find(pattern); at != std::string::npos; at = json.find(pattern, at + 1)) {
        const std::size_t begin = at + pattern.size();
        out.push_back(json.substr(begin, json.find_first_of(",}]", begin) - begin));
    }
    return out;
}

class ReadQueryThreaded : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(w.ready);
        ASSERT_EQ(master.ask(registrationLine("src:a", "M")), "OK");
        for (std::int64_t start = 0; start < kHops * 4800; start += kFramesPerPacket) {
            ASSERT_TRUE(master.send(packetUpload(makePacket(start, kFramesPerPacket))));
            ASSERT_EQ(master.line(), "OK") << "upload at " << start;
            // Uploads are no heartbeats: a slow sanitizer build must not lose the seat half-way.
            ASSERT_EQ(master.ask("H"), "OK");
        }
        ASSERT_EQ(master.ask("H"), "OK") << "the master keeps its seat";
    }
    void TearDown() override { EXPECT_EQ(w.stop(), 0); }

    /// One request and its DATA payload; the payload is empty for any other reply.
    std::pair<std::string, std::string> read(Client& c, const std::string& line) {
        const auto head = c.ask(line);
        if (!head || head->rfind("DATA\t", 0) != 0) return {head.value_or("no reply"), {}};
        const auto payload = c.bytes(std::stoul(head->substr(5)));
        return {*head, payload.value_or("")};
    }

    static constexpr std::int64_t kHops = 400;
    RunningWarden w;
    // Replies may be slow on a loaded machine with sanitizers: wait longer than the usual 3 s.
    static constexpr int kReplyWaitMs = 20000;
    Client master{w.socket, kReplyWaitMs};
};

TEST_F(ReadQueryThreaded, JPagesTheMasterDMatchesItsLoudnessAndALeavingReaderEndsOnlyItsConnection) {
    Client reader(w.socket, kReplyWaitMs);
    const auto [head, first] = read(reader, "J\tsrc:a\t-\t256");
    EXPECT_EQ(head, "DATA\t" + std::to_string(first.size()));
    const std::vector<std::string> sequences = valuesOf(first, "sequence");
    ASSERT_EQ(sequences.size(), 256u);
    EXPECT_EQ(sequences.front(), "1");
    const std::string serial = valuesOf(first, "sessionSerial").at(0);
    const auto [nextHead, next] =
        read(reader, "J\tsrc:a\t" + serial + "\t" + valuesOf(first, "ordinal").back() + "\t256");
    EXPECT_EQ(valuesOf(next, "sequence").at(0), "257") << "the next page continues without a gap";

    EXPECT_EQ(reader.ask("J\tsrc:a\t-\t0"), "ERR cursor");
    EXPECT_EQ(reader.ask("J\tnone\t-\t10"), "ERR unavailable");

    ASSERT_EQ(master.ask("H"), "OK"); // slow builds take seconds per phase
    const auto loudness = reader.ask("M");
    ASSERT_TRUE(loudness);
    const auto [distributionHead, distribution] = read(reader, "D\tsrc:a\t" + serial);
    EXPECT_EQ(valuesOf(distribution, "i"), valuesOf(*loudness, "i"));
    const std::size_t m = distribution.find("\"m\":["), s = distribution.find("],\"s\":["),
                      i = distribution.find("],\"i\":");
    ASSERT_NE(i, std::string::npos) << distribution;
    const auto commas = [&](std::size_t from, std::size_t to) {
        return std::count(distribution.begin() + static_cast<std::ptrdiff_t>(from),
                          distribution.begin() + static_cast<std::ptrdiff_t>(to), ',');
    };
    EXPECT_EQ(commas(m, s), 159) << "160 momentary counts";
    EXPECT_EQ(commas(s + 7, i), 159) << "160 short-term counts";

    // A reader that leaves with most of a reply unread loses only its own connection.
    ASSERT_EQ(master.ask("H"), "OK");
    {
        Client leaving(w.socket);
        const auto recent = leaving.ask("V\tsrc:a\t" + serial + "\t600");
        ASSERT_TRUE(recent);
        ASSERT_GT(std::stoul(recent->substr(5)), 200'000u) << "more than the socket buffers hold";
    }
    EXPECT_EQ(reader.ask("P\tsrc:a"), "ROLE\tsrc:a\tM\t0");
    EXPECT_EQ(read(reader, "J\tsrc:a\t-\t256").first.substr(0, 5), "DATA\t");
    EXPECT_EQ(master.ask("H"), "OK");
}

} // namespace
} // namespace kirvo::test
