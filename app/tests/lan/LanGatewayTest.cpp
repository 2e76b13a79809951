// The host gateway against a scripted room-warden: the exact command each request becomes, the
// refusals that send nothing, and the shaping of the replies.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lan/LanGateway.h"
#include "lan/RerovevLanInventory.h"

namespace kirvo::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Reply = RerovevRoomClient::AuthorityReply;

std::string str(const Bytes& b) {
    return std::string(b.begin(), b.end());
}
// Requests and payloads travel as raw bytes, so the length comes from the view itself and an
// embedded zero byte survives the trip both ways.
Bytes bytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

/** Records each command and answers with the scripted reply (nothing: the socket client failed). */
struct ScriptedWarden {
    // With the default left in place, a request that passes the gateway's checks comes back as
    // "OK", so tests can tell acceptance from an "ERR ..." refusal by the reply alone.
    std::optional<Reply> reply = Reply{"OK", std::nullopt};
    std::vector<std::string> commands;
    std::vector<std::int64_t> limits;

    // Runs one request through the gateway, with the lambda standing in for the warden's socket.
    // The lambda runs inside lanGatewayReply, so commands and limits are complete when ask
    // returns. An untouched commands list therefore proves that the request was refused before any
    // exchange. Permissions default to none, which makes a test name the rights it relies on.
    std::string ask(std::string_view request, LanPermissions permissions = {}, std::string_view room = "local") {
        const LanAuthorityExchange exchange = [this](std::string_view command, const std::string& directory,
                                                     std::int64_t limit) {
            EXPECT_EQ(directory, "/tmp/dir");
            commands.emplace_back(command);
            limits.push_back(limit);
            return reply;
        };
        return str(lanGatewayReply(bytes(request), room, "/tmp/dir", permissions, exchange));
    }
};

constexpr LanPermissions all{true, true, true};
// The scopes already hold real tabs. They can be joined to "|" text and passed through tabs(),
// which changes bars and leaves tabs alone.
const std::string scopeM = "main\t7\t42\tM\tmain";
const std::string scopeG = "main\t7\t42\tG\tbus-1";

// Turns every bar into a tab, so a field in these tables cannot contain a literal "|".
std::string tabs(std::string text) {
    for (char& c : text)
        if (c == '|') c = '\t';
    return text;
}

// Most words keep their fields in order behind the room. The HEAL words do not: main, 7, 42, M,
// main becomes M, main, 42, 7, so kind and id move to the front, the two numbers swap, and one of
// the two equal "main" fields is dropped. Any change to the field order breaks the exact string
// comparison here.
TEST(LanGateway, EachWordBecomesItsLanCommandWithTheRoom) {
    struct Case {
        std::string request; ///< "|" stands for a tab
        std::string command;
    };
    const Case cases[] = {
        {"INVENTORY", "LANLIST|local"},
        {"LOUDNESS|main|7|42|M|main", "LANLOUD|local|main|7|42|M|main"},
        {"RMS|main|7|42|G|bus-1", "LANRMS|local|main|7|42|G|bus-1"},
        {"PCM|main|7|42|G|bus-1|4096|D45", "LANPCM|local|main|7|42|G|bus-1|4096|D45"},
        {"PCMTIME|main|7|42|M|main|8|2147483647|0|-1|C", "LANPCMTIME|local|main|7|42|M|main|8|2147483647|0|-1|C"},
        {"PCMTIME|main|7|42|G|bus-1|8|D300|C", "LANPCMTIME|local|main|7|42|G|bus-1|8|D300|C"},
        {"PCMTIME|main|7|42|G|bus-1|8|1|2|3|D5", "LANPCMTIME|local|main|7|42|G|bus-1|8|1|2|3|D5"},
        {"FORMATGET|main|7|42|G|bus-1", "LANFORMATGET|local|main|7|42|G|bus-1"},
        {"FORMATSET|main|7|42|M|main|6|L R C", "LANFORMATSET|local|main|7|42|M|main|6|L R C"},
        {"FORMATSTATUS|main|7|42|S|drums|18446744073709551615",
         "LANFORMATSTATUS|local|main|7|42|S|drums|18446744073709551615"},
        {"RESET|main|7|42|G|bus-1|9", "LANRESET|local|main|7|42|G|bus-1|9"},
        {"HEALINFO|main|7|42|M|main", "LANHEALINFO|local|M|main|42|7"},
        {"HEALINFO|main|7|42|M|main|C", "LANHEALINFO|local|M|main|42|7|C"},
        {"HEALCLEAR|main|7|42|M|main|3|4", "LANHEALCLEAR|local|M|main|42|7|3|4"},
        {"HEALAPPLY|main|7|42|M|main|3|4|0|0|30:0:0:3600:-|5|C",
         "LANHEALAPPLY|local|M|main|42|7|3|4|0|0|30:0:0:3600:-|5|C"},
        {"ARCHIVE|main|7|42|M|main|9|INDEX|-|128", "LANARCH|local|main|7|42|M|main|9|INDEX|-|128"},
        {"ARCHIVE|main|7|42|M|main|9|VIEW|1|2|TC", "LANARCH|local|main|7|42|M|main|9|VIEW|1|2|TC"},
        {"RADAR|main|7|42|G|bus-1|9|0|1", "LANRADAR|local|main|7|42|G|bus-1|9|0|1"},
        {"DISTRIBUTION|main|7|42|M|main|9", "LANDIST|local|main|7|42|M|main|9"},
        {"TIMELINE|main|7|42|M|main|9|-|1024|10", "LANTIME|local|main|7|42|M|main|9|-|1024|10"},
    };
    for (const auto& c : cases) {
        // A new warden for each case lets the comparison demand exactly one command, which also
        // catches a request that is sent twice.
        ScriptedWarden warden;
        warden.ask(tabs(c.request), all);
        EXPECT_EQ(warden.commands, std::vector<std::string>{tabs(c.command)}) << c.request;
        // The same limit accompanies every word in the table, whatever size of reply that word
        // asks for.
        EXPECT_EQ(warden.limits, std::vector<std::int64_t>{1'100'000}) << c.request;
    }
}

// All permissions are granted, so each refusal comes from the request itself. Many cases sit just
// past a value accepted elsewhere in these tests: D301 against D300, 2147483648 against
// 2147483647, and a TIMELINE count of 1025 against 1024. Others break the canonical form of a
// number, such as "07", "01" or "D+5", or pair a word with a kind it does not take, such as PCM
// with a D field on M.
TEST(LanGateway, MalformedRequestsAreRefusedWithoutAnExchange) {
    const std::string cases[] = {
        "INVENTORY|",
        "inventory",
        "LOUDNESS|main|7|42|M",
        "LOUDNESS|main|7|42|M|main|",
        "LOUDNESS|main|7|42||main",
        "LOUDNESS|main|07|42|M|main",
        "LOUDNESS|main|7|0|M|main",
        "LOUDNESS|ma in|7|42|M|main",
        "LOUDNESS|main|7|42|S|main",
        "LOUDNESS|main|7|42|M|" + std::string(129, 'i'),
        "NOISE|main|7|42|M|main",
        "FORMATSTATUS|main|7|42|M|drums|1",
        "FORMATSTATUS|main|7|42|S|drums|0",
        "FORMATSET|main|7|42|G|bus-1|7|L R",
        "FORMATSET|main|7|42|G|bus-1|06|L R",
        "FORMATSET|main|7|42|G|bus-1|6|",
        "FORMATSET|main|7|42|G|bus-1|6|L\rR",
        "PCM|main|7|42|M|main|4096|D45",
        "PCM|main|7|42|G|bus-1|0",
        "PCM|main|7|42|G|bus-1|16385",
        "PCM|main|7|42|G|bus-1|1|D3",
        "PCM|main|7|42|G|bus-1|1|D301",
        "PCM|main|7|42|G|bus-1|1|D07",
        "PCM|main|7|42|G|bus-1|1|D+5",
        "PCM|main|7|42|G|bus-1|1|D10|C",
        "PCMTIME|main|7|42|M|main|8|0|0|-1|C",
        "PCMTIME|main|7|42|M|main|8|2147483648|0|-1|C",
        "PCMTIME|main|7|42|M|main|8|1|-1|-1",
        "PCMTIME|main|7|42|M|main|8|1|0",
        "PCMTIME|main|7|42|M|main|C",
        "RESET|main|7|42|G|bus-1",
        "HEALINFO|main|7|42|M|other",
        "HEALINFO|main|7|42|G|main",
        "HEALCLEAR|main|7|42|M|main|3",
        "HEALAPPLY|main|7|42|M|main|3|4|0|0|30:0:0:3600:-|5",
        "ARCHIVE|main|7|42|G|bus-1|9|INDEX|-|128",
        "ARCHIVE|main|7|42|M|main|9|PAGE|-|128",
        "ARCHIVE|main|7|42|M|main|9|LIST|-|128|x",
        "RADAR|main|7|42|G|bus-1|9|-|5",
        "RADAR|main|7|42|G|bus-1|9|01|1",
        "TIMELINE|main|7|42|M|main|9|-|0|1",
        "TIMELINE|main|7|42|M|main|9|-|1025|1",
        "TIMELINE|main|7|42|M|main|9|-|0100|1",
        "TIMELINE|main|7|42|M|main|9|-|10|5",
        "DISTRIBUTION|main|7|42|M|main",
        "LOUDNESS|main|7|42|M|main\xff",
    };
    for (const auto& request : cases) {
        ScriptedWarden warden;
        EXPECT_EQ(warden.ask(tabs(request), all), "ERR invalid") << request;
        EXPECT_TRUE(warden.commands.empty()) << request;
    }
    // The room is an argument and not part of the request, yet it is checked too, because it
    // becomes a field of the command. A space or a 65th character refuses even a plain INVENTORY.
    ScriptedWarden warden;
    EXPECT_EQ(warden.ask("INVENTORY", {}, "lo cal"), "ERR invalid");
    EXPECT_EQ(warden.ask("INVENTORY", {}, std::string(65, 'r')), "ERR invalid");
    EXPECT_TRUE(warden.commands.empty());
}

// Pins the order of checks: the common scope first, then the permission, then the word's own
// fields. With no permissions, "ma in" in the scope gives "ERR invalid", while the bad last field
// of RESET gives "ERR read-only". Swapping the last two checks would tell a receiver without the
// right which of its fields were well formed.
TEST(LanGateway, PermissionsAreCheckedBeforeTheWordsOwnFields) {
    struct Case {
        std::string request;
        LanPermissions permissions;
        std::string reply;
    };
    // The three flags stand for reset, heal and bus format, in that order. FORMATGET and
    // FORMATSTATUS need the third one although they only ask for something.
    const Case cases[] = {
        {"RESET|main|7|42|G|bus-1|bad", {}, "ERR read-only"},
        {"RESET|ma in|7|42|G|bus-1|9", {}, "ERR invalid"},
        {"RESET|main|7|42|G|bus-1|9", {false, true, true}, "ERR read-only"},
        {"HEALAPPLY|main|7|42|M|other", {true, false, true}, "ERR read-only"},
        {"FORMATGET|main|7|42|G|bus-1|extra", {true, true, false}, "ERR read-only"},
        {"FORMATSTATUS|main|7|42|M|drums|1", {}, "ERR read-only"},
        {"RESET|main|7|42|G|bus-1|9", {true, false, false}, "OK"},
    };
    for (const auto& c : cases) {
        ScriptedWarden warden;
        EXPECT_EQ(warden.ask(tabs(c.request), c.permissions), c.reply) << c.request;
        EXPECT_EQ(warden.commands.size(), c.reply == "OK" ? 1u : 0u) << c.request;
    }
}

TEST(LanGateway, SizeLimitIsLargerOnlyForFormatSet) {
    // Pads the last field until the whole request has the given size. The size must not be below
    // the request's own length, since the unsigned subtraction would wrap round.
    const auto padded = [](std::string request, std::size_t size) {
        request = tabs(request);
        return request + std::string(size - request.size(), 'x');
    };
    ScriptedWarden warden;
    EXPECT_EQ(warden.ask(padded("LOUDNESS|main|7|42|M|m", 1025), all), "ERR invalid");
    EXPECT_EQ(warden.ask(padded("ARCHIVE|main|7|42|M|main|9|INDEX|-|", 1025), all), "ERR invalid");
    // The same ARCHIVE request passes at 1024 bytes and fails at 1025, so length alone decides.
    // FORMATSET shows the same step between 8192 and 8193.
    EXPECT_EQ(warden.ask(padded("ARCHIVE|main|7|42|M|main|9|INDEX|-|", 1024), all), "OK");
    EXPECT_EQ(warden.ask(padded("FORMATSET|main|7|42|M|main|1|", 1025), all), "OK");
    EXPECT_EQ(warden.ask(padded("FORMATSET|main|7|42|M|main|1|", 8192), all), "OK");
    EXPECT_EQ(warden.ask(padded("FORMATSET|main|7|42|M|main|1|", 8193), all), "ERR invalid");
    // One warden serves the whole test, so the count covers the three accepted requests and shows
    // that the refused ones sent nothing.
    EXPECT_EQ(warden.commands.size(), 3u);
}

// The body has to end with the closing brace of its one object, because withFlags cuts off the
// last character. It must also decode as a real inventory. The serial is the largest unsigned
// 64-bit value, written as a string because a JSON number read as a double could not hold it
// exactly.
std::string inventoryBody() {
    return R"({"version":1,"timedPCM":true,"originalClock":true,"groupOriginalClock":true,"deltaPCM":true,)"
           R"("stemSyncPCM":true,"timedStemSyncPCM":true,"plainRms":true,"roomId":"local","masterId":"main",)"
           R"("authorityEpoch":"7","sessionSerial":"18446744073709551615","routes":[{"kind":"M","id":"main",)"
           R"("name":"Main","sampleRate":48000,"labels":["L","R"]},{"kind":"G","id":"bus-1","name":"Bus",)"
           R"("sampleRate":44100.5,"labels":["C"]}]})";
}

TEST(LanGateway, InventoryGainsExactlyTheGrantedFlags) {
    const std::string body = inventoryBody();
    // Builds the expected reply by removing the final brace, adding the flags and closing the
    // object again, hence the leading comma in each flag string. The comparison is textual, so the
    // order reset, heal, bus format matters, and an ungranted flag must be absent rather than
    // false.
    const auto withFlags = [&](std::string flags) { return body.substr(0, body.size() - 1) + flags + "}"; };
    struct Case {
        LanPermissions permissions;
        std::string reply;
    };
    const Case cases[] = {
        {{}, body},
        {{false, false, true}, withFlags(R"(,"remoteBusFormat":true)")},
        {{true, false, false}, withFlags(R"(,"remoteReset":true)")},
        {all, withFlags(R"(,"remoteReset":true,"remoteHeal":true,"remoteBusFormat":true)")},
    };
    for (const auto& c : cases) {
        ScriptedWarden warden;
        warden.reply = Reply{"DATA\t" + std::to_string(body.size()), bytes(body)};
        const std::string reply = warden.ask("INVENTORY", c.permissions);
        EXPECT_EQ(reply, c.reply);
        // Decoding the reply shows that the text with the added flags is still an inventory the
        // receiving side accepts, and that the flags arrive in the fields meant for them.
        const auto inventory = RerovevLanInventory::decode(reply);
        ASSERT_TRUE(inventory);
        EXPECT_EQ(inventory->remoteBusFormat, c.permissions.allowBusFormat);
        EXPECT_EQ(inventory->remoteReset, c.permissions.allowReset);
    }
    // A payload that is not one object goes out as it came, even with permissions.
    ScriptedWarden warden;
    warden.reply = Reply{"DATA\t3", bytes("[1]")};
    EXPECT_EQ(warden.ask("INVENTORY", all), "[1]");
}

// PCMTIME keeps the warden's header line, because its extra numbers are part of the answer. PCM
// and LOUDNESS pass on the payload alone. A reply without a payload goes out as its header text.
TEST(LanGateway, RepliesAreShapedByWord) {
    ScriptedWarden warden;
    // Seven bytes, matching the header's 7. The zero and 0xFF bytes would expose a path that
    // treats the payload as a C string or as text.
    const Bytes packet{'K', 'R', 'A', 'V', 0, 1, 0xFF};
    warden.reply = Reply{"DATA\t7\t1\t2\t3", packet};
    const std::string timed = warden.ask(tabs("PCMTIME|" + scopeM + "|8|C"));
    EXPECT_EQ(timed, "DATA\t7\t1\t2\t3\n" + str(packet));
    EXPECT_EQ(warden.ask(tabs("PCM|" + scopeM + "|8")), str(packet));
    warden.reply = Reply{"DATA\t2", bytes("{}")};
    EXPECT_EQ(warden.ask(tabs("LOUDNESS|" + scopeG)), "{}");
    warden.reply = Reply{"ERR session", std::nullopt};
    EXPECT_EQ(warden.ask(tabs("LOUDNESS|" + scopeG)), "ERR session");
    warden.reply = std::nullopt;
    EXPECT_EQ(warden.ask(tabs("LOUDNESS|" + scopeG)), "ERR unavailable");
    // A failed exchange yields the plain error for INVENTORY too, with no flags added despite the
    // full permissions.
    EXPECT_EQ(warden.ask("INVENTORY", all), "ERR unavailable");
}

} // namespace
} // namespace kirvo::test
