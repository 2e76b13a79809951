// One-second timeline pages: page bounds, row rules, the host clock forms of local and LAN
// replies, and the timecode forms.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "unix/testing/RoomTestSupport.h"
#include "room/RoomClient.h"

namespace kirvo::test {
namespace {

using Client = RerovevRoomClient;

/// A row with index `index`; `extra` members are appended, `edits` replace members.
std::string row(std::uint64_t index, const std::string& extra = "",
                const std::map<std::string, std::string>& edits = {}) {
    // Values are raw JSON text, so an edit of null or 0.0 lands unquoted. The defaults describe an
    // ordinary full second: sMax -20 is not below sMin -22, gap and partial are false, and marks
    // is 0. A vector of pairs keeps the members in this order.
    std::vector<std::pair<std::string, std::string>> fields = {{"index", std::to_string(index)},
                                                               {"sMax", "-20"},
                                                               {"sMin", "-22"},
                                                               {"mMax", "-19"},
                                                               {"tp", "-1"},
                                                               {"rms", "-25"},
                                                               {"gap", "false"},
                                                               {"partial", "false"},
                                                               {"marks", "0"}};
    std::string text = "{";
    for (auto& [key, value] : fields) {
        // An edit takes effect only for a key in the list above; any other key is dropped without
        // notice. Members that are not defaults, such as host or fps, have to come through
        // `extra`.
        if (const auto e = edits.find(key); e != edits.end()) value = e->second;
        // A size above 1 means a member already follows the opening brace, so this one needs a
        // comma first.
        text += (text.size() > 1 ? ",\"" : "\"") + key + "\":" + value;
    }
    // `extra` is pasted in as it stands, so a caller has to begin it with its own comma.
    return text + extra + "}";
}

// With total 100 and retained 10 the first index still held is 100 - 10 = 90, and the completed
// seconds run from 90 to 99. Index 100 equals the total and stands for the second in progress,
// which hasPartial announces. The cases below build on these numbers.
std::string timeline(const std::vector<std::string>& rows, const std::string& total = "100",
                     const std::string& retained = "10", const std::string& hasPartial = "true") {
    std::string list;
    for (const auto& r : rows) list += (list.empty() ? "" : ",") + r;
    // sourceId and sessionSerial repeat the "main" and 9 that decode() asks for. total, retained
    // and hasPartial go in unquoted, so the caller passes plain JSON values.
    return R"({"sourceId":"main","sessionSerial":9,"generation":2,"revision":5,"total":)" + total + R"(,"retained":)" +
           retained + R"(,"hasPartial":)" + hasPartial + R"(,"incomplete":false,"cursorEvicted":false,"rows":[)" +
           list + "]}";
}

// Decodes as a local reply unless `lan` is set. For LAN an epoch of "42" is passed along, and the
// cases below then expect the host clock as a quoted string instead of a number.
std::optional<Client::ProgrammeTimelinePage> decode(const std::string& json, bool lan = false,
                                                    std::optional<std::uint64_t> cursor = std::nullopt) {
    return Client::decodeProgrammeTimeline(json, "main", 9, cursor, 1024,
                                           lan ? std::optional<std::string>("42") : std::nullopt);
}

TEST(RoomClientProgrammeTimeline, PagesKeepTheirRowsAsSent) {
    // Index 100 equals the default total, so this row has to be marked partial for the page to
    // decode.
    const std::string r1 = row(98), r2 = row(99), r3 = row(100, "", {{"partial", "true"}});
    const auto page = decode(timeline({r1, r2, r3}));
    ASSERT_TRUE(page);
    ASSERT_EQ(page->rows.size(), 3u);
    // The row's text is compared byte for byte, so a decoder that wrote the row out again with
    // other spacing or member order would fail here.
    EXPECT_EQ(page->rows[0].json, r1);
    EXPECT_TRUE(page->rows[2].partial);
    EXPECT_EQ(page->total, 100u);
    EXPECT_EQ(page->sessionSerial, 9u);
    // The epoch is the last argument of the decode call, not a member of the page; a local decode
    // passes none.
    EXPECT_FALSE(page->authorityEpoch);
}

TEST(RoomClientProgrammeTimeline, EveryBrokenRuleRefusesThePage) {
    struct Case {
        std::string name;
        std::string json;
        bool lan;
        bool decoded;
    };
    // Rows that must decode stand next to ones that must not, mostly one step apart: 86400 and
    // 86401 retained seconds, index 89 and 90, marks 31 and 32. That way a refusal points at the
    // rule in the row's name. The clock members depend on each other: host and rate come together,
    // fps needs host, and origin needs fps, while fps may stand without origin.
    const Case cases[] = {
        {"retained 86,400", timeline({}, "90000", "86400"), false, true},
        {"retained 86,401", timeline({}, "90000", "86401"), false, false},
        {"retained above total", timeline({}, "5", "6"), false, false},
        {"index 89 below the retained seconds", timeline({row(89)}), false, false},
        {"index 90", timeline({row(90)}), false, true},
        {"index 100, the partial row", timeline({row(100, "", {{"partial", "true"}})}), false, true},
        {"index 100 without hasPartial", timeline({row(100, "", {{"partial", "true"}})}, "100", "10", "false"), false,
         false},
        {"index 100 not partial", timeline({row(100)}), false, false},
        {"index 101", timeline({row(101, "", {{"partial", "true"}})}), false, false},
        {"rows not consecutive", timeline({row(90), row(92)}), false, false},
        {"tp 0.0 on a gap",
         timeline({row(
             95, "",
             {{"gap", "true"}, {"sMax", "null"}, {"sMin", "null"}, {"mMax", "null"}, {"rms", "null"}, {"tp", "0.0"}})}),
         false, false},
        {"a gap row of nulls",
         timeline({row(95, "",
                       {{"gap", "true"},
                        {"sMax", "null"},
                        {"sMin", "null"},
                        {"mMax", "null"},
                        {"rms", "null"},
                        {"tp", "null"}})}),
         false, true},
        {"sMax below sMin", timeline({row(95, "", {{"sMax", "-23"}})}), false, false},
        {"marks 31", timeline({row(95, "", {{"marks", "31"}})}), false, true},
        {"marks 32", timeline({row(95, "", {{"marks", "32"}})}), false, false},
        {"host 4800", timeline({row(95, R"(,"host":4800,"rate":48000)")}), false, true},
        {"host 4800.0", timeline({row(95, R"(,"host":4800.0,"rate":48000)")}), false, false},
        {"host without rate", timeline({row(95, R"(,"host":4800)")}), false, false},
        {"rate without host", timeline({row(95, R"(,"rate":48000)")}), false, false},
        {"LAN host \"4800\"", timeline({row(95, R"(,"host":"4800","rate":48000)")}), true, true},
        {"LAN host \"-4800\"", timeline({row(95, R"(,"host":"-4800","rate":48000)")}), true, true},
        {"LAN host 4800 as a number", timeline({row(95, R"(,"host":4800,"rate":48000)")}), true, false},
        {"LAN host \"04800\"", timeline({row(95, R"(,"host":"04800","rate":48000)")}), true, false},
        {"fps 25:0:0", timeline({row(95, R"(,"host":1,"rate":48000,"fps":"25:0:0","origin":3600.5)")}), false, true},
        {"fps 30:1:1, no origin", timeline({row(95, R"(,"host":1,"rate":48000,"fps":"30:1:1")")}), false, true},
        {"fps 25:0", timeline({row(95, R"(,"host":1,"rate":48000,"fps":"25:0")")}), false, false},
        {"fps 25:0:0:0", timeline({row(95, R"(,"host":1,"rate":48000,"fps":"25:0:0:0")")}), false, false},
        {"fps 0:0:0", timeline({row(95, R"(,"host":1,"rate":48000,"fps":"0:0:0")")}), false, false},
        {"fps without host", timeline({row(95, R"(,"fps":"25:0:0")")}), false, false},
        {"origin without fps", timeline({row(95, R"(,"host":1,"rate":48000,"origin":1)")}), false, false},
    };
    // EXPECT with the name streamed in lets the loop go on after a mismatch, so one run reports
    // all the wrong cases.
    for (const auto& c : cases) EXPECT_EQ(decode(c.json, c.lan).has_value(), c.decoded) << c.name;

    // A cursor names the last second already seen, so rows have to lie after it: index 95 is
    // refused after cursor 95 and accepted after 94.
    EXPECT_FALSE(decode(timeline({row(95)}), false, 95));
    EXPECT_TRUE(decode(timeline({row(95)}), false, 94));
}

TEST(RoomClientProgrammeTimeline, TheQuerySendsAWLineAndChecksTheSessionEcho) {
    TempDirectory dir;
    FakeAuthority authority(dir.path());
    RoomClient client(dir.path());
    // Rows 95 and 96 are the first two after the cursor 94 asked for below, and they fill the
    // limit of 2.
    const std::string page = timeline({row(95), row(96)});
    // The reply header carries the payload's size in bytes, then a newline and the payload itself,
    // with no newline after it.
    authority.setReply("DATA\t" + std::to_string(page.size()) + "\n" + page);
    const auto fetched = client.programmeTimeline("kirvo:connect:shared|m|main", 9, 94, 2);
    ASSERT_TRUE(fetched);
    EXPECT_EQ(fetched->rows.size(), 2u);
    EXPECT_EQ(authority.lines().back(), "W\tmain\t9\t94\t2");
    // The reply still says session 9 while 8 is asked for. The line does go out, as the next check
    // shows, but the page is refused because its session is not the requested one. A missing
    // cursor is written as "-".
    EXPECT_FALSE(client.programmeTimeline("kirvo:connect:shared|m|main", 8, std::nullopt, 2));
    EXPECT_EQ(authority.lines().back(), "W\tmain\t8\t-\t2");
    // Counted before the two calls below. A limit of 1025 and a group uid both have to be turned
    // down before a line is sent, so the count must not move.
    const auto sent = authority.lines().size();
    EXPECT_FALSE(client.programmeTimeline("kirvo:connect:shared|m|main", 9, std::nullopt, 1025));
    EXPECT_FALSE(client.programmeTimeline("kirvo:connect:shared|g|main", 9, std::nullopt, 2));
    EXPECT_EQ(authority.lines().size(), sent);
}

} // namespace
} // namespace kirvo::test
