// The LAN protocol logic: frames both ways, the service name and its parser, private addresses,
// the room fingerprint, the inventory decoder and the request builders.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lan/RerovevLanInventory.h"
#include "lan/RerovevLanReceiver.h"
#include "lan/RerovevLanTransport.h"

namespace kirvo::test {
namespace {

using Transport = RerovevLanTransport;
using Inventory = RerovevLanInventory;
using Bytes = std::vector<std::uint8_t>;
using Status = LanFrameReader::Status;

Bytes bytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}
// Spells out the four length bytes by hand, highest first, so the expected values do not come from
// the encoder under test. For 8192, which is 0x2000, it gives 0, 0, 32, 0.
Bytes header(std::uint32_t n) {
    return {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
            static_cast<std::uint8_t>(n)};
}

TEST(LanProtocolFrames, PayloadGoesOutBehindItsBigEndianLength) {
    EXPECT_EQ(Transport::frame("READY", Transport::maxResponse), (Bytes{0, 0, 0, 5, 'R', 'E', 'A', 'D', 'Y'}));
    // The limit counts payload bytes and is inclusive: a payload of exactly `maxRequest` passes
    // and the frame is four bytes longer. One byte more gives no frame, and neither does an empty
    // payload, which the reader would refuse as length 0.
    const Bytes full(Transport::maxRequest, 'x');
    const auto frame = Transport::frame(full, Transport::maxRequest);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->size(), Transport::maxRequest + 4);
    EXPECT_EQ(Bytes(frame->begin(), frame->begin() + 4), header(8192));
    EXPECT_FALSE(Transport::frame("", Transport::maxRequest));
    EXPECT_FALSE(Transport::frame(Bytes(Transport::maxRequest + 1, 'x'), Transport::maxRequest));
}

TEST(LanProtocolFrames, ReaderTakesExactlyOneFrameAtATime) {
    LanFrameReader reader(Transport::maxRequest);
    // Two frames back to back: 4 + 3 bytes for "PCM", then 4 + 5 for "RMS\tx", 16 in all. The
    // reader has to stop at byte 7, where the second header starts.
    Bytes stream = *Transport::frame("PCM", Transport::maxRequest);
    const Bytes second = *Transport::frame("RMS\tx", Transport::maxRequest);
    stream.insert(stream.end(), second.begin(), second.end());

    // One byte at a time: waits until the frame is whole, and leaves the next frame unread.
    std::size_t at = 0;
    while (reader.status() == Status::reading) {
        // While a frame is incomplete, `wanted` must not drop to 0, or a caller that reads just
        // that many bytes would never make progress.
        EXPECT_GE(reader.wanted(), 1u);
        at += reader.feed(std::span(stream).subspan(at, 1));
    }
    EXPECT_EQ(at, 7u);
    EXPECT_EQ(reader.take(), bytes("PCM"));
    // Taking the payload resets the reader, which now wants the next 4-byte header. The remaining
    // 9 bytes then go in as one call, showing that the size of the pieces does not matter.
    EXPECT_EQ(reader.wanted(), 4u);
    EXPECT_EQ(reader.feed(std::span(stream).subspan(at)), stream.size() - at);
    ASSERT_EQ(reader.status(), Status::complete);
    EXPECT_EQ(reader.take(), bytes("RMS\tx"));
}

TEST(LanProtocolFrames, AnnouncedLengthOutsideTheLimitFailsBeforeThePayload) {
    struct Case {
        std::uint32_t announced;
        std::size_t limit;
        Status status;
    };
    // Each limit is tried at its exact value and one above it, and 0 is refused under a limit that
    // would allow thousands of bytes. The verdict comes from the announced length alone.
    const Case cases[] = {
        {0, 8192, Status::failed},
        {8193, 8192, Status::failed},
        {33, 32, Status::failed},
        {32, 32, Status::complete},
        {8192, 8192, Status::complete},
        {Transport::maxResponse, Transport::maxResponse, Status::complete},
        {Transport::maxResponse + 1, Transport::maxResponse, Status::failed},
    };
    for (const auto& c : cases) {
        LanFrameReader reader(c.limit);
        Bytes stream = header(c.announced);
        // Eight bytes follow the payload, so a reader that takes too much is noticed. An announced
        // 32 gives a 44-byte stream of which 36 are used; an announced 33 under limit 32 uses only
        // the 4 header bytes.
        stream.resize(stream.size() + c.announced + 8, 'p');
        const std::size_t used = reader.feed(stream);
        EXPECT_EQ(reader.status(), c.status) << c.announced;
        // A refused frame consumes its header and nothing more, now or later.
        EXPECT_EQ(used, c.status == Status::failed ? 4 : 4 + c.announced) << c.announced;
        // A failure is final: feeding the same stream again consumes nothing, so the reader cannot
        // pick up a new header in the middle of a refused payload.
        if (c.status == Status::failed) {
            EXPECT_EQ(reader.feed(stream), 0u);
        }
    }
}

// Twenty-four lower-case hex digits, the length and form the name parser accepts.
std::string fingerprint() {
    return "0123456789abcdef01234567";
}

TEST(LanProtocolNames, HostLabelIsTrimmedCleanedAndCutAtWholeCharacters) {
    // The prefix takes 6 + 24 + 1 = 31 bytes. The cases show 63 bytes kept and 64 cut, so 32 bytes
    // are left for the label; the counts of 'a' below are chosen around that number.
    const std::string prefix = "KIRVO-" + fingerprint() + " ";
    struct Case {
        std::string label;
        std::string expected;
    };
    const Case cases[] = {
        {"  Studio\u0007 Mac\n", prefix + "Studio Mac"},
        {std::string(40, 'a'), prefix + std::string(32, 'a')},
        // A two-byte character that would end at byte 64 ends the name, though "b" would fit.
        {std::string(31, 'a') + "\u00E9b", prefix + std::string(31, 'a')},
        // A cluster (e + combining acute) is kept or dropped whole.
        {std::string(30, 'a') + "e\u0301", prefix + std::string(30, 'a')},
        {std::string(29, 'a') + "e\u0301", prefix + std::string(29, 'a') + "e\u0301"},
        // A cluster holding a format character (zero-width joiner) is skipped whole.
        {"A\u200Db", prefix + "b"},
        {"\u2003Mac\u2028", prefix + "Mac"},
        {"  \t", "KIRVO-" + fingerprint()},
        {"Mac \u0007", prefix + "Mac"},
        {"Caf\xC3", "KIRVO-" + fingerprint() + " Caf"},
    };
    for (const auto& c : cases) {
        const auto name = Transport::serviceName(c.label, fingerprint());
        EXPECT_EQ(name, c.expected) << c.label;
        // The limit counts bytes, not characters, which is why the accented cases are worth
        // checking here too.
        EXPECT_LE(name.size(), Transport::serviceNameLimit);
    }
}

TEST(LanProtocolNames, IdentityReadsBackOnlyAWellFormedName) {
    using Identity = Transport::ServiceIdentity;
    const std::string fp = fingerprint();
    struct Case {
        std::string name;
        std::optional<Identity> identity;
    };
    // Extra spaces around the fingerprint are tolerated, but the fingerprint itself must be
    // exactly 24 lower-case hex digits. The refused names have 23 digits, 25 digits, upper-case
    // digits, or a "g" in the last place, and the prefix is case-sensitive as well. A name without
    // a label still gets the plain display text.
    const Case cases[] = {
        {"KIRVO-" + fp, Identity{fp, "KIRVO Meter"}},
        {"KIRVO-" + fp + " Studio Mac", Identity{fp, "KIRVO Meter \u00B7 Studio Mac"}},
        {"KIRVO-  " + fp + " ", Identity{fp, "KIRVO Meter"}},
        {"KIRVO-0123456789ABCDEF01234567", std::nullopt},
        {"KIRVO-" + fp.substr(1), std::nullopt},
        {"KIRVO-" + fp + "8", std::nullopt},
        {"KIRVO-" + fp.substr(0, 23) + "g", std::nullopt},
        {"kirvo-" + fp, std::nullopt},
        {"KIRVO-", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(Transport::serviceIdentity(c.name), c.identity) << c.name;
    // Sends the builder's output through the parser, so a change to the separator or the prefix on
    // one side only is caught.
    const auto built = Transport::serviceName("Studio Mac", fp);
    EXPECT_EQ(Transport::serviceIdentity(built), (Identity{fp, "KIRVO Meter \u00B7 Studio Mac"}));
}

TEST(LanProtocolNames, OnlyPrivateAndLinkLocalAddressesAreLocal) {
    struct Case {
        std::array<std::uint8_t, 4> address;
        bool local;
    };
    // The pairs sit on both sides of each range's edge: 172.16 to 172.31 is local, while 172.15
    // and 172.32 are not. Loopback does not count as local here, although it never leaves the
    // machine.
    const Case cases[] = {
        {{10, 0, 0, 1}, true},       {{10, 255, 255, 255}, true}, {{172, 15, 0, 1}, false}, {{172, 16, 0, 1}, true},
        {{172, 31, 255, 255}, true}, {{172, 32, 0, 1}, false},    {{192, 168, 1, 2}, true}, {{192, 169, 0, 1}, false},
        {{169, 254, 1, 1}, true},    {{169, 253, 1, 1}, false},   {{127, 0, 0, 1}, false},  {{8, 8, 8, 8}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Transport::localIPv4(c.address), c.local)
            << int(c.address[0]) << "." << int(c.address[1]) << "." << int(c.address[2]);
}

TEST(LanProtocolNames, FingerprintIsTheFirstTwelveBytesOfSha256) {
    // "abc" is a standard SHA-256 test input; the first 12 digest bytes print as 24 hex digits,
    // the length used in service names. Empty input has a fingerprint as well and is not treated
    // as an error.
    EXPECT_EQ(RerovevLanReceiver::digest(bytes("abc")), "ba7816bf8f01cfea414140de");
    EXPECT_EQ(RerovevLanReceiver::digest({}), "e3b0c44298fc1c149afbf4c8");
}

// ---- Inventory ----

std::string route(const std::string& kind, const std::string& id, const std::string& more = "") {
    // `more` is placed after the labels and before the closing brace, so it has to bring its own
    // leading comma.
    return R"({"kind":")" + kind + R"(","id":")" + id + R"(","name":"Main mix","sampleRate":48000,"labels":["L","R"])" +
           more + "}";
}

// The defaults form a document the decoder accepts. `epoch` is inserted as raw JSON, quotes
// included, so that a case can pass a bare number; `masterId` is separate from the routes, so that
// the two can be made to disagree.
std::string inventoryJson(const std::string& routes = route("M", "main") + "," + route("G", "bus-1"),
                          const std::string& epoch = "\"7\"", const std::string& masterId = "main") {
    return R"({"version":1,"timedPCM":true,"originalClock":true,"groupOriginalClock":true,"deltaPCM":true,)"
           R"("stemSyncPCM":true,"timedStemSyncPCM":true,"plainRms":true,"roomId":"local","masterId":")" +
           masterId + R"(","authorityEpoch":)" + epoch + R"(,"sessionSerial":"42","routes":[)" + routes + "]}";
}

// Keeps a valid master route in front, so whatever is wrong with `routeJson` is the only reason
// left for a refusal.
std::string withRoute(const std::string& routeJson) {
    return inventoryJson(route("M", "main") + "," + routeJson);
}

// Changes only the first match. The expectation names a missing `from` before
// `std::string::replace` throws on the invalid position, so a case whose text has drifted from the
// template cannot pass unnoticed.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

TEST(LanProtocolInventory, DecodesTheRoomWardenInventory) {
    const auto inventory = Inventory::decode(inventoryJson());
    ASSERT_TRUE(inventory);
    EXPECT_EQ(inventory->roomId, "local");
    EXPECT_EQ(inventory->masterId, "main");
    EXPECT_EQ(inventory->authorityEpoch, "7");
    EXPECT_EQ(inventory->sessionSerial, "42");
    EXPECT_TRUE(inventory->timedPCM && inventory->deltaPCM && inventory->plainRms);
    // These three keys do not occur in the document at all, so this also covers the default of a
    // missing flag.
    EXPECT_FALSE(inventory->remoteReset || inventory->remoteHeal || inventory->remoteBusFormat);
    ASSERT_EQ(inventory->routes.size(), 2u);
    // Compares the whole route at once, so the order of the labels counts too.
    EXPECT_EQ(inventory->routes[1], (Inventory::Route{"G", "bus-1", "Main mix", 48000, {"L", "R"}}));

    // Absent and null flags read as false; unknown keys are ignored.
    const auto plain = Inventory::decode(replaced(replaced(inventoryJson(), R"("timedPCM":true,)", R"("extra":[1],)"),
                                                  R"("deltaPCM":true)", R"("deltaPCM":null)"));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->timedPCM || plain->deltaPCM);
    EXPECT_TRUE(plain->originalClock);
}

TEST(LanProtocolInventory, RefusesEveryBrokenRuleWhole) {
    // One master and eight groups with distinct ids, the largest accepted list. Adding "g9" makes
    // ten, and only the count is then wrong.
    const std::string routes9 = [] {
        std::string r = route("M", "main");
        for (int i = 1; i < 9; ++i) r += "," + route("G", "g" + std::to_string(i));
        return r;
    }();
    const std::string base = inventoryJson();
    // `json` departs from an accepted document in one respect per refused case, so a refusal
    // points at one rule. The accepted cases mark the edge of a rule.
    struct Case {
        std::string name;
        std::string json;
        bool accepted;
    };
    // Epochs are decimal text that fits 64 unsigned bits, without a sign or leading zero: 2^64-1
    // passes, 2^64 does not. The version must be written as the integer 1, so 1.0 is refused,
    // whereas a sample rate may be written 192000.0. Rates of 8000 and 192000 are themselves
    // allowed. A repeated key is refused instead of letting one value win, and whitespace is
    // allowed after the object but not before it.
    const Case cases[] = {
        {"nine routes", inventoryJson(routes9), true},
        {"ten routes", inventoryJson(routes9 + "," + route("G", "g9")), false},
        {"no route", inventoryJson(""), false},
        {"second route M", withRoute(route("M", "bus-1")), false},
        {"first route G", inventoryJson(route("G", "main")), false},
        {"master id mismatch", inventoryJson(route("M", "main"), "\"7\"", "other"), false},
        {"duplicate id", withRoute(route("G", "main")), false},
        {"epoch 0", inventoryJson(route("M", "main"), "\"0\""), false},
        {"epoch 007", inventoryJson(route("M", "main"), "\"007\""), false},
        {"epoch +7", inventoryJson(route("M", "main"), "\"+7\""), false},
        {"epoch 2^64", inventoryJson(route("M", "main"), "\"18446744073709551616\""), false},
        {"epoch 2^64-1", inventoryJson(route("M", "main"), "\"18446744073709551615\""), true},
        {"epoch as number", inventoryJson(route("M", "main"), "7"), false},
        {"version 2", replaced(base, R"("version":1)", R"("version":2)"), false},
        {"version 1.0", replaced(base, R"("version":1)", R"("version":1.0)"), false},
        {"flag as number", replaced(base, R"("plainRms":true)", R"("plainRms":1)"), false},
        {"room id with space", replaced(base, R"("roomId":"local")", R"("roomId":"lo cal")"), false},
        {"room id 65 bytes", replaced(base, R"("roomId":"local")", R"("roomId":")" + std::string(65, 'r') + "\""),
         false},
        {"rate 7999.9", withRoute(replaced(route("G", "b"), "48000", "7999.9")), false},
        {"rate 192000.5", withRoute(replaced(route("G", "b"), "48000", "192000.5")), false},
        {"rate 8000", withRoute(replaced(route("G", "b"), "48000", "8000")), true},
        {"rate 192000.0", withRoute(replaced(route("G", "b"), "48000", "192000.0")), true},
        {"name with tab", withRoute(replaced(route("G", "b"), "Main mix", "Main\\tmix")), false},
        {"name with DEL", withRoute(replaced(route("G", "b"), "Main mix", "Main\x7Fmix")), false},
        {"name with middle dot", withRoute(replaced(route("G", "b"), "Main mix", "Main \u00B7 mix")), true},
        {"name 113 bytes", withRoute(replaced(route("G", "b"), "Main mix", std::string(113, 'n'))), false},
        {"17 labels",
         withRoute(replaced(route("G", "b"), R"(["L","R"])",
                            [] {
                                std::string l = "[";
                                // The comma goes in front of every entry but the first. The labels
                                // c0 to c16 are all different, so the count of 17 is the only rule
                                // they break.
                                for (int i = 0; i < 17; ++i) l += (i ? ",\"c" : "\"c") + std::to_string(i) + "\"";
                                return l + "]";
                            }())),
         false},
        {"equal labels", withRoute(replaced(route("G", "b"), R"(["L","R"])", R"(["L","L"])")), false},
        {"empty label", withRoute(replaced(route("G", "b"), R"(["L","R"])", R"(["L",""])")), false},
        {"label with space", withRoute(replaced(route("G", "b"), R"(["L","R"])", R"(["L","R s"])")), false},
        {"label 33 bytes", withRoute(replaced(route("G", "b"), R"("R")", "\"" + std::string(33, 'r') + "\"")), false},
        {"missing name", withRoute(replaced(route("G", "b"), R"("name":"Main mix",)", "")), false},
        {"repeated key", replaced(base, R"("roomId":"local")", R"("roomId":"local","roomId":"x")"), false},
        {"text before", " " + base, false},
        {"newline after", base + "\n", true},
    };
    // The decoder returns a whole inventory or none. A bad second route is therefore not skipped
    // in order to keep the master.
    for (const auto& c : cases) EXPECT_EQ(Inventory::decode(c.json).has_value(), c.accepted) << c.name;
}

TEST(LanProtocolInventory, BodyOver16384BytesIsRefusedUnparsed) {
    const std::string body = inventoryJson();
    // Trailing spaces are valid after the object, so the padded text differs from an accepted one
    // only in size. It is filled to exactly `maxBytes`, and one more space must be refused
    // although it would still parse.
    const std::string fits = body + std::string(Inventory::maxBytes - body.size(), ' ');
    EXPECT_TRUE(Inventory::decode(fits));
    EXPECT_FALSE(Inventory::decode(fits + " "));
}

// ---- Requests ----

std::vector<std::string> fields(const std::optional<std::string>& request) {
    // An empty list means there was no request. An actual request gives at least one field, even
    // if that field is empty, so the two cannot be confused in a comparison.
    std::vector<std::string> out;
    if (!request) return out;
    std::string field;
    for (const char c : *request) {
        if (c == '\t') {
            out.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    // The last field has no tab after it and is added here; a request ending in a tab therefore
    // shows up as an extra empty field instead of being hidden.
    out.push_back(field);
    return out;
}

using Texts = std::vector<std::string>;

TEST(LanProtocolRequests, BuildersPutTheScopeFirst) {
    // A mutable copy, since the reset flag is switched on below. `group` refers into its routes
    // and stays valid, because only a flag is changed.
    auto inventory = *Inventory::decode(inventoryJson());
    const auto& group = inventory.routes[1];
    // Master id, epoch, session serial, route kind and route id, as `inventoryJson` writes them.
    // The host can tell from these which room state and which route a request was made for.
    const Texts scope{"main", "7", "42", "G", "bus-1"};
    // Builds the expected fields as the command word, the scope, then the command's own arguments.
    // For the radar call that is RADAR, main, 7, 42, G, bus-1, 9, -, 10.
    const auto with = [&](std::string word, Texts more) {
        Texts out{std::move(word)};
        out.insert(out.end(), scope.begin(), scope.end());
        out.insert(out.end(), more.begin(), more.end());
        return out;
    };
    EXPECT_EQ(fields(inventory.loudnessRequest(group)), with("LOUDNESS", {}));
    EXPECT_EQ(fields(inventory.plainRmsRequest(group)), with("RMS", {}));
    EXPECT_EQ(fields(inventory.distributionRequest(group, "9")), with("DISTRIBUTION", {"9"}));
    EXPECT_EQ(fields(inventory.radarRequest(group, "9", "-", 10)), with("RADAR", {"9", "-", "10"}));
    EXPECT_EQ(fields(inventory.timelineRequest(group, "9", "0", 1024, 1)), with("TIMELINE", {"9", "0", "1024", "1"}));
    EXPECT_EQ(fields(inventory.archiveRequest(group, "9", {"PAGE", "live", "-"})),
              with("ARCHIVE", {"9", "PAGE", "live", "-"}));
    EXPECT_EQ(Inventory::request, "INVENTORY");

    // The decoded inventory has no `remoteReset`, so the builder gives no request at all instead
    // of one the host would have to refuse. Setting the flag is enough to make the same call
    // succeed.
    EXPECT_FALSE(inventory.resetRequest(group, "9"));
    inventory.remoteReset = true;
    EXPECT_EQ(fields(inventory.resetRequest(group, "9")), with("RESET", {"9"}));
}

TEST(LanProtocolRequests, PcmRequestFollowsTheHostsCapabilities) {
    const auto full = *Inventory::decode(inventoryJson());
    auto bare = full;
    // The same room on a host without delta, stem sync or original clock, so a difference in the
    // result comes from the flags alone.
    bare.deltaPCM = bare.stemSyncPCM = bare.timedStemSyncPCM = bare.originalClock = bare.groupOriginalClock = false;
    // The largest 32-bit unsigned value and a negative number show that the cursor's fields are
    // written out in full, with their sign.
    const Inventory::Cursor cursor{4294967295u, 3, -12};
    struct Case {
        std::string name;
        const Inventory* inventory;
        std::string route;
        std::int64_t frames;
        bool timed;
        std::int64_t delay;
        std::optional<Inventory::Cursor> since;
        // A case without a request needs no separate flag, because `fields` turns "none" into the
        // same empty list.
        Texts expected; ///< empty: none
    };
    // Frames run from 1 to 16384. Delays of 45 and 300 on a group pass, 7 and 305 do not, and the
    // master takes no delay of 20. An impossible delay gives no request instead of being dropped
    // silently. A cursor is different: an untimed request, or a host without delta, simply leaves
    // it out. The optional fields keep a fixed order: cursor, then D with the delay, then C for
    // the original clock.
    const Case cases[] = {
        {"untimed master", &full, "main", 4096, false, 0, cursor, {"PCM", "main", "7", "42", "M", "main", "4096"}},
        {"frames 0", &full, "main", 0, false, 0, {}, {}},
        {"frames 16385", &full, "main", 16385, false, 0, {}, {}},
        {"frames 16384", &full, "main", 16384, false, 0, {}, {"PCM", "main", "7", "42", "M", "main", "16384"}},
        {"unknown route", &full, "nope", 1, false, 0, {}, {}},
        {"delay 45 on a group", &full, "bus-1", 1, false, 45, {}, {"PCM", "main", "7", "42", "G", "bus-1", "1", "D45"}},
        {"delay 7", &full, "bus-1", 1, false, 7, {}, {}},
        {"delay 305", &full, "bus-1", 1, false, 305, {}, {}},
        {"delay 20 on the master", &full, "main", 1, false, 20, {}, {}},
        {"delay without capability", &bare, "bus-1", 1, false, 5, {}, {}},
        {"timed delay without capability", &bare, "bus-1", 1, true, 5, {}, {}},
        {"timed master with cursor",
         &full,
         "main",
         8,
         true,
         0,
         cursor,
         {"PCMTIME", "main", "7", "42", "M", "main", "8", "4294967295", "3", "-12", "C"}},
        {"timed group, cursor, delay",
         &full,
         "bus-1",
         8,
         true,
         300,
         cursor,
         {"PCMTIME", "main", "7", "42", "G", "bus-1", "8", "4294967295", "3", "-12", "D300", "C"}},
        {"timed without delta", &bare, "main", 8, true, 0, cursor, {"PCMTIME", "main", "7", "42", "M", "main", "8"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fields(c.inventory->pcmRequest(c.route, c.frames, c.timed, c.delay, c.since)), c.expected) << c.name;

    // The original clock follows the flag of the route's own kind.
    auto groupClockOnly = full;
    // Only the master's flag is off. Its request then ends at the frame count "8", while the
    // group's still ends in "C", so neither flag can stand in for the other.
    groupClockOnly.originalClock = false;
    EXPECT_EQ(fields(groupClockOnly.pcmRequest("main", 8, true, 0, {})).back(), "8");
    EXPECT_EQ(fields(groupClockOnly.pcmRequest("bus-1", 8, true, 0, {})).back(), "C");
}

} // namespace
} // namespace kirvo::test
