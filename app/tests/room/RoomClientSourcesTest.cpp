// The Zadudiv source list from the authority's state line, the loopback fallback, uids, display
// names and the status word of a source without PCM.

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "unix/testing/RoomTestSupport.h"
#include "room/RoomClient.h"
#include "room/RoomSources.h"

namespace kirvo::test {
namespace {

using Client = RerovevRoomClient;
// The middle dot U+00B7 as its two UTF-8 bytes. Display names use it between their parts.
const std::string kDot = "\xC2\xB7";

/// One source entry of the state line, the fields in the service's order.
std::string entry(const std::string& id, const std::string& role = "Stem", const std::string& stemName = "Drums",
                  const std::string& labels = R"(["L","R"])", const std::string& rate = "48000",
                  const std::string& active = "true", const std::string& roomId = "local",
                  const std::string& preferred = "Stem") {
    // Strings are pasted in without escaping, so ids and names must not hold quotes or
    // backslashes. labels, rate and active are raw JSON. effectiveRole and preferredRole are set
    // apart because the listing cases turn on the first and the master status on the second.
    return R"({"id":")" + id + R"(","active":)" + active + R"(,"preferredRole":")" + preferred +
           R"(","effectiveRole":")" + role + R"(","standby":false,"roomId":")" + roomId + R"(","stemName":")" +
           stemName + R"(","sampleRate":)" + rate + R"(,"labels":)" + labels + R"(,"groupId":"band"})";
}

// `online` is raw JSON and independent of memberIds, which stays at one member. Passing []
// therefore gives a group that has a member but nobody online.
std::string group(const std::string& id, const std::string& online = R"(["d1"])", const std::string& name = "Band") {
    return R"({"id":")" + id + R"(","roomId":"local","name":")" + name +
           R"(","sampleRate":48000,"labels":["L","R"],"memberIds":["d1"],"onlineIds":)" + online +
           R"(,"generation":3})";
}

// An empty `master` stands for a state in which no source is the master.
std::string state(const std::string& master, const std::vector<std::string>& sources,
                  const std::vector<std::string>& groups = {}) {
    const auto join = [](const std::vector<std::string>& items) {
        std::string text;
        for (const auto& item : items) text += (text.empty() ? "" : ",") + item;
        return text;
    };
    return R"({"masterId":")" + master + R"(","sources":[)" + join(sources) + R"(],"groups":[)" + join(groups) + "]}";
}

std::vector<std::string> uids(const std::vector<Client::Source>& sources) {
    std::vector<std::string> out;
    for (const auto& s : sources) out.push_back(s.uid);
    return out;
}

TEST(RoomClientSources, TheStateLineListsGroupsMasterAndStemsWithTheirNames) {
    // The entries are out of order on purpose, and "quiet" has nobody online, so it must be
    // missing from the result.
    const auto line = state("main", {entry("zeta"), entry("main", "Master"), entry("alpha", "Stem", "Kick")},
                            {group("band"), group("quiet", "[]")});
    // The newline that ends the state line is accepted here; other tests pass the same object
    // without it.
    auto listed = room::authoritySources(line + "\n");
    ASSERT_TRUE(listed);
    // Sorting makes the positions below fixed. The uids share a prefix, so the letters order them
    // first, g before m before s, and then the ids, alpha before zeta.
    room::sortByUid(*listed);
    ASSERT_EQ(uids(*listed), (std::vector<std::string>{"kirvo:connect:shared|g|band", "kirvo:connect:shared|m|main",
                                                       "kirvo:connect:shared|s|alpha", "kirvo:connect:shared|s|zeta"}));
    const auto& g = (*listed)[0];
    EXPECT_EQ(g.name, "Zadudiv " + kDot + " Band " + kDot + " group");
    EXPECT_TRUE(g.isGroup && g.shared);
    EXPECT_EQ(g.stemName, "Band");
    const auto& m = (*listed)[1];
    EXPECT_EQ(m.name, "Zadudiv " + kDot + " Master");
    EXPECT_EQ(m.roomId, "local");
    EXPECT_EQ(m.labels, (std::vector<std::string>{"L", "R"}));
    EXPECT_EQ(m.rate, 48000);
    const auto& s = (*listed)[2];
    EXPECT_EQ(s.name, "Zadudiv " + kDot + " Kick " + kDot + " stem");
    // A stem refers to its group by id, but its own "Kick" shows up in the display name alone.
    // stemName is filled for the group above and stays empty here.
    EXPECT_EQ(s.groupId, "band");
    EXPECT_FALSE(s.stemName);
    // Sources taken from the state line carry no room; those found through the loopback fallback
    // do, as its test checks.
    EXPECT_FALSE(s.room);
}

TEST(RoomClientSources, EntriesThatBreakARuleAreLeftOut) {
    std::string labels17 = "[";
    // Makes 17 different labels, c0 to c16. With repeats among them the entry would break the rule
    // on duplicates as well, and the count would go untested.
    for (int i = 0; i < 17; ++i) labels17 += (i ? ",\"c" : "\"c") + std::to_string(i) + "\"";
    labels17 += "]";
    struct Case {
        std::string name;
        std::string entry;
        bool listed;
    };
    // Both ends of the rate range, 8000 and 192000, are accepted and their neighbours outside are
    // not. The 80 and 81 of the stem name count bytes. The master-role case fails because the
    // state is built with an empty masterId, which the entry's id does not match.
    const Case cases[] = {
        {"stem name of 80 bytes", entry("s", "Stem", std::string(80, 'n')), true},
        {"stem name of 81 bytes", entry("s", "Stem", std::string(81, 'n')), false},
        {"rate 8,000", entry("s", "Stem", "D", R"(["L"])", "8000"), true},
        {"rate 192,000", entry("s", "Stem", "D", R"(["L"])", "192000"), true},
        {"rate 7,999", entry("s", "Stem", "D", R"(["L"])", "7999"), false},
        {"rate 192,001", entry("s", "Stem", "D", R"(["L"])", "192001"), false},
        {"17 labels", entry("s", "Stem", "D", labels17), false},
        {"a repeated label", entry("s", "Stem", "D", R"(["L","L"])"), false},
        {"an empty label", entry("s", "Stem", "D", R"(["L",""])"), false},
        {"inactive", entry("s", "Stem", "D", R"(["L"])", "48000", "false"), false},
        {"a master role that is not the master", entry("s", "Master"), false},
        {"an id of 129 bytes", entry(std::string(129, 'i')), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto listed = room::authoritySources(state("", {c.entry}));
        // A bad entry costs just itself: the list as a whole still has a value, with nothing in
        // it.
        ASSERT_TRUE(listed);
        EXPECT_EQ(listed->size(), c.listed ? 1u : 0u);
    }
}

TEST(RoomClientSources, OnlyAWholeStateObjectIsTheAuthorityList) {
    EXPECT_TRUE(room::authoritySources(R"({"masterId":"","sources":[],"groups":[]})"));
    // In order: no groups, no masterId, a source that is not an object, groups given twice, and a
    // space before the brace. A source of the wrong type refuses the whole list, unlike an object
    // that breaks a field rule, which is merely left out.
    for (const std::string bad :
         {R"(not json)", R"({"masterId":"","sources":[]})", R"({"sources":[],"groups":[]})",
          R"({"masterId":"","sources":[1],"groups":[]})", R"({"masterId":"","sources":[],"groups":[],"groups":[]})",
          R"( {"masterId":"","sources":[],"groups":[]})"}) {
        EXPECT_FALSE(room::authoritySources(bad)) << bad;
    }
}

// Four lines: the fixed marker, the process id, the port and the token. The process id returns in
// the display name as "host" and the number, so the test uses its own.
std::string discovery(int port, const std::string& token) {
    return "KIRVO_REROVEV_1\n" + std::to_string(::getpid()) + "\n" + std::to_string(port) + "\n" + token + "\n";
}

// 32 hexadecimal digits and the closing zero byte fill the 33-byte buffer. The padding gives each
// room a token of equal length, so one token cannot be found inside another.
std::string tokenFor(int i) {
    char token[33];
    std::snprintf(token, sizeof token, "%032x", i);
    return token;
}

class RoomClientSourcesLoopback : public ::testing::Test {
protected:
    // Declared first because the authority below is built from its path, and members are
    // constructed in order of declaration.
    TempDirectory dir;
    FakeAuthority authority{dir.path()};
    FakeHttpServer server;
    /// Rooms 0 … count − 1, each its own token, all served by `server`.
    void addRooms(int count) {
        // Starting at 100 keeps the numbers at three digits, so the file names sort in the same
        // order as the rooms. Plain numbers would put room-10 before room-2.
        for (int i = 0; i < count; ++i)
            dir.write("room-" + std::to_string(100 + i) + "-x.txt", discovery(server.port(), tokenFor(i)));
    }
};

TEST_F(RoomClientSourcesLoopback, AnEmptyStateAsksNoRoom) {
    addRooms(1);
    // An empty state is still an answer. The fallback must not run, although a room file lies
    // ready in the directory.
    authority.setReply(state("", {}) + "\n");
    EXPECT_TRUE(Client::sources(dir.path()).empty());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(RoomClientSourcesLoopback, WithoutAStateTheFirstSixteenRoomsAreAskedAndTheirMastersListed) {
    addRooms(17);
    // An error reply gives no state, and this is what sends the client to the room files.
    authority.setReply("ERR command\n");
    // All rooms return the same two sources. The stem is dropped, so 16 rooms with one master each
    // give the 16 entries expected below. The file name takes the place of "shared" in the uid,
    // which keeps the equal ids apart.
    server.setResponse(httpResponse("200 OK", "[" + entry("m1", "Master") + "," + entry("s1", "Stem") + "]"));
    const auto sources = Client::sources(dir.path());
    ASSERT_EQ(sources.size(), 16u);
    EXPECT_EQ(sources[0].uid, "kirvo:connect:room-100-x.txt|m|m1");
    EXPECT_EQ(sources[0].name, "Zadudiv " + kDot + " Master " + kDot + " host " + std::to_string(::getpid()));
    EXPECT_FALSE(sources[0].shared);
    ASSERT_TRUE(sources[0].room);
    EXPECT_EQ(sources[0].room->token, tokenFor(0));

    const auto requests = server.requests();
    // 32 requests for 16 rooms come to two per room. The search for the token with index 16 then
    // shows that the room left out is the last one by name.
    EXPECT_EQ(requests.size(), 32u);
    for (const auto& request : requests) EXPECT_EQ(request.find(tokenFor(16)), std::string::npos);
}

TEST(RoomClientSourcesRoute, SharedRoutesTakeOnlyPlainIdsOfUpTo128Bytes) {
    struct Case {
        std::string uid;
        bool parsed;
    };
    // An id may hold letters, digits, dot, colon, hyphen and underscore, as the second case shows,
    // and may be 1 to 128 bytes long. A further bar, a space, an unknown letter or a part other
    // than "shared" gives no route.
    const Case cases[] = {
        {"kirvo:connect:shared|m|" + std::string(128, 'a'), true},
        {"kirvo:connect:shared|g|a-b.c:d_e9", true},
        {"kirvo:connect:shared|m|" + std::string(129, 'a'), false},
        {"kirvo:connect:shared|s|a b", false},
        {"kirvo:connect:shared|x|a", false},
        {"kirvo:connect:shared|m|", false},
        {"kirvo:connect:shared|m|a|b", false},
        {"kirvo:connect:lan|m|a", false},
    };
    for (const auto& c : cases) EXPECT_EQ(Client::sharedWireRoute(c.uid).has_value(), c.parsed) << c.uid;
}

TEST(RoomClientSourcesStatus, TheWordNamesWhyAMasterDeliversNothing) {
    // Only the uid and the id are filled in; the status is worked out from these and the state
    // line.
    Client::Source master;
    master.uid = "kirvo:connect:shared|m|main";
    master.id = "main";
    struct Case {
        std::string name;
        std::string line;
        std::string word;
    };
    // "idle" needs the asked master to be the current one. With no master at all, "master-missing"
    // is expected when the local sources prefer the stem role. One local source that prefers
    // Master, or a source that belongs to room1 instead of local, turns the word into "offline".
    const Case cases[] = {
        {"current active master", state("main", {entry("main", "Master")}), "idle"},
        {"another master", state("other", {entry("other", "Master")}), "offline"},
        {"no master, local stems preferring the stem role", state("", {entry("a"), entry("b")}), "master-missing"},
        {"no master, a local source preferring master",
         state("", {entry("a"), entry("b", "Stem", "D", R"(["L"])", "48000", "true", "local", "Master")}), "offline"},
        {"no master, no local active source",
         state("", {entry("a", "Stem", "D", R"(["L"])", "48000", "true", "room1")}), "offline"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(room::masterStatus(c.line, master), c.word);
    }
}

TEST(RoomClientSourcesStatus, StemsAreIdleWhileListedAndLongUidsAskNothing) {
    TempDirectory dir;
    FakeAuthority authority(dir.path());
    authority.setReply(state("main", {entry("main", "Master"), entry("drums")}) + "\n");
    RoomClient client(dir.path());
    const auto stem = client.source("kirvo:connect:shared|s|drums", dir.path());
    ASSERT_TRUE(stem);
    EXPECT_EQ(client.unavailablePCMStatus(*stem), "idle");
    // A copy in which only the uid changes, while the id still says drums. The answer has to turn
    // to "offline" because no listed source has that uid.
    auto gone = *stem;
    gone.uid = "kirvo:connect:shared|s|gone";
    EXPECT_EQ(client.unavailablePCMStatus(gone), "offline");

    const int asked = authority.connections();
    // The prefix is 23 bytes long, so the uid comes to exactly 300 bytes. It has to be turned down
    // before a connection is opened, which the unchanged count shows.
    EXPECT_FALSE(client.source("kirvo:connect:shared|s|" + std::string(300 - 23, 'a'), dir.path()));
    EXPECT_EQ(authority.connections(), asked);
}

} // namespace
} // namespace kirvo::test
