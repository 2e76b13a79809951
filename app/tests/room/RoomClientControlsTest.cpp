// The room controls against a scripted authority: the exact lines sent, the replies accepted,
// and the arguments that send nothing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unix/testing/RoomTestSupport.h"
#include "room/RerovevRoomClient.h"

namespace kirvo::test {
namespace {

using Client = RerovevRoomClient;
using Texts = std::vector<std::string>;

// Drives the room calls of Client against a FakeAuthority that serves a temporary directory. A
// test scripts the reply, makes the call with that directory's path, then compares the recorded
// lines with the tab-separated command expected. An address ends in a kind letter and an id, and
// commands carry the two apart: "s|drums" goes out as S, a tab and drums. The RMS record tests at
// the end need no authority, as they decode and encode text directly.
constexpr const char* stem = "kirvo:connect:shared|s|drums";
constexpr const char* group = "kirvo:connect:shared|g|bus-1";
constexpr const char* master = "kirvo:connect:shared|m|main";

class RoomClientControls : public ::testing::Test {
protected:
    // Must stay above authority, which is built from its path; members are destroyed in reverse
    // order, so the directory outlives the fake.
    TempDirectory dir;
    FakeAuthority authority{dir.path()};
    const std::string& path() const { return dir.path(); }
};

TEST_F(RoomClientControls, ResetsSendTheirLineAndAcceptOnlyOk) {
    authority.setReply("OK\n");
    EXPECT_TRUE(Client::resetRoom(path(), group));
    EXPECT_TRUE(Client::resetRerovevRoute(path(), stem, "42", "7"));
    // The room reset names its target by id alone, while the route reset also sends the kind
    // letter. Comparing the full list shows that each call sent exactly one line.
    EXPECT_EQ(authority.lines(), (Texts{"X\tbus-1", "XR\tS\tdrums\t42\t7"}));

    // The match is exact: a trailing space, lower case, an error line and an empty line all count
    // as a refusal.
    for (const std::string reply : {"OK \n", "ok\n", "ERR refused\n", "\n"}) {
        authority.setReply(reply);
        EXPECT_FALSE(Client::resetRoom(path(), group)) << reply;
    }
}

TEST_F(RoomClientControls, BadArgumentsSendNothing) {
    authority.setReply("OK\n");
    // A session has to be a canonical decimal from 1 up: leading zeros, a plus sign, zero and
    // empty text fail. The last entry is 2^64, one more than 64 bits can hold.
    for (const std::string session : {"042", "+42", "0", "", "18446744073709551616"})
        EXPECT_FALSE(Client::resetRerovevRoute(path(), stem, session, "7")) << session;
    EXPECT_FALSE(Client::resetRerovevRoute(path(), stem, "42", "0"));
    // A well-formed address, but its scope is lan rather than shared.
    EXPECT_FALSE(Client::resetRoom(path(), "kirvo:connect:lan|s|drums"));
    EXPECT_FALSE(Client::setTransportSync(path(), stem, "stop"));
    EXPECT_FALSE(Client::rerovevHeal(path(), {stem, "info", "1", "2"}));
    EXPECT_FALSE(Client::plainRmsOf(path(), "kirvo:connect:shared|x|drums"));
    // Zero connections proves that the arguments are checked before a socket is opened. With the
    // OK scripted above, a reset that did connect would have returned true.
    EXPECT_EQ(authority.connections(), 0);
}

TEST_F(RoomClientControls, TransportSyncReadsOnlyAModeWord) {
    struct Case {
        std::string reply;
        std::optional<std::string> mode;
    };
    // An empty mode means the reply was rejected. The word is case-sensitive, has to follow a tab,
    // and may not be empty or padded with a space.
    const Case cases[] = {
        {"SYNC\tpause-reset\n", "pause-reset"},
        {"SYNC\tcontinuous\n", "continuous"},
        {"SYNC\tPause\n", {}},
        {"SYNC pause\n", {}},
        {"SYNC\tpause \n", {}},
        {"SYNC\t\n", {}},
        {"SYNCpause\n", {}},
    };
    for (const auto& c : cases) {
        authority.setReply(c.reply);
        EXPECT_EQ(Client::transportSyncOf(path(), master), c.mode) << c.reply;
    }
    EXPECT_EQ(authority.lines().front(), "N\tmain");

    authority.setReply("OK\n");
    EXPECT_TRUE(Client::setTransportSync(path(), group, "pause-reset"));
    // Reading and setting share the letter N: a read sends the id alone, a set appends the mode.
    EXPECT_EQ(authority.lines().back(), "N\tbus-1\tpause-reset");
}

TEST_F(RoomClientControls, ResetSerialTakesAnyUnsignedDecimal) {
    struct Case {
        std::string reply;
        std::optional<std::uint64_t> serial;
    };
    // Parsing is looser here than for a session argument: leading zeros and a plus sign pass, so
    // 007 gives 7. The ceiling is 2^64 − 1, and one more gives nothing instead of wrapping to 0.
    const Case cases[] = {
        {"RESET\t0\n", 0},
        {"RESET\t007\n", 7},
        {"RESET\t+5\n", 5},
        {"RESET\t18446744073709551615\n", 18446744073709551615ull},
        {"RESET\t18446744073709551616\n", {}},
        {"RESET\t\n", {}},
        {"RESET\t-1\n", {}},
        {"RESET\t1 \n", {}},
        {"RESET 1\n", {}},
    };
    for (const auto& c : cases) {
        authority.setReply(c.reply);
        EXPECT_EQ(Client::roomResetSerialOf(path(), stem), c.serial) << c.reply;
    }
    EXPECT_EQ(authority.lines().front(), "T\tdrums");
}

TEST_F(RoomClientControls, HealSendsItsCommandAndReturnsTheObjectLine) {
    authority.setReply("{\"ok\":true}\n");
    // The result is the reply without its newline.
    EXPECT_EQ(Client::rerovevHeal(path(), {master, "info", "1", "2", "C"}), "{\"ok\":true}");
    // The action "info" selects HEALINFO, the address is split into M and main, and the other
    // arguments follow in order.
    EXPECT_EQ(authority.lines(), (Texts{"HEALINFO\tM\tmain\t1\t2\tC"}));
    authority.setReply("ERR unavailable\n");
    // The authority did answer, but an error line is not an object, so the caller gets nothing.
    EXPECT_FALSE(Client::rerovevHeal(path(), {master, "info", "1", "2"}));
}

TEST_F(RoomClientControls, PlainRmsKeepsTheReadingAsReceived) {
    // Kept as a separate string because the result must hold these very characters, not a number
    // parsed and printed again.
    const std::string reading = R"({"epoch":3,"db":-20.5,"valid":true})";
    authority.setReply(R"({"sourceId":"drums","generation":2,"sessionSerial":"9","plainRms":)" + reading + "}\n");
    const auto rms = Client::plainRmsOf(path(), stem);
    ASSERT_TRUE(rms);
    // The quoted serial "9" arrives as the number 9. The last member is empty because the reply
    // has no epoch key.
    EXPECT_EQ(*rms, (Client::PlainRms{"drums", 2, 9, reading, std::nullopt}));
    EXPECT_EQ(authority.lines(), (Texts{"RMS\tS\tdrums"}));
}

TEST(RoomClientControlsRms, DecodeTakesTheExactKeySet) {
    // The id and serial are pasted in as given, so each case supplies its own JSON quotes; that is
    // how one case can send a bare 5.
    const auto reply = [](std::string id, std::string generation, std::string serial, std::string extra = "") {
        return "{\"sourceId\":" + id + ",\"generation\":" + generation + ",\"sessionSerial\":" + serial +
               ",\"plainRms\":null" + extra + "}";
    };
    struct Case {
        std::string json;
        bool accepted;
    };
    // The generation has to be written as a plain positive integer, so 1.0 and 1e0 fail although
    // they equal 1. The serial has to be a quoted canonical decimal above zero. An extra, missing
    // or repeated key fails, as does an id other than the "a" asked for; one trailing newline is
    // tolerated.
    const Case cases[] = {
        {reply("\"a\"", "1", "\"5\""), true},
        {reply("\"a\"", "1", "\"5\"") + "\n", true},
        {reply("\"a\"", "true", "\"5\""), false},
        {reply("\"a\"", "1.0", "\"5\""), false},
        {reply("\"a\"", "1e0", "\"5\""), false},
        {reply("\"a\"", "0", "\"5\""), false},
        {reply("\"a\"", "1", "5"), false},
        {reply("\"a\"", "1", "\"05\""), false},
        {reply("\"a\"", "1", "\"0\""), false},
        {reply("\"b\"", "1", "\"5\""), false},
        {reply("\"a\"", "1", "\"5\"", ",\"resetAuthorityEpoch\":\"7\""), false},
        {R"({"sourceId":"a","generation":1,"sessionSerial":"5"})", false},
        {reply("\"a\"", "1", "\"5\"", ",\"sourceId\":\"a\""), false},
    };
    for (const auto& c : cases) EXPECT_EQ(Client::decodePlainRms(c.json, "a").has_value(), c.accepted) << c.json;
    // An empty id fails even though the record and the request agree on it.
    EXPECT_FALSE(Client::decodePlainRms(reply("\"\"", "1", "\"5\""), ""));
}

TEST(RoomClientControlsRms, WireDataIsAtMost512Bytes) {
    Client::PlainRms rms{"a", 2, 9, "null", "77"};
    const auto wire = rms.wireData();
    ASSERT_TRUE(wire);
    // The encoder writes the resetAuthorityEpoch key, which decodePlainRms refuses above, so this
    // text would not pass back through that decoder.
    EXPECT_EQ(*wire,
              R"({"sourceId":"a","generation":2,"sessionSerial":"9","plainRms":null,"resetAuthorityEpoch":"77"})");
    rms.authorityEpoch.reset();
    // Measured while the value is still null. The new value drops those 4 characters and adds 2
    // quotes, hence the + 4 − 2 below. If base is 67, that makes 447 x's, and 67 − 4 + 2 + 447 =
    // 512.
    const std::size_t base = rms.wireData()->size();
    // A text value that fills the record to exactly 512 bytes, then one byte more.
    rms.value = "\"" + std::string(512 - base + 4 - 2, 'x') + "\"";
    ASSERT_TRUE(rms.wireData());
    EXPECT_EQ(rms.wireData()->size(), 512u);
    // Index 1 is just inside the opening quote, so the value stays a proper JSON string and only
    // the size changes.
    rms.value.insert(1, "x");
    EXPECT_FALSE(rms.wireData());
}

} // namespace
} // namespace kirvo::test
