// Bus-format control: the reply decoder's rules, and the read, request and follow-up exchanges
// against a scripted authority that lists the sources and records each line.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "unix/testing/RoomTestSupport.h"
#include "room/RerovevRoomClient.h"

namespace kirvo::test {
namespace {

using Client = RerovevRoomClient;
using Outcome = Client::BusFormatOutcome;
using Texts = std::vector<std::string>;

// The last field of each uid must equal the id in the reply: "d1" is the default sourceId of
// MemberText and "band" the groupId that groupJson writes, so the decoder refuses replies naming
// another source or group.
constexpr const char* stemUid = "kirvo:connect:shared|s|d1";
constexpr const char* groupUid = "kirvo:connect:shared|g|band";

// Holds each value as raw JSON text so that a case can write what a typed field could not, such as
// "05" or 2147483648. Channels, format, generation and requested go in unquoted, the rest in
// quotes. The defaults form a reply the decoder accepts for stemUid, so a case changes only what
// it tests.
struct MemberText {
    std::string id = "d1";
    std::string channels = "8";
    std::string format = "1";
    std::string generation = "12";
    std::string requestId = "0";
    std::string status = "none";
    std::string requested = "null";
    std::string epoch = "77";
    std::string json() const {
        return R"({"sourceId":")" + id + R"(","authorityEpoch":")" + epoch + R"(","channels":)" + channels +
               R"(,"format":)" + format + R"(,"generation":)" + generation + R"(,"requestId":")" + requestId +
               R"(","requestStatus":")" + status + R"(","requestedFormat":)" + requested + "}";
    }
};

// The selection is pasted in unescaped: the C++ text "a\\tb" reaches the decoder as a JSON tab
// escape. The group's own epoch is fixed at 77, the same as the members' default.
std::string groupJson(const std::vector<MemberText>& members, const std::string& selection = "sel-3") {
    std::string list;
    for (const auto& m : members) list += (list.empty() ? "" : ",") + m.json();
    return R"({"groupId":"band","authorityEpoch":"77","selection":")" + selection + R"(","members":[)" + list + "]}";
}

// Ids run d1, d2 and so on, so they are unique until a test overwrites one.
std::vector<MemberText> members(std::size_t count) {
    std::vector<MemberText> out(count);
    for (std::size_t i = 0; i < count; ++i) out[i].id = "d" + std::to_string(i + 1);
    return out;
}

TEST(RoomClientControlsBusFormat, FormatsBelongToTheirChannelCounts) {
    struct Case {
        std::int64_t format, channels;
        bool valid;
    };
    // Format 0 is accepted with 12 and even 3 channels, while the other formats depend on the
    // count: 2 fits 8 channels, but 3 with 8 and 5 with 10 are refused.
    const Case cases[] = {{0, 12, true}, {0, 3, true},   {2, 8, true},   {3, 8, false},  {6, 14, true},
                          {4, 10, true}, {7, 12, false}, {1, 12, false}, {-1, 8, false}, {5, 10, false}};
    for (const auto& c : cases) EXPECT_EQ(Client::validBusFormat(c.format, c.channels), c.valid) << c.format;
}

TEST(RoomClientControlsBusFormat, OutcomesTravelAsText) {
    for (const auto outcome : {Outcome::pending, Outcome::applied, Outcome::refused, Outcome::unconfirmed})
        EXPECT_EQ(Client::busFormatOutcome(Client::busFormatOutcomeText(outcome)), outcome);
    // The round trip above would still pass if two sides agreed on a wrong word, so one spelling
    // is pinned here. Parsing is case-sensitive, as "Applied" gives nothing.
    EXPECT_EQ(Client::busFormatOutcomeText(Outcome::unconfirmed), "unconfirmed");
    EXPECT_FALSE(Client::busFormatOutcome("Applied"));
}

TEST(RoomClientControlsBusFormat, MemberRepliesFollowEveryRule) {
    // Applies one change to a fresh default member, so no case inherits an edit from another.
    const auto with = [](auto change) {
        MemberText m;
        change(m);
        return m.json();
    };
    struct Case {
        std::string name, reply;
        bool accepted;
    };
    // Request id and status must agree: id 0 goes with "none", and a non-zero id needs a known
    // status other than "none". Ids may use the full unsigned 64-bit range, while the generation
    // must lie between 1 and 2147483647. A requested format has to suit the channel count just as
    // the current one does, but it may be null or missing.
    const Case cases[] = {
        {"plain", MemberText{}.json(), true},
        {"queued without id", with([](auto& m) { m.status = "queued"; }), false},
        {"id without request", with([](auto& m) { m.requestId = "5"; }), false},
        {"queued", with([](auto& m) { m.requestId = "5", m.status = "queued"; }), true},
        {"id beyond 2^63", with([](auto& m) { m.requestId = "18446744073709551615", m.status = "applied"; }), true},
        {"id not canonical", with([](auto& m) { m.requestId = "05", m.status = "applied"; }), false},
        {"unknown status", with([](auto& m) { m.requestId = "5", m.status = "done"; }), false},
        {"generation 0", with([](auto& m) { m.generation = "0"; }), false},
        {"generation 2^31-1", with([](auto& m) { m.generation = "2147483647"; }), true},
        {"generation 2^31", with([](auto& m) { m.generation = "2147483648"; }), false},
        {"12 channels", with([](auto& m) { m.channels = "12", m.format = "7"; }), false},
        {"format of another bus", with([](auto& m) { m.format = "3"; }), false},
        {"requested of another bus", with([](auto& m) { m.requested = "5"; }), false},
        {"requested host", with([](auto& m) { m.requested = "0"; }), true},
        {"epoch 0", with([](auto& m) { m.epoch = "0"; }), false},
        {"epoch not canonical", with([](auto& m) { m.epoch = "077"; }), false},
        {"other source", with([](auto& m) { m.id = "d2"; }), false},
        {"channels as text",
         R"({"sourceId":"d1","authorityEpoch":"77","channels":"8","format":1,"generation":12,)"
         R"("requestId":"0","requestStatus":"none"})",
         false},
        {"optional keys missing, extra ignored",
         R"({"sourceId":"d1","authorityEpoch":"77","channels":8,"format":0,"generation":12,)"
         R"("requestId":"0","requestStatus":"none","x":1})",
         true},
        {"ERR", "ERR unavailable", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Client::decodeBusFormatReply(c.reply, stemUid).has_value(), c.accepted) << c.name;
    }
    // A trailing newline is tolerated. For a single stem the selection is the generation as text,
    // here 12 becoming "12", and a later request sends it back.
    const auto control = Client::decodeBusFormatReply(MemberText{}.json() + "\n", stemUid);
    ASSERT_TRUE(control);
    EXPECT_EQ(control->selection, "12");
    EXPECT_EQ(control->authorityEpoch, "77");
}

TEST(RoomClientControlsBusFormat, GroupRepliesFollowEveryRule) {
    auto mixed = members(2);
    // Format changes along with the channel count so that the member stays consistent in itself;
    // the reply is then refused because its members differ in channels.
    mixed[1].channels = "10", mixed[1].format = "3";
    auto twice = members(2);
    twice[1].id = "d1";
    std::string padded = groupJson(members(1));
    // Fills the object to 16,383 bytes: the spaces take 16,384 minus the old size minus 7, and the
    // extra key adds 6. One or two spaces after the closing brace then land exactly on the limit
    // and one past it, showing that outer whitespace counts too.
    padded.insert(padded.size() - 1, std::string(16'384 - padded.size() - 7, ' ') + ",\"x\":1");
    ASSERT_EQ(padded.size(), 16'383u);
    struct Case {
        std::string name, reply;
        bool accepted;
    };
    const Case cases[] = {
        {"16 members", groupJson(members(16)), true},
        {"17 members", groupJson(members(17)), false},
        {"no members", groupJson({}), false},
        {"duplicate ids", groupJson(twice), false},
        {"mixed channels", groupJson(mixed), false},
        {"tab in selection", groupJson(members(1), "a\\tb"), false},
        {"empty selection", groupJson(members(1), ""), false},
        {"16,384 bytes", padded + " ", true},
        {"16,385 bytes", padded + "  ", false},
        {"other group",
         R"({"groupId":"other","authorityEpoch":"77","selection":"s","members":[)" + MemberText{}.json() + "]}", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Client::decodeBusFormatReply(c.reply, groupUid).has_value(), c.accepted) << c.name;
    // The id matches and the same reply passes under the shared uid, so it is the "lan" part that
    // rules it out.
    EXPECT_FALSE(Client::decodeBusFormatReply(MemberText{}.json(), "kirvo:connect:lan|s|d1"));
}

TEST(RoomClientControlsBusFormat, ConfirmsTheFormatInPlace) {
    struct Case {
        std::int64_t format;
        std::optional<std::int64_t> requested;
        std::int64_t wanted;
        bool confirms;
    };
    // A member reporting format 0 confirms 5 only when its requested format is 5. A reported 6
    // does not confirm 5 even though 5 was requested, and without a requested format the reported
    // one must equal the wanted one.
    const Case cases[] = {{5, 5, 5, true},  {0, 5, 5, true},   {6, 5, 5, false},
                          {0, {}, 0, true}, {0, {}, 5, false}, {5, {}, 5, true}};
    for (const auto& c : cases) {
        Client::BusFormatMember m;
        m.format = c.format;
        m.requestedFormat = c.requested;
        EXPECT_EQ(m.confirms(c.wanted), c.confirms) << c.format << " " << c.wanted;
    }
}

/// An authority listing one 8-channel stem "d1" and a group "band" of "d1" and "d2", with the
/// bus-format replies set per command word.
class RoomClientControlsBusFormatRoom : public ::testing::Test {
protected:
    // Declared before the authority, which is built from this path, and so destroyed after it.
    TempDirectory dir;
    FakeAuthority authority{dir.path()};
    // Pasted into the list for both stems and the group on every "L", so a test changes the listed
    // channel count simply by assigning another array before it calls the client.
    std::string labels = R"(["L","R","C","LFE","Ls","Rs","Lb","Rb"])";
    std::map<std::string, std::string> replies; // by the line's first field and id

    void SetUp() override {
        // The key is the line up to its second tab: "FORMATGROUPSET\tband\t77\t2\tsel-3" is looked
        // up as "FORMATGROUPSET\tband". A line with fewer tabs is used whole. Replies are looked
        // up per line, so a test can change them between calls; a key that was never set gets an
        // error reply.
        authority.setResponder([this](const std::string& line) -> std::string {
            if (line == "L") return state() + "\n";
            const auto tab = line.find('\t', line.find('\t') + 1);
            const auto key = line.substr(0, tab);
            return replies.contains(key) ? replies[key] + "\n" : "ERR unavailable\n";
        });
    }
    std::string state() const {
        const auto stem = [&](const std::string& id) {
            return R"({"id":")" + id +
                   R"(","active":true,"preferredRole":"Stem","effectiveRole":"Stem",)"
                   R"("standby":false,"roomId":"local","stemName":"Drums","sampleRate":48000,"labels":)" +
                   labels + R"(,"groupId":"band"})";
        };
        return R"({"masterId":"","sources":[)" + stem("d1") + "," + stem("d2") +
               R"(],"groups":[{"id":"band","roomId":"local","name":"Band","sampleRate":48000,"labels":)" + labels +
               R"(,"memberIds":["d1","d2"],"onlineIds":["d1","d2"],"generation":3}]})";
    }
    // Leaves out the list reads, so expectations do not depend on how often the client asks for
    // the list.
    Texts formatLines() const {
        Texts out;
        for (const auto& line : authority.lines())
            if (line != "L") out.push_back(line);
        return out;
    }
};

TEST_F(RoomClientControlsBusFormatRoom, AChangeIsQueuedAndFollowedPerMember) {
    replies["FORMATGROUPGET\tband"] = groupJson(members(2));
    auto queued = members(2);
    for (auto& m : queued) m.status = "queued", m.requested = "2";
    queued[0].requestId = "41", queued[1].requestId = "42";
    replies["FORMATGROUPSET\tband"] = groupJson(queued);

    // The control carries what the request must repeat: epoch 77 and selection "sel-3".
    const auto control = Client::busFormatControlOf(dir.path(), groupUid);
    ASSERT_TRUE(control);
    ASSERT_EQ(control->members.size(), 2u);
    EXPECT_FALSE(Client::requestBusFormat(*control, 3, dir.path())); // a 10-channel layout
    const auto answered = Client::requestBusFormat(*control, 2, dir.path());
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->members[1].requestId, "42");

    // Member d1 keeps request id 41 and now reports format 2, so it counts as applied. Member d2
    // answers with id 43 where 42 was queued, so its own request can no longer be followed and the
    // outcome is unconfirmed. With 42 back and still queued, it is pending.
    auto applied = queued[0];
    applied.status = "applied", applied.format = "2";
    auto later = queued[1];
    later.requestId = "43";
    replies["FORMATGET\td1"] = applied.json();
    replies["FORMATGET\td2"] = later.json();
    EXPECT_EQ(Client::busFormatProgress(*answered, 2, dir.path()),
              (std::vector<Outcome>{Outcome::applied, Outcome::unconfirmed}));
    replies["FORMATGET\td2"] = queued[1].json();
    EXPECT_EQ(Client::busFormatProgress(*answered, 2, dir.path()),
              (std::vector<Outcome>{Outcome::applied, Outcome::pending}));
    // The first group read builds the control and the other two belong to the requests; only
    // format 2 leads to a set line. Progress then reads each member by itself, in member order,
    // once per call.
    EXPECT_EQ(formatLines(), (Texts{"FORMATGROUPGET\tband", "FORMATGROUPGET\tband", "FORMATGROUPGET\tband",
                                    "FORMATGROUPSET\tband\t77\t2\tsel-3", "FORMATGET\td1", "FORMATGET\td2",
                                    "FORMATGET\td1", "FORMATGET\td2"}));
}

TEST_F(RoomClientControlsBusFormatRoom, AStemRequestCarriesSelectionBeforeFormat) {
    replies["FORMATGET\td1"] = MemberText{}.json();
    MemberText queued;
    queued.status = "queued", queued.requestId = "9";
    replies["FORMATSET\td1"] = queued.json();
    const auto control = Client::busFormatControlOf(dir.path(), stemUid);
    ASSERT_TRUE(control);
    EXPECT_TRUE(Client::requestBusFormat(*control, 0, dir.path()));
    // The fields after the id are selection 12, format 0 and epoch 77, whereas the group line puts
    // epoch first and selection last.
    EXPECT_EQ(formatLines().back(), "FORMATSET\td1\t12\t0\t77");

    // An answer that leaves a member unqueued is no answer.
    replies["FORMATSET\td1"] = MemberText{}.json();
    EXPECT_FALSE(Client::requestBusFormat(*control, 0, dir.path()));
    // A control whose selection has moved on sends no request.
    auto stale = *control;
    // The authority still reports generation 12, so a control holding "11" no longer matches.
    stale.selection = "11";
    const auto sent = formatLines().size();
    EXPECT_FALSE(Client::requestBusFormat(stale, 0, dir.path()));
    EXPECT_EQ(formatLines().size(), sent + 1); // only the fresh read
}

TEST_F(RoomClientControlsBusFormatRoom, BusesWithoutAControlSendNothing) {
    labels = R"(["1","2","3","4","5","6","7","8","9","10","11","12"])";
    // A valid reply stands ready, so the missing control comes from the 12-channel listing and not
    // from an error answer.
    replies["FORMATGET\td1"] = MemberText{}.json();
    EXPECT_FALSE(Client::busFormatControlOf(dir.path(), stemUid));
    EXPECT_FALSE(Client::busFormatControlOf(dir.path(), "kirvo:connect:shared|s|unknown"));
    EXPECT_TRUE(formatLines().empty());
}

TEST_F(RoomClientControlsBusFormatRoom, ReportedChannelsMustMatchTheList) {
    labels = R"(["1","2","3","4","5","6","7","8","9","10"])";
    // This reply decodes well by itself; it is refused because the list shows ten labels.
    replies["FORMATGET\td1"] = MemberText{}.json(); // 8 channels
    EXPECT_FALSE(Client::busFormatControlOf(dir.path(), stemUid));
}

} // namespace
} // namespace kirvo::test
