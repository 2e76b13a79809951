// Mapping, loss and boundary pages: one table of the rules that can break per row type, the shared
// header and ordinal rules, and the K/Y/Z request line.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "unix/testing/RoomTestSupport.h"
#include "room/RerovevRoomClient.h"

namespace kirvo::test {
namespace {

using Client = RerovevRoomClient;
using Members = std::map<std::string, std::string>;

// Values go in as raw JSON text, so a string value must bring its own quotes, as "\"main\"" does.
// The size test is true once something follows the opening brace, which puts commas only between
// members: a=1 and b=2 give {"a":1,"b":2}.
std::string object(const Members& members) {
    std::string text = "{";
    for (const auto& [key, value] : members) text += (text.size() > 1 ? "," : "") + ("\"" + key + "\":" + value);
    return text + "}";
}

/// `base` with `edits` applied; an empty value removes the key.
Members edited(Members base, const Members& edits) {
    // An edit whose key is not in `base` adds that key, so a misspelt name leaves the intended
    // member unchanged and the row still valid.
    for (const auto& [key, value] : edits) {
        if (value.empty())
            base.erase(key);
        else
            base[key] = value;
    }
    return base;
}

// Shared by mapping and boundary rows. Loss rows spell out the same kind of values twice under
// endpoint prefixes instead, so a change here does not reach them.
const Members spans = {{"captureBegin", "0"}, {"captureEnd", "4800"}, {"programmeBegin", "0"}, {"programmeEnd", "4800"},
                       {"channels", "2"},     {"running", "true"},    {"availability", "3"},   {"epoch", "1"}};

Members mapping(std::uint64_t ordinal) {
    auto row = spans;
    // insert() leaves existing keys alone: a key already in `spans` would keep the value from
    // there and silently drop the one listed here.
    row.insert({{"ordinal", std::to_string(ordinal)},
                {"sourceFirstOrdinal", "3"},
                {"sourceLastOrdinal", "5"},
                {"producerGeneration", "1"},
                {"sampleRate", "48000"},
                {"eventCount", "1"},
                {"firstHopSequence", "0"},
                {"lastHopSequence", "9"},
                {"hopBoundaryCount", "0"}});
    return row;
}

Members boundary(std::uint64_t ordinal) {
    auto row = spans;
    // Ordinal is the only value that varies, so rows built with different ordinals are otherwise
    // identical and a page of them can fail only on order, cursor, limit or header.
    row.insert({{"ordinal", std::to_string(ordinal)},
                {"sourceOrdinal", "3"},
                {"producerGeneration", "1"},
                {"sampleRate", "48000"},
                {"kind", "1"},
                {"isHopBoundary", "true"},
                {"isResetBoundary", "false"},
                {"hopSequence", "4"}});
    return row;
}

Members loss(std::uint64_t ordinal) {
    // The counts must agree with each other: ordinals 10 to 14 are 14 - 10 + 1 = 5 dropped rows,
    // split into 3 hops and 2 mappings, and sourceOrdinal equals the last dropped one. Changing
    // one number means checking the rest.
    Members row = {{"ordinal", std::to_string(ordinal)},
                   {"sourceOrdinal", "14"},
                   {"producerGeneration", "1"},
                   {"sampleRate", "48000"},
                   {"firstDroppedOrdinal", "10"},
                   {"lastDroppedOrdinal", "14"},
                   {"hopDropped", "3"},
                   {"mappingDropped", "2"},
                   {"spansEpoch", "false"},
                   {"containsResetBoundary", "false"}};
    // Each pass adds twelve keys under one prefix, such as firstEndpointKind and then
    // lastEndpointKind. Both endpoints start with equal values, so a test that must tell them
    // apart has to edit one.
    for (const std::string prefix : {"first", "last"}) {
        const std::string p = prefix + "Endpoint";
        row.insert({{p + "Kind", "2"},
                    {p + "Epoch", "1"},
                    {p + "HopSequence", "4"},
                    {p + "CaptureBegin", "0"},
                    {p + "CaptureEnd", "4800"},
                    {p + "ProgrammeBegin", "0"},
                    {p + "ProgrammeEnd", "4800"},
                    {p + "Channels", "2"},
                    {p + "Running", "true"},
                    {p + "IsHopBoundary", "false"},
                    {p + "IsResetBoundary", "false"},
                    {p + "Availability", "3"}});
    }
    return row;
}

// `rows` become the list as given, with no check on order or count, which lets the tests build
// pages that the decoders must refuse.
std::string page(const std::vector<Members>& rows, bool mappings, const Members& edits = {}) {
    std::string list = "[";
    for (const auto& row : rows) list += (list.size() > 1 ? "," : "") + object(row);
    Members header = {{"sourceId", "\"main\""}, {"generation", "1"},        {"sessionSerial", "9"}, {"revision", "4"},
                      {"incomplete", "false"},  {"cursorEvicted", "false"}, {"rows", list + "]"}};
    // Mapping pages name their two counters differently from loss and boundary pages. The wrong
    // flag would leave the expected counters out of the header.
    header[mappings ? "retainedMappings" : "retained"] = "10";
    header[mappings ? "evictedMappings" : "evicted"] = "0";
    // Edits come last, so they can override or remove any header member, including the counters
    // just added.
    return object(edited(header, edits));
}

// `edits` are applied to a row that is valid by itself, and `accepted` says whether the page
// holding that single row decodes.
struct RowCase {
    const char* name;
    Members edits;
    bool accepted;
};

// Each refused case changes one member of a good row. One bad row makes the decoder return nothing
// for the page, so has_value() is enough to check the rule.
TEST(RoomClientProgrammeHistoryPages, MappingRows) {
    const std::vector<RowCase> cases = {
        {"valid", {}, true},
        {"last source ordinal below first", {{"sourceLastOrdinal", "2"}}, false},
        {"no events", {{"eventCount", "0"}}, false},
        {"17 channels", {{"channels", "17"}}, false},
        {"capture end before begin", {{"captureEnd", "-1"}}, false},
        {"rate 7,999", {{"sampleRate", "7999"}}, false},
        {"availability missing", {{"availability", ""}}, false},
    };
    for (const auto& c : cases) {
        const auto decoded =
            Client::decodeProgrammeMappings(page({edited(mapping(1), c.edits)}, true), "main", 9, std::nullopt, 8);
        EXPECT_EQ(decoded.has_value(), c.accepted) << c.name;
    }
    // Cursor 0 is a real cursor here, unlike nullopt. The first row has ordinal 1, which lies
    // after it, so the page passes.
    const auto decoded = Client::decodeProgrammeMappings(page({mapping(1), mapping(2)}, true), "main", 9, 0, 8);
    ASSERT_TRUE(decoded);
    // The 10 comes from the header. It is not the number of rows, which is 2.
    EXPECT_EQ(decoded->retained, 10);
    EXPECT_EQ(decoded->rows.at(1).ordinal, 2u);
    EXPECT_EQ(decoded->rows.at(0).sourceLastOrdinal, 5u);
    // With no rows in the page, the negative counter is the only thing left to refuse.
    EXPECT_FALSE(
        Client::decodeProgrammeMappings(page({}, true, {{"retainedMappings", "-1"}}), "main", 9, std::nullopt, 8));
}

// A loss row has rules that tie members together, so some cases edit several at once. When the
// last dropped ordinal moves to 9, sourceOrdinal moves with it, so that the row does not also
// break the rule that the two are equal.
TEST(RoomClientProgrammeHistoryPages, LossRows) {
    const std::vector<RowCase> cases = {
        {"ten to fourteen, three hops and two mappings", {}, true},
        {"mapping count off by one", {{"mappingDropped", "1"}}, false},
        {"source ordinal not the last dropped", {{"sourceOrdinal", "13"}}, false},
        {"more hops than dropped", {{"hopDropped", "6"}, {"mappingDropped", "0"}}, false},
        {"last dropped below first", {{"lastDroppedOrdinal", "9"}, {"sourceOrdinal", "9"}}, false},
        {"last dropped the top value",
         {{"firstDroppedOrdinal", "18446744073709551615"},
          {"lastDroppedOrdinal", "18446744073709551615"},
          {"sourceOrdinal", "18446744073709551615"},
          {"hopDropped", "0"},
          {"mappingDropped", "0"}},
         false},
        {"first endpoint kind 3", {{"firstEndpointKind", "3"}}, false},
        {"last endpoint availability missing", {{"lastEndpointAvailability", ""}}, false},
        {"last endpoint 0 channels", {{"lastEndpointChannels", "0"}}, false},
        {"spansEpoch a number", {{"spansEpoch", "1"}}, false},
    };
    for (const auto& c : cases) {
        const auto decoded =
            Client::decodeProgrammeLosses(page({edited(loss(1), c.edits)}, false), "main", 9, std::nullopt, 8);
        EXPECT_EQ(decoded.has_value(), c.accepted) << c.name;
    }
    // The endpoints get different kinds, 2 and 1. With equal kinds, a decoder that read one prefix
    // into both members would still pass.
    const auto decoded = Client::decodeProgrammeLosses(page({edited(loss(1), {{"lastEndpointKind", "1"}})}, false),
                                                       "main", 9, std::nullopt, 8);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->rows.at(0).first.kind, 2);
    EXPECT_EQ(decoded->rows.at(0).last.kind, 1);
}

// The programme case moves the begin to 5000 while the end stays at 4800, so the span runs
// backwards.
TEST(RoomClientProgrammeHistoryPages, BoundaryRowsAndPageRules) {
    const std::vector<RowCase> cases = {
        {"valid", {}, true},
        {"kind 0", {{"kind", "0"}}, false},
        {"programme end before begin", {{"programmeBegin", "5000"}}, false},
        {"generation 0", {{"producerGeneration", "0"}}, false},
    };
    for (const auto& c : cases) {
        const auto decoded =
            Client::decodeProgrammeBoundaries(page({edited(boundary(1), c.edits)}, false), "main", 9, std::nullopt, 8);
        EXPECT_EQ(decoded.has_value(), c.accepted) << c.name;
    }
    // Builds valid boundary rows from the ordinals and reports only whether the page decodes. A
    // refusal therefore comes from the ordinals, the cursor, the limit or the edited header.
    const auto decode = [](std::vector<std::uint64_t> ordinals, std::optional<std::uint64_t> cursor,
                           const Members& header = {}, std::int64_t limit = 8) {
        std::vector<Members> rows;
        for (const auto ordinal : ordinals) rows.push_back(boundary(ordinal));
        return Client::decodeProgrammeBoundaries(page(rows, false, header), "main", 9, cursor, limit).has_value();
    };
    EXPECT_FALSE(decode({40, 40}, std::nullopt)) << "repeated ordinal";
    EXPECT_FALSE(decode({40}, 40)) << "first row at the cursor";
    EXPECT_TRUE(decode({41}, 40));
    // An empty page after a cursor is a valid answer, not a failure.
    EXPECT_TRUE(decode({}, 40));
    EXPECT_FALSE(decode({1, 2}, std::nullopt, {}, 1)) << "more rows than the limit";
    EXPECT_FALSE(decode({1}, std::nullopt, {{"sessionSerial", "8"}})) << "session echo";
    EXPECT_FALSE(decode({1}, std::nullopt, {{"sourceId", "\"other\""}}));
    EXPECT_FALSE(decode({1}, std::nullopt, {{"revision", "0"}}));
}

TEST(RoomClientProgrammeHistoryPages, RequestsSendFiveFieldsOrNothing) {
    TempDirectory dir;
    FakeAuthority authority(dir.path());
    // Ordinal 41 is the first one allowed after the cursor 40 used in the first request below.
    const std::string body = page({boundary(41)}, false);
    // The reply states the body's length in bytes before the newline, so it is computed from the
    // body, not written by hand.
    authority.setReply("DATA\t" + std::to_string(body.size()) + "\n" + body);
    const std::string uid = "kirvo:connect:shared|m|main";
    EXPECT_TRUE(Client::programmeBoundaries(dir.path(), uid, 9, 40, 256));
    EXPECT_EQ(authority.lines().back(), "Z\tmain\t9\t40\t256");
    // The scripted reply is still the boundary page, which lacks the members of a loss row, so the
    // call returns nothing. The request was sent all the same, and its line shows "-" where no
    // cursor was given.
    EXPECT_FALSE(Client::programmeLosses(dir.path(), uid, 9, std::nullopt, 1));
    EXPECT_EQ(authority.lines().back(), "Y\tmain\t9\t-\t1");
    EXPECT_FALSE(Client::programmeMappings(dir.path(), uid, 9, std::nullopt, 1));
    EXPECT_EQ(authority.lines().back(), "K\tmain\t9\t-\t1");
    // Taken after the last request that is sent. The three calls below have a limit above 256,
    // session 0 and a uid with "s" in place of "m"; the unchanged count proves that they are
    // refused before anything goes out.
    const auto sent = authority.lines().size();
    EXPECT_FALSE(Client::programmeMappings(dir.path(), uid, 9, std::nullopt, 257));
    EXPECT_FALSE(Client::programmeLosses(dir.path(), uid, 0, std::nullopt, 1));
    EXPECT_FALSE(Client::programmeBoundaries(dir.path(), "kirvo:connect:shared|s|main", 9, std::nullopt, 1));
    EXPECT_EQ(authority.lines().size(), sent);
}

} // namespace
} // namespace kirvo::test
