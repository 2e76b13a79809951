// The feed URL's wire queries: the command line each argument set sends (or that nothing is sent),
// and the reply bytes handed back unparsed.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "unix/testing/RoomTestSupport.h"
#include "room/RerovevRoomClient.h"

namespace kirvo::test {
namespace {

using Client = RerovevRoomClient;
using Wire = std::function<std::optional<std::vector<std::uint8_t>>(const std::string& directory)>;

// The part after the last bar is the id that appears in the command line. The letter before it
// becomes the upper-case M, S or G there, except that a stem's LOUDNESS line carries the id alone.
constexpr const char* master = "kirvo:connect:shared|m|main";
constexpr const char* stem = "kirvo:connect:shared|s|vox";
constexpr const char* group = "kirvo:connect:shared|g|drums";

// One call, kept as a closure so that the test can run it later against its own directory.
struct Case {
    const char* name;
    Wire wire;
    std::optional<std::string> sent; ///< the command line; nothing when no line may go out
};

// Builds the table out of small factories. Each factory fixes the arguments its cases don't vary,
// so a row shows just the values that matter to it.
std::vector<Case> cases() {
    using std::nullopt;
    const auto timeline = [](const char* uid, const char* session, const char* after, const char* limit,
                             const char* rate) {
        // Captured by value, because the closure runs after the factory has returned and
        // references to its parameters would dangle. The copied pointers refer to string literals,
        // which last for the whole program.
        return [=](const std::string& d) { return Client::loudnessTimelineWire(d, uid, session, after, limit, rate); };
    };
    // Without a segment the inventory line W10I is expected; with one it is W10A, which carries
    // the segment before the cursor. Their limits differ: 128 is the highest accepted for the
    // inventory, while a segment takes 1024.
    const auto archived = [](std::optional<std::string_view> segment, const char* limit) {
        return [=](const std::string& d) {
            return Client::loudnessArchivedShortWire(d, master, "9", segment, "-", limit);
        };
    };
    // The clock argument is split when sent: DAW-ALL puts DAW before the range and ALL behind it,
    // whereas TC adds nothing at the end.
    const auto viewport = [](const char* first, const char* end, const char* clock) {
        return [=](const std::string& d) {
            return Client::loudnessArchivedShortViewportWire(d, master, "9", "3", first, end, clock);
        };
    };
    // A rate of 1 adds a last field "1" to the line; a rate of 10 adds none.
    const auto radar = [](const char* uid, const char* after, const char* rate) {
        return [=](const std::string& d) { return Client::loudnessRadarWire(d, uid, "9", after, rate); };
    };
    // Arguments are text and are checked as text. Session, cursor, limit and segment must be plain
    // decimals, so 010, +9, 07 and 007 are refused although they would parse as numbers. Viewport
    // bounds may carry a sign or an exponent and go out as written, but the range is checked by
    // value: 10 to 610 spans 600 and passes, 10 to 620.5 spans 610.5 and does not. The 33-byte
    // bound parses as 1, below the end of 2, so its length alone rules it out.
    return {
        {"timeline 10 Hz", timeline(master, "9", "-", "10", "10"), "W10\tM\tmain\t9\t-\t10"},
        {"timeline 1 Hz of a group", timeline(group, "9", "0", "1024", "1"), "W\tG\tdrums\t9\t0\t1024"},
        {"timeline limit 0", timeline(master, "9", "-", "0", "1"), nullopt},
        {"timeline limit 1,025", timeline(master, "9", "-", "1025", "1"), nullopt},
        {"timeline session 010", timeline(master, "010", "-", "1", "1"), nullopt},
        {"timeline session +9", timeline(master, "+9", "-", "1", "1"), nullopt},
        {"timeline session 0", timeline(master, "0", "-", "1", "1"), nullopt},
        {"timeline cursor 07", timeline(master, "9", "07", "1", "1"), nullopt},
        {"timeline limit 01", timeline(master, "9", "-", "01", "1"), nullopt},
        {"timeline rate 5", timeline(master, "9", "-", "1", "5"), nullopt},
        {"inventory 128", archived(nullopt, "128"), "W10I\tM\tmain\t9\t-\t128"},
        {"inventory 129", archived(nullopt, "129"), nullopt},
        {"live segment 1,024", archived("live", "1024"), "W10A\tM\tmain\t9\tlive\t-\t1024"},
        {"segment 007", archived("007", "1"), nullopt},
        {"archived of a stem",
         [](const std::string& d) { return Client::loudnessArchivedShortWire(d, stem, "9", "live", "-", "1"); },
         nullopt},
        {"viewport DAW-ALL", viewport("10", "610", "DAW-ALL"), "W10V\tM\tmain\t9\t3\tDAW\t10\t610\tALL"},
        {"viewport exponent sent as given", viewport("1e1", "+2E2", "TC"), "W10V\tM\tmain\t9\t3\tTC\t1e1\t+2E2"},
        {"viewport 610.5 s", viewport("10", "620.5", "TC"), nullopt},
        {"viewport end before first", viewport("20", "10", "TC"), nullopt},
        {"viewport leading space", viewport(" 10", "20", "TC"), nullopt},
        {"viewport hexadecimal", viewport("0x10", "20", "TC"), nullopt},
        {"viewport overflow", viewport("1e999", "2e999", "TC"), nullopt},
        {"viewport 33 bytes", viewport("000000000000000000000000000000001", "2", "TC"), nullopt},
        {"viewport clock ALL", viewport("1", "2", "ALL"), nullopt},
        {"viewport epoch 0",
         [](const std::string& d) {
             // Written out in full because the viewport factory fixes this argument at "3".
             return Client::loudnessArchivedShortViewportWire(d, master, "9", "0", "1", "2", "TC");
         },
         nullopt},
        {"radar of a group at 1 Hz", radar(group, "-", "1"), "LOUDNESS_RADAR\tG\tdrums\t9\t-\t1"},
        {"radar of a stem at 10 Hz", radar(stem, "0", "10"), "LOUDNESS_RADAR\tS\tvox\t9\t0"},
        {"radar of a master", radar(master, "-", "10"), nullopt},
        {"loudness of a stem", [](const std::string& d) { return Client::loudnessWire(d, stem); }, "LOUDNESS\tvox"},
        {"loudness of a master", [](const std::string& d) { return Client::loudnessWire(d, master); },
         "LOUDNESS\tM\tmain"},
        {"loudness of another uid", [](const std::string& d) { return Client::loudnessWire(d, "kirvo:connect:x"); },
         nullopt},
        {"distribution of a stem", [](const std::string& d) { return Client::loudnessDistributionWire(d, stem, "9"); },
         "D\tS\tvox\t9"},
    };
}

TEST(RoomClientProgrammeWires, EachArgumentSetSendsItsLineOrNothing) {
    TempDirectory dir;
    FakeAuthority authority(dir.path());
    // Both reply forms at once would not be a valid exchange; the line and payload commands get theirs.
    authority.setResponder([](const std::string& line) -> std::string {
        // The prefix also matches LOUDNESS_RADAR, so both commands get a single JSON line. The
        // remaining commands get a counted payload of three bytes.
        if (line.starts_with("LOUDNESS")) return "{\"ok\":1}\n";
        return "DATA\t3\nabc";
    });
    for (const auto& c : cases()) {
        // The fake keeps its lines across cases, so each case is judged by how far the list grows
        // during its own call.
        const auto before = authority.lines().size();
        const auto bytes = c.wire(dir.path());
        const auto lines = authority.lines();
        // A refused argument set must leave no trace on the socket and give no bytes. Checking the
        // result alone would also pass if the line had been sent and the reply thrown away.
        if (!c.sent) {
            EXPECT_EQ(lines.size(), before) << c.name;
            EXPECT_FALSE(bytes) << c.name;
            continue;
        }
        // ASSERT stops here because the next check reads the last line. Had nothing been sent,
        // that would be an earlier case's line, or no line at all in the first case.
        ASSERT_EQ(lines.size(), before + 1) << c.name;
        EXPECT_EQ(lines.back(), *c.sent) << c.name;
        EXPECT_TRUE(bytes) << c.name;
    }
}

TEST(RoomClientProgrammeWires, RepliesComeBackUnparsedAndRefusalsGiveNothing) {
    TempDirectory dir;
    FakeAuthority authority(dir.path());
    // The same call is repeated after each setReply below, so a different outcome comes from the
    // reply and not from the arguments.
    const auto timeline = [&] { return Client::loudnessTimelineWire(dir.path(), master, "9", "-", "10", "1"); };
    // Ten bytes that no JSON parser accepts. Getting them back unchanged shows that the wire call
    // checks the framing and leaves the content to its reader.
    const std::string notJson = "not json {";
    authority.setReply("DATA\t" + std::to_string(notJson.size()) + "\n" + notJson);
    EXPECT_EQ(timeline(), std::vector<std::uint8_t>(notJson.begin(), notJson.end()));
    // An error line has to be recognised in both reply forms, the counted payload and the single
    // line.
    authority.setReply("ERR unavailable\n");
    EXPECT_FALSE(timeline());
    EXPECT_FALSE(Client::loudnessWire(dir.path(), master));
    authority.setReply("{\"m\":null}\n");
    // The expected bytes lack the newline of the reply: it ends the line and is not part of the
    // object.
    const std::string object = "{\"m\":null}";
    EXPECT_EQ(Client::loudnessWire(dir.path(), master), std::vector<std::uint8_t>(object.begin(), object.end()));
    // The distribution's payload is small; a larger one is refused.
    authority.setReply("DATA\t16385\n" + std::string(16385, 'x'));
    // The header's count and the payload agree here, so the size is the sole reason for the
    // refusal. The reply below is one byte shorter and passes, which makes 16384 the largest
    // accepted size.
    EXPECT_FALSE(Client::loudnessDistributionWire(dir.path(), master, "9"));
    authority.setReply("DATA\t16384\n" + std::string(16384, 'x'));
    EXPECT_TRUE(Client::loudnessDistributionWire(dir.path(), master, "9"));
}

} // namespace
} // namespace kirvo::test
