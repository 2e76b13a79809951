// The LAN words against the running service, as the application's LAN gateway sends them: an
// eight-channel master and a group of two stems feed room "local"; the receiver reads the inventory,
// then PCM, loudness, history, radar, distribution and timeline within its scope, changes the bus
// format and resets the room, and loses every read the moment its scope stops holding.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "PacketMaker.h"
#include "WardenHarness.h"
#include "wire/AnalysisWire.h"
#include "wire/RerovevClockRuns.h"

namespace kirvo::test {
namespace {

constexpr std::int32_t kHop = 4800;
constexpr int kPackets = 3; // 14,400 frames: fewer than the largest read
const std::string labels71 = "L,R,C,LFE,Lss,Rss,Lrs,Rrs";

/** A sine on every channel whose samples lie on the 24-bit grid, so they pack exactly. */
std::string gridPacket(std::int64_t start, std::int32_t frames, const std::vector<std::string>& labels) {
    AnalysisSnapshot s = sineSnapshot(start, frames);
    const auto channels = static_cast<std::int32_t>(labels.size());
    s.labels = labels;
    s.channels = channels;
    s.availability.assign(labels.size(), 1);
    s.samples.resize(static_cast<std::size_t>(frames) * labels.size());
    for (std::int32_t c = 0; c < channels; ++c)
        for (std::int32_t i = 0; i < frames; ++i) {
            const double v = 0.25 * std::sin(0.13 * double(start + i) + c);
            s.samples[static_cast<std::size_t>(c * frames + i)] =
                static_cast<float>(std::round(v * 8388608.0) / 8388608.0);
        }
    return encoded(s);
}

/** A "B" upload on the host timeline at the packet's own position; `tail` follows the packet. */
std::string hostUpload(const std::string& packet, std::int64_t start, std::int32_t frames,
                       const std::string& extra = "", const std::string& tail = "") {
    return "B\t" + std::to_string(packet.size()) + "\t" + std::to_string(start) + "\t" +
           std::to_string(start + frames) + extra + "\n" + packet + tail;
}

/** The text of `key`'s value in a JSON text, quotes stripped; empty when absent. */
std::string member(const std::string& json, const std::string& key) {
    const std::size_t at = json.find("\"" + key + "\":");
    if (at == std::string::npos) return {};
    const std::size_t from = at + key.size() + 3;
    if (json[from] == '"') return json.substr(from + 1, json.find('"', from + 1) - from - 1);
    return json.substr(from, json.find_first_of(",}]", from) - from);
}

struct Reply {
    std::string line;
    std::string payload;
};

class LanCommandsThreaded : public ::testing::Test {
protected:
    /** The master's labels and how many packets it uploads (sanitizer builds meter slowly). */
    virtual std::string masterLabels() const { return "L,R"; }
    virtual int masterPackets() const { return kPackets; }

    void SetUp() override {
        ASSERT_TRUE(w.ready) << w.process.errorText();
        const std::string labels = masterLabels();
        for (std::size_t from = 0; from <= labels.size();) {
            const std::size_t comma = std::min(labels.find(',', from), labels.size());
            labelList.push_back(labels.substr(from, comma - from));
            from = comma + 1;
        }
        ASSERT_EQ(master.ask("R\tsrc:m\tM\tMain\tlocal\t48000\t" + labels + "\t1"), "OK");
        // The master's first packet starts its history, slow under sanitizers: the stems come after it.
        ASSERT_TRUE(master.send(hostUpload(gridPacket(kHop, kHop, labelList), kHop, kHop)));
        ASSERT_EQ(master.line(), "OK");
        ASSERT_EQ(master.ask("H"), "OK");
        ASSERT_EQ(stemA.ask(registrationLine("src:a", "S", "local")), "OK");
        ASSERT_EQ(stemB.ask(registrationLine("src:b", "S", "local")), "OK");
        // The stems hold one packet more than the master, enough for the longest delay.
        feed(0, kHop, false);
        feed(kHop, kHop, false);
        for (int p = 2; p <= masterPackets(); ++p) feed(p * kHop, kHop);
        const Reply inventory = read(reader, "LANLIST\tlocal");
        ASSERT_EQ(inventory.line, "DATA\t" + std::to_string(inventory.payload.size()));
        json = inventory.payload;
        epoch = member(json, "authorityEpoch");
        serial = member(json, "sessionSerial");
        const std::size_t at = json.find("{\"kind\":\"G\"");
        ASSERT_NE(at, std::string::npos) << json;
        group = member(json.substr(at), "id");
    }
    void TearDown() override { EXPECT_EQ(w.stop(), 0); }

    /** One packet of each publisher at `start`, on the host timeline at the same position. */
    void feed(std::int64_t start, std::int32_t frames, bool withMaster = true, const std::string& masterExtra = "",
              const std::string& masterTail = "") {
        if (withMaster) {
            ASSERT_TRUE(
                master.send(hostUpload(gridPacket(start, frames, labelList), start, frames, masterExtra, masterTail)));
            ASSERT_EQ(master.line(), "OK") << start;
        }
        for (Client* stem : {&stemA, &stemB}) {
            ASSERT_TRUE(stem->send(hostUpload(makePacket(start, frames), start, frames)));
            ASSERT_EQ(stem->line(), "OK") << start;
        }
        keepAlive();
    }
    /** Uploads are no heartbeats: slow builds must not lose a seat between phases. */
    void keepAlive() {
        for (Client* c : {&master, &stemA, &stemB}) ASSERT_EQ(c->ask("H"), "OK");
    }

    static Reply read(Client& c, const std::string& line) {
        Reply r;
        if (!c.send(line + "\n")) return r;
        r.line = c.line().value_or("<no reply>");
        if (r.line.starts_with("DATA\t")) r.payload = c.bytes(std::stoul(r.line.substr(5))).value_or("");
        return r;
    }
    /** The session serial of a stem or group meter. */
    std::string serialOf(const std::string& groupId) {
        return member(reader.ask("LOUDNESS\tG\t" + groupId).value_or(""), "sessionSerial");
    }
    /** Scopes that no longer hold (room, master id, epoch, serial; the kind follows). */
    std::vector<std::string> stalePrefixes() const {
        const std::string other = std::to_string(std::stoull(serial) + 1);
        return {
            "\tlocal\tsrc:m\t1" + epoch + "\t" + serial, // another run of the service
            "\tlocal\tsrc:m\t" + epoch + "\t" + other,   // another programme session
            "\tlocal\tsrc:a\t" + epoch + "\t" + serial,  // another master
            "\tstudio\tsrc:m\t" + epoch + "\t" + serial, // another room
        };
    }
    /** The scope fields after the word: room, master id, epoch, serial, kind. */
    std::string scope(const std::string& kind) const {
        return "\tlocal\tsrc:m\t" + epoch + "\t" + serial + "\t" + kind;
    }

    // Replies may be slow on a loaded machine with sanitizers: wait longer than the usual 3 s.
    static constexpr int kReplyWaitMs = 20000;
    RunningWarden w;
    Client master{w.socket, kReplyWaitMs}, stemA{w.socket, kReplyWaitMs}, stemB{w.socket, kReplyWaitMs},
        reader{w.socket, kReplyWaitMs};
    std::vector<std::string> labelList;
    std::string json, epoch, serial, group;
};

/** An eight-channel master, whose bus format a receiver can change; one packet gives it a session. */
class LanFormatsThreaded : public LanCommandsThreaded {
protected:
    std::string masterLabels() const override { return labels71; }
    int masterPackets() const override { return 1; }
};

TEST_F(LanCommandsThreaded, TheInventoryListsTheMasterThenTheGroupsWithOnlineMembers) {
    EXPECT_EQ(json, "{\"version\":1,\"timedPCM\":true,\"originalClock\":true,\"groupOriginalClock\":true,"
                    "\"deltaPCM\":true,\"stemSyncPCM\":true,\"timedStemSyncPCM\":true,\"plainRms\":true,"
                    "\"roomId\":\"local\",\"masterId\":\"src:m\",\"authorityEpoch\":\"" +
                        epoch + "\",\"sessionSerial\":\"" + serial +
                        "\",\"routes\":[{\"kind\":\"M\",\"id\":\"src:m\",\"name\":\"Master\",\"sampleRate\":48000,"
                        "\"labels\":[\"L\",\"R\"]},{\"kind\":\"G\",\"id\":\"" +
                        group + "\",\"name\":\"Drums\",\"sampleRate\":48000,\"labels\":[\"L\",\"R\"]}]}");
    EXPECT_NE(serial, "0");

    const std::string room65(65, 'r');
    for (const std::string& line :
         {std::string("LANLIST\tlocal\tx"), std::string("LANLIST\t"), "LANLIST\t" + room65, std::string("LANLIST")})
        EXPECT_EQ(reader.ask(line), "ERR invalid") << line;
    EXPECT_EQ(reader.ask("LANLIST\tstudio"), "ERR unavailable") << "the master sits in another room";

    // A group whose only member is offline is left out; eight online groups make nine routes.
    Client offline(w.socket);
    ASSERT_EQ(offline.ask("R\tsrc:o\tS\tOff\tlocal\t48000\tL,R\t0"), "OK");
    EXPECT_EQ(read(reader, "LANLIST\tlocal").payload, json);
    ASSERT_EQ(offline.ask("D"), "OK"); // its group counts against the registry's eight
    std::vector<Client> more;
    more.reserve(7);
    for (int g = 0; g < 7; ++g) {
        more.emplace_back(w.socket);
        ASSERT_EQ(
            more.back().ask("R\tsrc:g" + std::to_string(g) + "\tS\tG" + std::to_string(g) + "\tlocal\t48000\tL\t1"),
            "OK");
    }
    const std::string nine = read(reader, "LANLIST\tlocal").payload;
    std::size_t routes = 0;
    for (std::size_t at = nine.find("{\"kind\":"); at != std::string::npos; at = nine.find("{\"kind\":", at + 1))
        ++routes;
    EXPECT_EQ(routes, 9u) << nine;

    // Without a master programme there is nothing to list.
    ASSERT_EQ(master.ask("D"), "OK");
    EXPECT_EQ(reader.ask("LANLIST\tlocal"), "ERR unavailable");
}

TEST_F(LanCommandsThreaded, PcmReadsOfTheMasterAndTheGroup) {
    // The LAN reads answer as the local reads with 24-bit samples allowed; the master's grid samples pack.
    const Reply lanMaster = read(reader, "LANPCM" + scope("M") + "\tsrc:m\t480");
    const Reply plain = read(reader, "S\tsrc:m\t480");
    ASSERT_TRUE(lanMaster.line.starts_with("DATA\t")) << lanMaster.line;
    EXPECT_EQ(lanMaster.payload, read(reader, "S\tsrc:m\t480\tNET").payload);
    EXPECT_LT(lanMaster.payload.size(), plain.payload.size()) << "packed 24-bit samples";
    const Reply lanGroup = read(reader, "LANPCM" + scope("G") + "\t" + group + "\t480");
    ASSERT_TRUE(lanGroup.line.starts_with("DATA\t")) << lanGroup.line;
    EXPECT_EQ(lanGroup.payload, read(reader, "G\t" + group + "\t480\tNET").payload);
    const Reply delayed = read(reader, "LANPCM" + scope("G") + "\t" + group + "\t480\tD300");
    ASSERT_TRUE(delayed.line.starts_with("DATA\t")) << delayed.line;
    EXPECT_EQ(delayed.payload, read(reader, "G\t" + group + "\t480\tD300").payload);

    const std::string m = "LANPCM" + scope("M") + "\tsrc:m\t";
    const std::string g = "LANPCM" + scope("G") + "\t" + group + "\t";
    const struct {
        std::string line, reply;
    } cases[] = {
        {m + "0", "ERR invalid"},
        {m + "16385", "ERR invalid"},
        {m + "00000480", "ERR invalid"},
        {m + "16384", "ERR unavailable"}, // exact, and fewer are held
        {g + "480\tD0", "ERR delay"},
        {g + "480\tD7", "ERR delay"},
        {g + "480\tD301", "ERR delay"},
        {g + "480\tD005", "ERR delay"},
        {g + "480\tX5", "ERR delay"},
        {m + "480\tD5", "ERR delay"},
        {"LANPCM" + scope("S") + "\tsrc:m\t480", "ERR invalid"},
        {"LANPCM\tlocal\tsrc:m\t" + epoch + "\t0\tM\tsrc:m\t480", "ERR invalid"},
        {m + "480\tD5\tC", "ERR invalid"},
        {"LANPCM" + scope("M") + "\tsrc:a\t480", "ERR unavailable"}, // not the master
        {"LANPCM" + scope("G") + "\tsrc:x\t480", "ERR unavailable"}, // not in the room
        {"LANPCMTIME" + scope("M") + "\tsrc:m\t480\t1\t2", "ERR invalid"},
        {"LANPCMTIME" + scope("M") + "\tsrc:m\t480\t0\t1\t480", "ERR invalid"},
        {"LANPCMTIME" + scope("M") + "\tsrc:m\t480\t2147483648\t1\t480", "ERR invalid"},
        {"LANPCMTIME" + scope("M") + "\tsrc:m\t480\t1\t2147483648\t480", "ERR invalid"},
        {"LANPCMTIME" + scope("M") + "\tsrc:m\t480\t1\t1\tx", "ERR invalid"},
        {"LANPCMTIME\tlocal\tsrc:m\t" + epoch + "\t1\tC", "ERR invalid"},
        {"LANPCMTIME" + scope("M") + "\tsrc:m\t480\tD5\tC", "ERR delay"},
    };
    for (const auto& c : cases) EXPECT_EQ(reader.ask(c.line), c.reply) << c.line;

    // The timed read takes whatever is there, up to the largest read.
    const Reply most = read(reader, "LANPCMTIME" + scope("M") + "\tsrc:m\t16384");
    ASSERT_TRUE(most.line.starts_with("DATA\t")) << most.line;
    AnalysisSnapshot window;
    ASSERT_EQ(AnalysisWire::decodePacket(reinterpret_cast<const std::uint8_t*>(most.payload.data()),
                                         most.payload.size(), true, window),
              AnalysisWire::DecodeStatus::Ok);
    EXPECT_EQ(window.actualFrames, kPackets * kHop);
    // A cursor at the window's end finds nothing new.
    const std::string cursor =
        "\t1\t" + std::to_string(window.continuityEpoch) + "\t" + std::to_string(window.sampleEnd);
    EXPECT_EQ(reader.ask("LANPCMTIME" + scope("M") + "\tsrc:m\t480" + cursor), "ERR unavailable");
    EXPECT_TRUE(read(reader, "LANPCMTIME" + scope("M") + "\tsrc:m\t480\t1\t" + std::to_string(window.continuityEpoch) +
                                 "\t" + std::to_string(window.sampleEnd - 10))
                    .line.starts_with("DATA\t"));
    const Reply delayedTimed = read(reader, "LANPCMTIME" + scope("G") + "\t" + group + "\t480\tD300\tC");
    EXPECT_TRUE(delayedTimed.line.starts_with("DATA\t")) << delayedTimed.line;
}

TEST_F(LanCommandsThreaded, TimedPcmCarriesTheStateLetterTheSyncWordAndTheClock) {
    const std::int64_t start = (kPackets + 1) * kHop;
    AnalysisClockRun run{start, start + 480, 0, 12.5, true};
    std::string clock(RerovevClockRuns::kRecordBytes, '\0');
    RerovevClockRuns::encode({&run, 1}, reinterpret_cast<std::uint8_t*>(clock.data()), clock.size());
    feed(start, 480, true, "\tP480\t25:0:0:3600.5:" + std::to_string(start) + "\t33", clock);

    // The local timed read of the master has no state letter; the LAN one always has it, then the
    // room's transport-sync word, then the clock token when asked for.
    const std::string local = reader.ask("E\tsrc:m\t480\tC").value_or("");
    ASSERT_TRUE(reader.bytes(std::stoul(local.substr(5))));
    const std::size_t firstTab = local.find('\t', 5), lastTab = local.rfind('\t');
    ASSERT_TRUE(local.substr(lastTab).starts_with("\t1:1:")) << local; // a clock token was read
    const std::string timing = local.substr(firstTab, lastTab - firstTab), token = local.substr(lastTab);
    // The LAN packet is smaller: its grid samples are packed in 24 bits.
    const Reply timed = read(reader, "LANPCMTIME" + scope("M") + "\tsrc:m\t480\tC");
    EXPECT_EQ(timed.line, "DATA\t" + std::to_string(timed.payload.size()) + timing + "\tP\tpause" + token);
    const Reply plain = read(reader, "LANPCMTIME" + scope("M") + "\tsrc:m\t480");
    EXPECT_EQ(plain.line, "DATA\t" + std::to_string(plain.payload.size()) + timing + "\tP\tpause");
    ASSERT_EQ(reader.ask("N\tsrc:m\tpause-reset"), "OK");
    EXPECT_TRUE(read(reader, "LANPCMTIME" + scope("M") + "\tsrc:m\t480").line.ends_with("\tP\tpause-reset"));
    ASSERT_EQ(reader.ask("N\tsrc:m\tcontinuous"), "OK");
    EXPECT_TRUE(read(reader, "LANPCMTIME" + scope("M") + "\tsrc:m\t480")
                    .line.ends_with("\t-\t" + std::to_string(start + 480) + "\t25:0:0:3600.5\tP\tcontinuous"));
}

TEST_F(LanCommandsThreaded, LoudnessRmsAndTheHistoryReadsWithinTheScope) {
    keepAlive();
    const Reply loud = read(reader, "LANLOUD" + scope("M") + "\tsrc:m");
    ASSERT_EQ(loud.line, "DATA\t" + std::to_string(loud.payload.size()));
    EXPECT_TRUE(loud.payload.starts_with("{") && loud.payload.ends_with("}\n")) << loud.payload;
    EXPECT_EQ(member(loud.payload, "resetAuthorityEpoch"), epoch);
    const Reply groupLoud = read(reader, "LANLOUD" + scope("G") + "\t" + group);
    EXPECT_EQ(groupLoud.payload, reader.ask("LOUDNESS\tG\t" + group).value_or("") + "\n");
    const Reply rms = read(reader, "LANRMS" + scope("G") + "\t" + group);
    EXPECT_EQ(member(rms.payload, "resetAuthorityEpoch"), epoch) << rms.payload;
    EXPECT_EQ(member(rms.payload, "sourceId"), group);
    EXPECT_EQ(member(read(reader, "LANRMS" + scope("M") + "\tsrc:m").payload, "resetAuthorityEpoch"), epoch);
    EXPECT_EQ(reader.ask("LANLOUD" + scope("M") + "\tsrc:m\tx"), "ERR invalid");
    EXPECT_EQ(reader.ask("LANRMS" + scope("M") + "\t" + group), "ERR unavailable");

    const Reply radar = read(reader, "LANRADAR" + scope("G") + "\t" + group + "\t" + serialOf(group) + "\t-\t10");
    EXPECT_TRUE(radar.payload.starts_with("{\"resetAuthorityEpoch\":\"" + epoch + "\",")) << radar.line;
    EXPECT_EQ(radar.line, "DATA\t" + std::to_string(radar.payload.size()));
    const Reply hops = read(reader, "LANRADAR" + scope("M") + "\tsrc:m\t" + serial + "\t-\t10");
    EXPECT_EQ(member(hops.payload, "resetAuthorityEpoch"), epoch) << hops.line;
    const Reply dist = read(reader, "LANDIST" + scope("G") + "\t" + group + "\t" + serialOf(group));
    EXPECT_EQ(member(dist.payload, "resetAuthorityEpoch"), epoch) << dist.line;
    EXPECT_TRUE(read(reader, "LANTIME" + scope("M") + "\tsrc:m\t" + serial + "\t-\t10\t10").line.starts_with("DATA\t"));
    EXPECT_TRUE(read(reader, "LANTIME" + scope("G") + "\t" + group + "\t" + serialOf(group) + "\t-\t10\t1")
                    .line.starts_with("DATA\t"));
    const std::string arch = "LANARCH" + scope("M") + "\tsrc:m\t" + serial;
    EXPECT_TRUE(read(reader, arch + "\tINDEX\t-\t10").line.starts_with("DATA\t"));
    EXPECT_TRUE(read(reader, arch + "\tVIEW\t0\t10\tDAW-ALL").line.starts_with("DATA\t"));
    EXPECT_TRUE(read(reader, arch + "\tVIEW\t0\t10\tTC").line.starts_with("DATA\t"));

    const struct {
        std::string line, reply;
    } invalid[] = {
        {arch + "\tINDEX\t-\t10\tx", "ERR invalid"},
        {"LANARCH" + scope("G") + "\t" + group + "\t" + serial + "\tINDEX\t-\t10", "ERR invalid"},
        {arch + "\tVIEW\t0\t10\tALL", "ERR invalid"},
        {arch + "\tVIEW\t0\t10\tDAW-all", "ERR invalid"},
        {arch + "\tSOME\t0\t10\tTC", "ERR invalid"},
        {"LANARCH" + scope("M") + "\tsrc:m\t" + serial, "ERR invalid"},
        {"LANRADAR" + scope("M") + "\tsrc:m\t" + serial + "\t5\t10", "ERR invalid"},
        {"LANRADAR" + scope("M") + "\tsrc:m\t" + serial + "\t-\t1", "ERR invalid"},
        {"LANRADAR" + scope("G") + "\t" + group + "\t1\t-\t5", "ERR invalid"},
        {"LANTIME" + scope("M") + "\tsrc:m\t" + serial + "\t-\t10\t5", "ERR invalid"},
        {"LANDIST" + scope("M") + "\tsrc:m", "ERR invalid"},
    };
    for (const auto& c : invalid) EXPECT_EQ(reader.ask(c.line), c.reply) << c.line;
}

TEST_F(LanCommandsThreaded, EveryScopedWordAnswersUnavailableOnceItsScopeNoLongerHolds) {
    keepAlive();
    const std::string groupSerial = serialOf(group);
    // Each word with its kind and the fields after it.
    const struct {
        std::string word, kind, rest;
    } words[] = {
        {"LANPCM", "G", "\t" + group + "\t480"},
        {"LANPCMTIME", "M", "\tsrc:m\t480\tC"},
        {"LANLOUD", "M", "\tsrc:m"},
        {"LANRMS", "G", "\t" + group},
        {"LANRADAR", "G", "\t" + group + "\t" + groupSerial + "\t-\t10"},
        {"LANRADAR", "M", "\tsrc:m\t" + serial + "\t-\t10"},
        {"LANDIST", "G", "\t" + group + "\t" + groupSerial},
        {"LANTIME", "M", "\tsrc:m\t" + serial + "\t-\t10\t1"},
        {"LANARCH", "M", "\tsrc:m\t" + serial + "\tINDEX\t-\t10"},
        {"LANRESET", "M", "\tsrc:m\t" + serial},
    };
    for (const auto& word : words) {
        for (const std::string& prefix : stalePrefixes()) {
            const std::string line = word.word + prefix + "\t" + word.kind + word.rest;
            EXPECT_EQ(reader.ask(line), "ERR unavailable") << line;
        }
        if (word.word == "LANRESET") continue;
        const Reply good = read(reader, word.word + scope(word.kind) + word.rest);
        EXPECT_TRUE(good.line.starts_with("DATA\t") || good.line.starts_with("{")) << word.word << " " << good.line;
    }
}

TEST_F(LanCommandsThreaded, ResetEndsTheReceiversSession) {
    const std::string reset = "LANRESET" + scope("M") + "\tsrc:m\t";
    EXPECT_EQ(reader.ask(reset + "0"), "ERR invalid");
    EXPECT_EQ(reader.ask(reset + "-"), "ERR invalid");
    EXPECT_EQ(reader.ask(reset + serial + "\tx"), "ERR invalid");
    EXPECT_EQ(stemA.ask(reset + serial), "ERR refused") << "a publisher's connection";
    EXPECT_EQ(reader.ask(reset + std::to_string(std::stoull(serial) + 1)), "ERR unavailable") << "another session";
    EXPECT_EQ(reader.ask(reset + serial), "OK");
    EXPECT_EQ(reader.ask(reset + serial), "ERR unavailable") << "the reset began a new session";
    EXPECT_EQ(reader.ask("LANLOUD" + scope("M") + "\tsrc:m"), "ERR unavailable");
}

TEST_F(LanFormatsThreaded, BusFormatRequestsWithinTheScope) {
    ASSERT_EQ(master.ask("FORMATSTATE\tsrc:m\t8\t0\t1\t0\t0\t-"), "FORMAT\t0");
    const std::string get = reader.ask("LANFORMATGET" + scope("M") + "\tsrc:m").value_or("");
    EXPECT_EQ(get, reader.ask("FORMATGET\tsrc:m").value_or("")) << "the LAN read is the local one";
    for (const std::string& prefix : stalePrefixes())
        EXPECT_EQ(reader.ask("LANFORMATGET" + prefix + "\tM\tsrc:m"), "ERR unavailable") << prefix;
    const std::string selection = member(get, "selection");
    ASSERT_FALSE(selection.empty()) << get;

    const std::string set = "LANFORMATSET" + scope("M") + "\tsrc:m\t1\t";
    EXPECT_EQ(master.ask(set + selection), "ERR refused") << "a publisher's connection";
    EXPECT_EQ(reader.ask("LANFORMATSET" + scope("M") + "\tsrc:a\t1\t" + selection), "ERR unavailable")
        << "kind M targets the master only";
    EXPECT_EQ(reader.ask(set + "src:m=9:x"), "ERR unavailable") << "a selection the receiver never read";
    EXPECT_EQ(reader.ask(set), "ERR invalid") << "an empty selection";
    EXPECT_EQ(reader.ask("LANFORMATGET" + scope("G") + "\t" + group), "ERR unavailable") << "two-channel members";

    // An eight-channel stem of the room: its group is read under "G", never under "M".
    Client bed(w.socket);
    ASSERT_EQ(bed.ask("R\tsrc:e\tS\tWide\tlocal\t48000\t" + labels71 + "\t1"), "OK");
    ASSERT_EQ(bed.ask("FORMATSTATE\tsrc:e\t8\t0\t1\t0\t0\t-"), "FORMAT\t0");
    const std::string bedLayout = reader.ask("FORMATGET\tsrc:e").value_or("");
    EXPECT_EQ(reader.ask("LANFORMATGET" + scope("M") + "\tsrc:e"), "ERR unavailable");
    EXPECT_EQ(reader.ask("LANFORMATSET" + scope("M") + "\tsrc:e\t1\t" + member(bedLayout, "selection")),
              "ERR unavailable");
    const std::string inventory = read(reader, "LANLIST\tlocal").payload;
    const std::string wide = member(inventory.substr(inventory.rfind("{", inventory.find("\"name\":\"Wide\""))), "id");
    const std::string groupLayout = reader.ask("LANFORMATGET" + scope("G") + "\t" + wide).value_or("");
    EXPECT_EQ(groupLayout, reader.ask("FORMATGROUPGET\t" + wide).value_or(""));
    EXPECT_NE(groupLayout.find("\"members\":[" + bedLayout + "]"), std::string::npos) << groupLayout;
    const std::string first = reader.ask(set + selection).value_or("");
    const std::string firstId = member(first, "requestId");
    ASSERT_EQ(member(first, "requestStatus"), "queued") << first;

    const std::string status = "LANFORMATSTATUS\tlocal\tsrc:m\t" + epoch + "\t" + serial + "\tS\tsrc:m\t";
    EXPECT_EQ(reader.ask(status + firstId), first);
    EXPECT_EQ(reader.ask(status + "0"), "ERR invalid");
    EXPECT_EQ(reader.ask("LANFORMATSTATUS\tlocal\tsrc:m\t" + epoch + "\t" + serial + "\tM\tsrc:m\t" + firstId),
              "ERR invalid");
    // The publisher applies it; the next change quotes the new selection and takes a newer id.
    ASSERT_EQ(master.ask("FORMATSTATE\tsrc:m\t8\t1\t2\t" + firstId + "\t1\t" + epoch), "FORMAT\t0");
    EXPECT_EQ(member(reader.ask(status + firstId).value_or(""), "requestStatus"), "applied");
    const std::string again = member(reader.ask("LANFORMATGET" + scope("M") + "\tsrc:m").value_or(""), "selection");
    const std::string second =
        member(reader.ask("LANFORMATSET" + scope("M") + "\tsrc:m\t0\t" + again).value_or(""), "requestId");
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(reader.ask(status + firstId), "ERR unavailable") << "a newer request exists";
    EXPECT_EQ(member(reader.ask(status + second).value_or(""), "requestId"), second);
}

} // namespace
} // namespace kirvo::test
