// A heal of the master programme against the real service: pins from the loudness reply and
// HEALINFO, a plan, its commit, the stale repeat, and the end of the restriction.

#include <gtest/gtest.h>

#include "PacketMaker.h"
#include "WardenHarness.h"

namespace kirvo::test {
namespace {

constexpr std::int32_t kHop = 4800;

/// The text of `key`'s value in a JSON line, quotes stripped; empty when absent.
std::string field(const std::string& json, const std::string& key) {
    const std::size_t at = json.find("\"" + key + "\":");
    if (at == std::string::npos) return {};
    std::size_t from = at + key.size() + 3;
    if (json[from] == '"') return json.substr(from + 1, json.find('"', from + 1) - from - 1);
    return json.substr(from, json.find_first_of(",}", from) - from);
}

TEST(HealSequence, PlanApplyAndClearOnTheService) {
    RunningWarden w;
    ASSERT_TRUE(w.ready) << w.process.errorText();
    Client master(w.socket);
    ASSERT_EQ(master.ask(registrationLine("src:a", "M")), "OK");
    for (std::int64_t h = 0; h < 40; ++h) {
        const std::string packet = makePacket(h * kHop, kHop);
        const std::string header = "B\t" + std::to_string(packet.size()) + "\t" + std::to_string(h * kHop) + "\t" +
                                   std::to_string((h + 1) * kHop) + "\t-\t25:0:0:3600:-";
        ASSERT_TRUE(master.send(header + "\n" + packet));
        ASSERT_EQ(master.line(), "OK") << h;
        // Uploads are no heartbeat: on a busy machine the feed may take longer than the 3 s a
        // silent master keeps its seat.
        ASSERT_EQ(master.ask("H"), "OK") << h;
    }

    Client reader(w.socket);
    const std::string loudness = reader.ask("LOUDNESS\tM\tsrc:a").value_or("");
    const std::string serial = field(loudness, "sessionSerial");
    const std::string epoch = field(loudness, "resetAuthorityEpoch");
    const std::string pins = "\tM\tsrc:a\t" + serial + "\t" + epoch;
    const std::string info = reader.ask("HEALINFO" + pins).value_or("");
    EXPECT_EQ(field(info, "clockStatus"), "Ok") << info;
    EXPECT_EQ(field(info, "host"), std::to_string(40 * kHop));
    EXPECT_EQ(info.substr(info.size() - 20), "\"activeWindow\":null}");

    // Programme seconds 1 to 3 in frames of 25 fps timecode from 01:00:00:00.
    const std::string line = pins + "\t1\t" + field(info, "ingesterRevision") + "\t90025\t90075\t25:0:0:3600:-\t1";
    const std::string plan = reader.ask("HEALPLAN" + line).value_or("");
    EXPECT_EQ(field(plan, "planStatus"), "Ok") << plan;
    EXPECT_EQ(field(plan, "keptHops"), "20");
    EXPECT_EQ(master.ask("HEALAPPLY" + line), "ERR refused"); // a publisher's connection

    const std::string applied = reader.ask("HEALAPPLY" + line).value_or("");
    EXPECT_EQ(field(applied, "committed"), "true") << applied;
    const std::string newSerial = field(applied, "newSessionSerial");
    EXPECT_EQ(newSerial, std::to_string(std::stoull(serial) + 1));
    EXPECT_EQ(field(reader.ask("HEALAPPLY" + line).value_or(""), "planStatus"), "StaleIdentity");

    const std::string healedPins = "\tM\tsrc:a\t" + newSerial + "\t" + epoch;
    const std::string healed = reader.ask("HEALINFO" + healedPins).value_or("");
    EXPECT_NE(healed.find("\"activeWindow\":{\"firstFrame\":\"90025\",\"endFrame\":\"90075\",\"base\":25"),
              std::string::npos)
        << healed;
    const std::string revision = field(applied, "newSelectionRevision");
    const std::string cleared = reader.ask("HEALCLEAR" + healedPins + "\t1\t" + revision).value_or("");
    EXPECT_EQ(field(cleared, "cleared"), "true") << cleared;
    EXPECT_EQ(field(cleared, "selectionRevision"), std::to_string(std::stoull(revision) + 1));
    EXPECT_EQ(reader.ask("HEALCLEAR" + pins + "\t1\t1"), "ERR unavailable"); // the serial before the heal
}

} // namespace
} // namespace kirvo::test
