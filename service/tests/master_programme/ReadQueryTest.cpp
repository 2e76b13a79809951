// The paged reads (J, V, K, Y, Z) and the distribution (D) on the read frame, in process: field
// parsing before the lock, paging over the archive and the live ingester, the byte-exact rows, the
// scoped forms, and the frame's size bound, allocation failures and failed sends.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "ReadRooms.h"
#include "master_services/ReadQueryFrame.h"
#include "warden/LanHistoryScope.h"
#include "warden/WireText.h"

namespace kirvo::programme_testing {
namespace {

// Drives the read handlers in process and checks what they write to a socket. A request is a list
// of fields: ask() hands it to serveIndexed through an exchange, and the Reply holds the head
// line, the payload and whether the write succeeded. ReadRoom earns its hops by uploading
// generated audio through a client, while HandRoom starts from a segment the test fills in.
// install() copies that segment into the archive, so rows must be added before it is called. The
// ReadQueryFrame tests use no programme and call readquery::serve with two callbacks of their own.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// No client registers a source "x", so a lookup would answer "ERR unavailable". Getting a field
// error instead shows that the fields are judged before the source is looked up.
TEST(ReadQuery, MalformedFieldsAreRefusedBeforeTheLock) {
    ReadRoom room;
    // This is 2^64, one more than an unsigned 64-bit number can hold. It has to be refused, not
    // wrapped round to 0.
    const std::string over = "18446744073709551616";
    // J has two shapes: id, cursor, count with four fields, and id, serial, cursor, count with
    // five. So the "0" in the five-field J is a serial and is refused, although 0 is a valid
    // cursor. Counts end at 256 for J and K and at 600 for V. "00000001" fails on its eight
    // characters, since seven are accepted in the next test. For D, a bad class letter gives "ERR
    // source" and a bad serial gives "ERR session".
    const struct {
        std::vector<std::string> fields;
        const char* head;
    } cases[] = {
        {{"J", "x", "-", "0"}, "ERR cursor"},
        {{"J", "x", "-", "257"}, "ERR cursor"},
        {{"J", "x", "-", "+5"}, "ERR cursor"},
        {{"J", "x", "-", ""}, "ERR cursor"},
        {{"J", "x", "-", "00000001"}, "ERR cursor"},
        {{"J", "x", "", "5"}, "ERR cursor"},
        {{"J", "x", "-1", "5"}, "ERR cursor"},
        {{"J", "x", "0", "5", "5"}, "ERR cursor"},
        {{"J", "x", over, "-", "5"}, "ERR cursor"},
        {{"V", "x", "1", "601"}, "ERR cursor"},
        {{"V", "x", "1", "0"}, "ERR cursor"},
        {{"V", "x", "0", "600"}, "ERR cursor"},
        {{"K", "x", "1", "-", "257"}, "ERR cursor"},
        {{"K", "x", "0", "-", "5"}, "ERR cursor"},
        {{"Y", "x", "1", "a", "5"}, "ERR cursor"},
        {{"Z", "x", over, "-", "5"}, "ERR cursor"},
        {{"D", "X", "x", "1"}, "ERR source"},
        {{"D", "SS", "x", "1"}, "ERR source"},
        {{"D", "x", "0"}, "ERR session"},
        {{"D", "S", "x", over}, "ERR session"},
    };
    // The test holds the mutex: a handler that took it would never answer.
    std::lock_guard lock(room.state.authorityMutex);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields[0] + " " + c.fields.back());
        const Reply r = room.ask(c.fields);
        // The whole head is compared, as an error head carries no length that could vary.
        EXPECT_EQ(r.head, c.head);
        EXPECT_TRUE(r.written) << "the connection stays";
    }
}

// The counterpart of the refusals above: the same limits from the inside. The cases check only
// that a request gets past parsing, so "ERR unavailable" also counts as having reached the
// programme.
TEST(ReadQuery, WellFormedFieldsAtTheirLimitsReachTheProgramme) {
    ReadRoom room;
    room.feedHops(1);
    const std::string serial = room.serial();
    // This is 2^64 - 1, the largest value that parses. As a cursor it just lies past the last row
    // and still gives data. As a serial it names no existing session, so the answer is "ERR
    // unavailable".
    const std::string max = "18446744073709551615";
    const struct {
        std::vector<std::string> fields;
        const char* head; // "DATA" for any data reply
    } cases[] = {
        {{"J", "src:a", "-", "256"}, "DATA"},
        {{"J", "src:a", "-", "0000001"}, "DATA"},
        {{"J", "src:a", "0", "1"}, "DATA"},
        {{"J", "src:a", max, "1"}, "DATA"},
        {{"J", "src:a", serial, "-", "256"}, "DATA"},
        {{"J", "src:a", max, "-", "256"}, "ERR unavailable"},
        {{"J", "other", "-", "5"}, "ERR unavailable"},
        {{"V", "src:a", serial, "600"}, "DATA"},
        {{"K", "src:a", serial, "-", "256"}, "DATA"},
        {{"Y", "src:a", serial, "0", "256"}, "DATA"},
        {{"Z", "src:a", serial, max, "1"}, "DATA"},
        {{"D", "src:a", serial}, "DATA"},
        {{"D", "M", "src:a", serial}, "DATA"},
        {{"D", "src:a", max}, "ERR unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields[0] + " " + c.fields[c.fields.size() - 2] + " " + c.fields.back());
        const Reply r = room.ask(c.fields);
        // A data head goes on with a tab and the payload size, so only as many characters as the
        // expected text has are compared: four for "DATA", fifteen for "ERR unavailable".
        EXPECT_EQ(r.head.substr(0, std::string(c.head).size()), c.head);
    }
}

TEST(ReadQuery, OtherFieldCountsAreNotReadRequests) {
    ReadRoom room;
    Client& reader = room.connect();
    // Sent as a real command line, with tabs between the fields and a newline at the end. V takes
    // four fields, K five, and D three or four. The command letter is case-sensitive, so "z" with
    // Z's five fields is refused too.
    EXPECT_EQ(reader.send("V\tsrc:a\t1\t600\tx\n"), "ERR command\n");
    EXPECT_EQ(reader.send("K\tsrc:a\t1\t-\n"), "ERR command\n");
    EXPECT_EQ(reader.send("z\tsrc:a\t1\t-\t5\n"), "ERR command\n");
    EXPECT_EQ(reader.send("D\tS\tsrc:a\t1\t1\n"), "ERR command\n");
    // The handlers repeat the shape check on the lists they are handed.
    const auto direct = [&](auto serve, std::vector<std::string> fields) {
        // Calls one handler with a list it would not normally be given, bypassing the choice of
        // handler by command letter and field count. Only the head matters here.
        return exchange([&](int socket) { return serve(socket, fields); }).head;
    };
    RoomState& s = room.state;
    MasterProgrammeServices& m = room.services;
    // The last argument is the LAN scope; null asks for the plain, unscoped form.
    EXPECT_EQ(direct([&](int fd, auto& f) { return m.serveHistory(s, fd, f, nullptr); }, {"V", "a", "1", "6", "x"}),
              "ERR command");
    EXPECT_EQ(direct([&](int fd, auto& f) { return m.serveMappings(s, fd, f); }, {"Y", "a", "1", "-", "5"}),
              "ERR command");
    EXPECT_EQ(direct([&](int fd, auto& f) { return m.serveEvidence(s, fd, f); }, {"K", "a", "1", "-", "5"}),
              "ERR command");
    // D differs from the other handlers here: a list that is too short answers "ERR source", not
    // "ERR command".
    EXPECT_EQ(direct([&](int fd, auto& f) { return m.serveDistribution(s, fd, f, nullptr); }, {"D", "a"}),
              "ERR source");
}

// Walks the history the way a reader does: "-" for the first page, then the ordinal of the last
// row as the next cursor. Sequences count the fed hops from 1, so a skipped or repeated hop would
// show at the page border.
TEST(ReadQuery, JPagesOverAThousandHopsWithoutAGap) {
    ReadRoom room;
    room.feedHops(1000);
    const Reply first = room.ask({"J", "src:a", "-", "256"});
    // The head announces the payload's size in bytes, which is how a reader knows where the reply
    // ends.
    ASSERT_EQ(first.head, "DATA\t" + std::to_string(first.payload.size()));
    std::vector<std::uint64_t> sequences = valuesOf(first.payload, "sequence");
    ASSERT_EQ(sequences.size(), 256u);
    EXPECT_EQ(sequences.front(), 1u);
    EXPECT_EQ(sequences.back(), 256u);
    EXPECT_NE(first.payload.find("\"retainedHops\":1000,\"evictedHops\":0"), std::string::npos);

    // The cursor is an ordinal, not a sequence. The two are separate numberings, so the value must
    // be taken from the "ordinal" field of the last row.
    const std::string last = std::to_string(valuesOf(first.payload, "ordinal").back());
    const Reply next = room.ask({"J", "src:a", room.serial(), last, "256"});
    sequences = valuesOf(next.payload, "sequence");
    ASSERT_EQ(sequences.size(), 256u);
    EXPECT_EQ(sequences.front(), 257u) << "the next page starts right after the cursor";

    // V with a count of 1 returns just the newest hop. Using its ordinal as a J cursor leaves
    // nothing to send: the reply is still data, with an empty row list, and the cursor does not
    // count as evicted.
    const Reply newest = room.ask({"V", "src:a", room.serial(), "1"});
    const std::string newestOrdinal = std::to_string(valuesOf(newest.payload, "ordinal").back());
    const Reply after = room.ask({"J", "src:a", newestOrdinal, "10"});
    EXPECT_NE(after.payload.find("\"cursorEvicted\":false,\"rows\":[]}"), std::string::npos) << after.payload;
}

TEST(ReadQuery, ACursorBelowTheOldestRetainedHopIsReportedEvicted) {
    RerovevMasterProgramme::Limits limits = smallLimits();
    // With room for 300 hops, feeding 400 pushes out the first 100, so sequences 101 to 400
    // remain.
    limits.ingester.hops = 300;
    ReadRoom room(limits);
    room.feedHops(400);
    // "-" means no cursor and so can't have missed anything. "0" is a real position below the
    // oldest retained hop, so the reader is told that rows were lost. Both get the same rows.
    for (const char* cursor : {"-", "0"}) {
        const Reply r = room.ask({"J", "src:a", cursor, "5"});
        EXPECT_NE(r.payload.find("\"retainedHops\":300,\"evictedHops\":100"), std::string::npos) << r.payload;
        EXPECT_NE(r.payload.find(std::string("\"cursorEvicted\":") + (cursor[0] == '-' ? "false" : "true")),
                  std::string::npos)
            << cursor;
        EXPECT_EQ(valuesOf(r.payload, "sequence").front(), 101u) << "the rows start at the oldest retained hop";
    }
}

// Separates two kinds of nothing. A programme with neither archive nor ingester has no history to
// speak of and is unavailable; one with an ingester but no finished hop answers with data and zero
// rows.
TEST(ReadQuery, NoHistoryIsUnavailableAndAnEmptyIngesterHasNoRows) {
    HandRoom hand;
    // install() is deliberately not called, so the archive is empty.
    EXPECT_EQ(hand.ask({"J", "src:a", "-", "5"}).head, "ERR unavailable");
    EXPECT_EQ(hand.ask({"K", "src:a", "5", "-", "5"}).head, "ERR unavailable");

    ReadRoom room;
    // A hop is 800 frames at 8 kHz, so 400 frames create the ingester without completing a hop.
    ASSERT_EQ(room.master.send(ProgrammeRoom::upload(sine(0, 400, 8000.0))), "OK\n"); // half a hop
    ASSERT_TRUE(room.programme().ingester);
    const Reply r = room.ask({"J", "src:a", "-", "5"});
    EXPECT_NE(r.payload.find("\"retainedHops\":0,\"evictedHops\":0,\"incomplete\":false,\"cursorEvicted\":false,"
                             "\"rows\":[]}"),
              std::string::npos)
        << r.payload;
}

TEST(ReadQuery, ArchivedHopsComeBeforeLiveOnesAndVGivesTheNewest) {
    ReadRoom room;
    room.feedHops(20, 1);
    // Afterwards 20 hops lie in the archive and 30 in the live ingester, so a full page has to
    // join both sources.
    room.feedHops(30, 2); // a new generation archives the first measurement
    ASSERT_EQ(room.programme().archive.size(), 1u);
    const Reply all = room.ask({"J", "src:a", "-", "256"});
    const std::vector<std::uint64_t> generations = valuesOf(all.payload, "producerGeneration");
    ASSERT_EQ(generations.size(), 50u);
    EXPECT_EQ(generations.front(), 1u);
    EXPECT_EQ(generations.back(), 2u);
    EXPECT_TRUE(std::is_sorted(generations.begin(), generations.end()));
    const std::vector<std::uint64_t> ordinals = valuesOf(all.payload, "ordinal");
    // adjacent_find looks for a neighbouring pair whose left value is greater than or equal to the
    // right one. Finding none proves a strict rise; equal ordinals would fail as well, and they
    // would make a cursor ambiguous.
    EXPECT_TRUE(std::adjacent_find(ordinals.begin(), ordinals.end(), std::greater_equal<>()) == ordinals.end())
        << "ordinals rise strictly across the archive";

    // 35 is more than the 30 live hops, so V must take the last 5 from the archive. Asking for 600
    // further down returns all 50, in the same order as J.
    const Reply recent = room.ask({"V", "src:a", room.serial(), "35"});
    const std::vector<std::uint64_t> newest = valuesOf(recent.payload, "ordinal");
    ASSERT_EQ(newest.size(), 35u);
    EXPECT_TRUE(std::equal(newest.begin(), newest.end(), ordinals.end() - 35)) << "the newest 35, oldest first";
    EXPECT_EQ(valuesOf(room.ask({"V", "src:a", room.serial(), "600"}).payload, "ordinal"), ordinals);
}

TEST(ReadQuery, MappingsAreOrderedAndPagedByTheirLastOrdinal) {
    HandRoom room;
    // Printed ordinals are the segment's base plus the row's own ordinal. A base of 0 makes them
    // equal, so the cursors below can be read directly against the rows.
    room.segment.base = 0;
    room.segment.mappings.resize(2);
    room.segment.mappings[0].firstOrdinal = 1;
    room.segment.mappings[0].lastOrdinal = 4;
    room.segment.mappings[1].firstOrdinal = 5;
    room.segment.mappings[1].lastOrdinal = 9;
    room.install();
    // The mappings cover 1 to 4 and 5 to 9. Cursor 6 falls inside the second, which is still
    // returned because its last ordinal 9 is above the cursor. Cursor 3 returns both, and cursor 9
    // returns neither, as the comparison is strict.
    EXPECT_EQ(valuesOf(room.ask({"K", "src:a", "5", "6", "5"}).payload, "ordinal"), std::vector<std::uint64_t>{9});
    EXPECT_EQ(valuesOf(room.ask({"K", "src:a", "5", "3", "5"}).payload, "ordinal"), (std::vector<std::uint64_t>{4, 9}));
    EXPECT_EQ(valuesOf(room.ask({"K", "src:a", "5", "9", "5"}).payload, "ordinal"), std::vector<std::uint64_t>{});
}

TEST(ReadQuery, LossAndBoundaryCursorsRunOverTheirOwnKind) {
    HandRoom room;
    room.segment.base = 0;
    // Losses sit at 5 and 10, boundaries at 7 and 12. The interleaving matters: after cursor 6, Y
    // must give 10 and Z must give 7 and 12, so mixing the two kinds would be noticed.
    for (const std::uint64_t o : {5, 10}) room.segment.losses.push_back(LossSlot{o, {}});
    for (const std::uint64_t o : {7, 12}) room.segment.boundaries.push_back(BoundaryRow{o, kBoundaryReset, {}});
    room.install();
    EXPECT_EQ(valuesOf(room.ask({"Y", "src:a", "5", "6", "5"}).payload, "sourceOrdinal"),
              std::vector<std::uint64_t>{10});
    EXPECT_EQ(valuesOf(room.ask({"Z", "src:a", "5", "6", "5"}).payload, "sourceOrdinal"),
              (std::vector<std::uint64_t>{7, 12}));
    EXPECT_EQ(valuesOf(room.ask({"Y", "src:a", "5", "-", "1"}).payload, "sourceOrdinal"),
              std::vector<std::uint64_t>{5});
    EXPECT_NE(room.ask({"Y", "src:a", "5", "0", "1"}).payload.find("\"cursorEvicted\":false"), std::string::npos)
        << "a cursor below the oldest loss is no eviction while none was evicted";
}

TEST(ReadQuery, EveryKindReportsAnEvictionOnlyForACursorBelowItsOldestRow) {
    // Rows of every kind from ordinal 5 on, after evictions of every kind.
    HandRoom room;
    room.segment.base = 0;
    HopRow hop;
    hop.ordinal = 5;
    room.segment.hops.push_back(hop);
    NormalMappingRow mapping;
    mapping.firstOrdinal = mapping.lastOrdinal = 5;
    room.segment.mappings.push_back(mapping);
    room.segment.losses.push_back(LossSlot{5, {}});
    room.segment.boundaries.push_back(BoundaryRow{5, kBoundaryReset, {}});
    room.install();
    RerovevMasterProgramme& p = room.programme();
    // The counters belong to the programme, not to the segment, so they are set by hand to stand
    // for earlier evictions. While a counter is zero, a low cursor is not reported as evicted.
    p.evictedHops = p.evictedMappings = p.evictedLosses = p.evictedBoundaries = 5;
    // The oldest row of each kind has ordinal 5. Cursor 4 counts as evicted although row 5 follows
    // it directly: the test is whether the cursor is below the oldest row, not whether a row is
    // missing between them.
    const struct {
        const char* cursor;
        bool evicted;
    } cursors[] = {{"3", true}, {"4", true}, {"5", false}, {"6", false}};
    for (const std::string word : {"J", "K", "Y", "Z"}) {
        for (const auto& c : cursors) {
            // J is asked in its short form without a serial; the other three need the serial 5
            // before the cursor.
            const std::vector<std::string> f = word == "J"
                                                   ? std::vector<std::string>{"J", "src:a", c.cursor, "5"}
                                                   : std::vector<std::string>{word, "src:a", "5", c.cursor, "5"};
            const std::string payload = room.ask(f).payload;
            EXPECT_NE(payload.find(std::string("\"cursorEvicted\":") + (c.evicted ? "true" : "false")),
                      std::string::npos)
                << word << " after " << c.cursor << ": " << payload;
        }
    }
}

// Pins the field names, their order and the number format of the four row kinds byte for byte. A
// change to a row's layout has to be matched here.
TEST(ReadQuery, GoldenRowsOfEveryKind) {
    HandRoom room;
    RerovevMasterProgramme::ArchivedSegment& s = room.segment;
    HopRow hop;
    hop.ordinal = 7;
    // The values are positional, so their order must follow the struct's declaration. NaN lands in
    // sEnergyEnd and must be printed as null, because JSON has no NaN.
    hop.event = ProgrammeHopEvent{2, 8, 100, 4900, 33600, 38400, 2, 4800, 12,   true, false, 0, 0,
                                  0, 0, 1.5, 0.25, 9600,  0.5,   3, 2.5,  kNaN, 4.0,  8.0,   3};
    s.hops.push_back(hop);
    // The printed ordinal comes from the last ordinal: base 1000 plus 7 gives 1007, while 6 and 7
    // also appear unshifted as the source ordinals.
    NormalMappingRow mapping{6, 7, 2, 8, 8, 1, 2, 2, 100, 4900, 33600, 38400, true, 3};
    s.mappings.push_back(mapping);
    LossEndpoint first{1, 2, 8, 100, 4900, 33600, 38400, 2, true, true, false, 3};
    // Differs from the first endpoint in every field, so an exchange of the two would show. The -5
    // checks that capture positions are printed with their sign.
    LossEndpoint last{2, 3, 0, -5, 0, 0, 0, 1, false, false, true, 1};
    s.losses.push_back(LossSlot{9, LossDescriptor{8, 9, 1, 1, first, last, true, true}});
    s.boundaries.push_back(
        BoundaryRow{11, kBoundaryIrregular, {2, 2, 100, 4900, 33600, 38400, true, false, true, 8, 3}});
    // Replaces the 48000 set by HandRoom, so the sample rate is null in the rows of all four
    // kinds.
    s.sampleRate = kNaN;
    room.install();

    // Generation 3 and serial 5 come from the programme's view. The rows carry the archived
    // segment's own generation, 2, as producerGeneration. Without a scope the serial is a bare
    // number.
    const std::string head = R"({"sourceId":"src:a","generation":3,"sessionSerial":5,"revision":1,)";
    const std::string origin = R"("producerGeneration":2,"sampleRate":null,)";
    EXPECT_EQ(room.ask({"J", "src:a", "-", "5"}).payload,
              head + R"("retainedHops":1,"evictedHops":0,"incomplete":false,"cursorEvicted":false,"rows":[)" +
                  R"({"ordinal":1007,"sourceOrdinal":7,)" + origin +
                  R"("epoch":2,"sequence":8,"captureBegin":100,"captureEnd":4900,"programmeBegin":33600,)"
                  R"("programmeEnd":38400,"activeSamples":4800,"heldSamples":12,"kEnergySum":1.5,)"
                  R"("rawPowerSum":0.25,"rawPowerDenominator":9600,"tpMax":0.5,"overCount":3,"mEnergyEnd":2.5,)"
                  R"("sEnergyEnd":null,"maxMEnergy":4,"maxSEnergy":8,"availability":3,"mFullSupport":true,)"
                  R"("sFullSupport":false}]})");
    EXPECT_EQ(room.ask({"K", "src:a", "5", "-", "5"}).payload,
              head + R"("retainedMappings":1,"evictedMappings":0,"incomplete":false,"cursorEvicted":false,"rows":[)" +
                  R"({"ordinal":1007,"sourceFirstOrdinal":6,"sourceLastOrdinal":7,)" + origin +
                  R"("eventCount":2,"firstHopSequence":8,"lastHopSequence":8,"hopBoundaryCount":1,"epoch":2,)"
                  R"("channels":2,"captureBegin":100,"captureEnd":4900,"programmeBegin":33600,)"
                  R"("programmeEnd":38400,"running":true,"availability":3}]})");
    // Y and Z name their counters plainly "retained" and "evicted", while J and K add the kind to
    // the name.
    EXPECT_EQ(room.ask({"Y", "src:a", "5", "-", "5"}).payload,
              head + R"("retained":1,"evicted":0,"incomplete":false,"cursorEvicted":false,"rows":[)" +
                  R"({"ordinal":1009,"sourceOrdinal":9,)" + origin +
                  R"("firstDroppedOrdinal":8,"lastDroppedOrdinal":9,"hopDropped":1,"mappingDropped":1,)"
                  R"("firstEndpointKind":1,"firstEndpointEpoch":2,"firstEndpointHopSequence":8,)"
                  R"("firstEndpointCaptureBegin":100,"firstEndpointCaptureEnd":4900,)"
                  R"("firstEndpointProgrammeBegin":33600,"firstEndpointProgrammeEnd":38400,)"
                  R"("firstEndpointChannels":2,"firstEndpointRunning":true,"firstEndpointIsHopBoundary":true,)"
                  R"("firstEndpointIsResetBoundary":false,"firstEndpointAvailability":3,)"
                  R"("lastEndpointKind":2,"lastEndpointEpoch":3,"lastEndpointHopSequence":0,)"
                  R"("lastEndpointCaptureBegin":-5,"lastEndpointCaptureEnd":0,"lastEndpointProgrammeBegin":0,)"
                  R"("lastEndpointProgrammeEnd":0,"lastEndpointChannels":1,"lastEndpointRunning":false,)"
                  R"("lastEndpointIsHopBoundary":false,"lastEndpointIsResetBoundary":true,)"
                  R"("lastEndpointAvailability":1,"spansEpoch":true,"containsResetBoundary":true}]})");
    EXPECT_EQ(room.ask({"Z", "src:a", "5", "-", "5"}).payload,
              head + R"("retained":1,"evicted":0,"incomplete":false,"cursorEvicted":false,"rows":[)" +
                  R"({"ordinal":1011,"sourceOrdinal":11,)" + origin +
                  R"("kind":2,"epoch":2,"channels":2,"captureBegin":100,"captureEnd":4900,)"
                  R"("programmeBegin":33600,"programmeEnd":38400,"running":true,"isHopBoundary":false,)"
                  R"("isResetBoundary":true,"hopSequence":8,"availability":3}]})");
}

TEST(ReadQuery, ScopedVQuotesTheSerialAndAddsTheEpochWhileTheScopeHolds) {
    HandRoom room;
    HopRow hop;
    hop.ordinal = 1;
    room.segment.hops.push_back(hop);
    room.install();
    // The fields are room, master id, authority epoch and session serial. All four must still
    // match the room's state when the request is served.
    LanHistoryScope scope{"room1", "src:a", room.state.resetAuthorityEpoch, 5};
    const std::vector<std::string> fields{"V", "src:a", "5", "600"};
    const auto ask = [&](const LanHistoryScope& s) {
        return exchange([&](int fd) { return room.services.serveHistory(room.state, fd, fields, &s); });
    };
    const std::string payload = ask(scope).payload;
    // rfind with position 0 can match only at the start, so this checks a prefix: the serial is
    // now a quoted string and the epoch follows it.
    EXPECT_EQ(payload.rfind(R"({"sourceId":"src:a","generation":3,"sessionSerial":"5","resetAuthorityEpoch":")" +
                                room.state.resetAuthorityEpoch + R"(","revision":1,"retainedHops":1,)",
                            0),
              0u)
        << payload;

    struct Stale {
        const char* name;
        void (*change)(LanHistoryScope&);
    };
    const Stale stale[] = {
        {"epoch", [](LanHistoryScope& s) { s.authorityEpoch += "0"; }},
        {"serial", [](LanHistoryScope& s) { s.sessionSerial = 6; }},
        {"master", [](LanHistoryScope& s) { s.masterId = "src:b"; }},
        {"room", [](LanHistoryScope& s) { s.room = "room2"; }},
    };
    for (const Stale& s : stale) {
        // Works on a copy, so a case differs from the valid scope in exactly one field.
        LanHistoryScope changed = scope;
        s.change(changed);
        EXPECT_EQ(ask(changed).head, "ERR unavailable") << s.name;
    }
}

TEST(ReadQuery, LanScopesParseOnlyWithTheirShape) {
    const std::string room64(64, 'r'), room65(65, 'r');
    // The second argument is the number of fields the command must have. The last case has seven
    // instead of eight and is refused.
    const auto scopeOf = [](std::vector<std::string> f) { return parseLanHistoryScope(f, 8); };
    const auto scope = scopeOf({"LANDIST", room64, "src:a", "77", "5", "G", "g1", "5"});
    ASSERT_TRUE(scope);
    EXPECT_EQ(scope->room, room64);
    EXPECT_EQ(scope->masterId, "src:a");
    EXPECT_EQ(scope->authorityEpoch, "77");
    EXPECT_EQ(scope->sessionSerial, 5u);
    EXPECT_FALSE(scopeOf({"LANDIST", room65, "src:a", "77", "5", "G", "g1", "5"}));
    EXPECT_FALSE(scopeOf({"LANDIST", "", "src:a", "77", "5", "G", "g1", "5"}));
    EXPECT_FALSE(scopeOf({"LANDIST", "r", "src:a", "77", "0", "G", "g1", "5"}));
    EXPECT_FALSE(scopeOf({"LANDIST", "r", "src:a", "77", "5", "S", "g1", "5"}));
    EXPECT_FALSE(scopeOf({"LANDIST", "r", "src:a", "77", "5", "G", "g1"}));
}

TEST(ReadQuery, DistributionOfTheMasterProgramme) {
    HandRoom room;
    room.install();
    // Written straight into the installed programme, so the numbers in the reply are known without
    // metering any audio.
    ProgrammeQuery::Evidence& e = room.programme().evidence->evidence;
    e.g10 = -23.0;
    e.lraLow = -30.5;
    e.lraHigh = kNaN;
    // The 320 bins hold two histograms in a row: 0 to 159 are sent as "m" and 160 to 319 as "s".
    // Marking both ends of each half with different counts reveals a split that is off by one.
    e.distribution[0] = 1;
    e.distribution[159] = 2;
    e.distribution[160] = 3;
    e.distribution[319] = 4;
    std::string zeros;
    // 158 zeros between the two marked ends make up the 160 entries of a half.
    for (int k = 0; k < 158; ++k) zeros += "0,";
    const std::string m = "[1," + zeros + "2]", s = "[3," + zeros + "4]";
    const std::string tail =
        R"(,"lo":-70,"step":0.5,"m":)" + m + R"(,"s":)" + s + R"(,"i":-23.000000,"lraLow":-30.500000,"lraHigh":null})";
    const Reply bare = room.ask({"D", "src:a", "5"});
    EXPECT_EQ(bare.head, "DATA\t" + std::to_string(bare.payload.size()));
    EXPECT_EQ(bare.payload, R"({"sourceId":"src:a","sessionSerial":5,"generation":3)" + tail);
    // Naming the class letter M changes one thing in the reply: the serial becomes a quoted
    // string. The scoped form below also adds the epoch after the generation.
    EXPECT_EQ(room.ask({"D", "M", "src:a", "5"}).payload,
              R"({"sourceId":"src:a","sessionSerial":"5","generation":3)" + tail);

    LanHistoryScope scope{"room1", "src:a", room.state.resetAuthorityEpoch, 5};
    const std::vector<std::string> fields{"D", "M", "src:a", "5"};
    EXPECT_EQ(exchange([&](int fd) { return room.services.serveDistribution(room.state, fd, fields, &scope); }).payload,
              R"({"sourceId":"src:a","sessionSerial":"5","generation":3,"resetAuthorityEpoch":")" +
                  room.state.resetAuthorityEpoch + "\"" + tail);
    EXPECT_EQ(room.ask({"D", "src:a", "4"}).head, "ERR unavailable");
    EXPECT_EQ(room.ask({"D", "S", "src:a", "5"}).head, "ERR unavailable") << "the master has no stem meter";
}

TEST(ReadQuery, DistributionOfStemAndGroupMeters) {
    ProgrammeRoom room;
    Client& a = room.publisher("a", "S");
    Client& b = room.publisher("b", "S");
    for (int block = 0; block < 40; ++block) {
        // The start moves on by 4800 samples per block, which keeps the tone continuous, and both
        // stems get the same signal.
        ASSERT_EQ(a.send(ProgrammeRoom::uploadMapped(sine(block * 4800, 4800))), "OK\n");
        ASSERT_EQ(b.send(ProgrammeRoom::uploadMapped(sine(block * 4800, 4800))), "OK\n");
    }
    const StemMeter& stem = room.services.stemMeters().at("a");
    const std::string group = room.state.authority.groups().at(0).id;
    const StemMeter& groupMeter = room.services.groupMeters().at(group);
    const std::string serial = decimalText(stem.sessionSerial), groupSerial = decimalText(groupMeter.sessionSerial);
    const auto ask = [&](std::vector<std::string> f) {
        return exchange([&](int fd) { return room.services.serveIndexed(room.state, fd, f, {}, {}, {}); });
    };

    const Reply r = ask({"D", "S", "a", serial});
    ASSERT_EQ(r.head.substr(0, 5), "DATA\t") << r.head;
    EXPECT_EQ(r.payload.rfind(R"({"sourceId":"a","sessionSerial":")" + serial + R"(","generation":1,"lo":-70,)", 0), 0u)
        << r.payload;
    // A sum above zero shows that the meter really counted blocks, so the reply was not built from
    // an empty histogram.
    std::uint64_t momentary = 0;
    for (const std::uint64_t c : stem.momentaryHistogram) momentary += c;
    EXPECT_GT(momentary, 0u);
    EXPECT_NE(r.payload.find(",\"i\":" + fixedSix(stem.snapshot.i) + ","), std::string::npos) << r.payload;

    EXPECT_EQ(ask({"D", "G", group, groupSerial}).head.substr(0, 5), "DATA\t");
    // The serial is the right one for the meter in both crossed requests, so only the class letter
    // can be the cause of the refusal.
    EXPECT_EQ(ask({"D", "S", group, groupSerial}).head, "ERR unavailable") << "a group asked as a stem";
    EXPECT_EQ(ask({"D", "G", "a", serial}).head, "ERR unavailable") << "a stem asked as a group";
    EXPECT_EQ(ask({"D", "S", "a", decimalText(stem.sessionSerial + 1)}).head, "ERR unavailable");

    // A LAN scope of room1 reaches the stem of room1 only.
    Client& master = room.publisher("src:m", "M");
    Client& away = room.publisher("c", "S", "room2");
    ASSERT_EQ(master.send(ProgrammeRoom::upload(sine(0, 4800))), "OK\n");
    ASSERT_EQ(away.send(ProgrammeRoom::upload(sine(0, 4800))), "OK\n");
    ASSERT_EQ(a.send(ProgrammeRoom::uploadMapped(sine(40 * 4800, 4800))), "OK\n");
    // The scope carries the serial of the master's session, while the request carries the stem's
    // own. The two must not be mixed up.
    const LanHistoryScope scope{"room1", "src:m", room.state.resetAuthorityEpoch,
                                room.services.programme().view.sessionSerial};
    const auto scoped = [&](std::vector<std::string> f) {
        return exchange([&](int fd) { return room.services.serveDistribution(room.state, fd, f, &scope); });
    };
    const std::string awaySerial = decimalText(room.services.stemMeters().at("c").sessionSerial);
    EXPECT_NE(scoped({"D", "S", "a", serial}).payload.find(",\"resetAuthorityEpoch\":"), std::string::npos);
    EXPECT_EQ(scoped({"D", "S", "c", awaySerial}).head, "ERR unavailable") << "a stem of another room";
    // The same request without a scope succeeds, which proves that the refusal above came from the
    // room and not from a missing meter or a stale serial.
    EXPECT_EQ(ask({"D", "S", "c", awaySerial}).head.substr(0, 5), "DATA\t");
}

// --- the frame itself

TEST(ReadQueryFrame, BoundsThePayloadAtExactlyOneMillionOneHundredThousandBytes) {
    RoomState state{5, 41, 100, 200};
    const auto serveBytes = [&](std::size_t bytes, bool bounded) {
        return exchange([&](int fd) {
            // The first callback returns an error text, or null to carry on; the second builds the
            // payload. The last argument switches the size limit on.
            return readquery::serve(
                state, fd, [] { return static_cast<const char*>(nullptr); }, [&] { return std::string(bytes, 'x'); },
                bounded);
        });
    };
    EXPECT_TRUE(readquery::withinBound(1'100'000));
    EXPECT_FALSE(readquery::withinBound(1'100'001));
    // The limit itself is still allowed. One byte more replaces the whole reply with an error: no
    // part of the payload is sent, and the connection stays usable.
    const Reply limit = serveBytes(1'100'000, true);
    EXPECT_EQ(limit.head, "DATA\t1100000");
    EXPECT_EQ(limit.payload.size(), 1'100'000u);
    const Reply over = serveBytes(1'100'001, true);
    EXPECT_EQ(over.head, "ERR too-large");
    EXPECT_TRUE(over.payload.empty());
    EXPECT_TRUE(over.written);
    EXPECT_EQ(serveBytes(1'100'001, false).head, "DATA\t1100001") << "the distribution has no bound";
}

TEST(ReadQueryFrame, AnAllocationFailureAnswersMemoryAndReleasesTheMutex) {
    RoomState state{5, 41, 100, 200};
    const auto nothing = [] { return static_cast<const char*>(nullptr); };
    const Reply inCopy = exchange([&](int fd) {
        return readquery::serve(
            state, fd, []() -> const char* { throw std::bad_alloc(); }, [] { return std::string("{}"); }, true);
    });
    EXPECT_EQ(inCopy.head, "ERR memory");
    EXPECT_TRUE(inCopy.written);
    // try_lock makes a mutex that is still held fail the test instead of hanging it. The unlock
    // that follows is needed because the next serve takes the same mutex.
    EXPECT_TRUE(state.authorityMutex.try_lock()) << "the page copy's failure released the mutex";
    state.authorityMutex.unlock();
    // Here the first callback succeeds and the failure comes while the payload is being built. The
    // answer is the same.
    const Reply inFormat = exchange([&](int fd) {
        return readquery::serve(
            state, fd, nothing, []() -> std::string { throw std::bad_alloc(); }, true);
    });
    EXPECT_EQ(inFormat.head, "ERR memory");
    const Reply error = exchange([&](int fd) {
        return readquery::serve(
            state, fd, [] { return readquery::errUnavailable; }, [] { return std::string("{}"); }, true);
    });
    EXPECT_EQ(error.head, "ERR unavailable");
}

TEST(ReadQueryFrame, APeerClosingDuringThePayloadFailsTheReply) {
    RoomState state{5, 41, 100, 200};
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // Runs on its own thread because the payload is meant to be larger than the socket buffers
    // hold: the send then blocks until the other end reads or closes. If the buffers took
    // everything, serve would succeed.
    auto written = std::async(std::launch::async, [&] {
        return readquery::serve(
            state, pair[0], [] { return static_cast<const char*>(nullptr); },
            [] { return std::string(1'000'000, 'x'); }, true);
    });
    std::string head;
    // Reads single bytes so as to stop right after the newline, leaving the payload unread. The
    // loop also ends if the read fails or the stream closes.
    for (char c = 0; ::read(pair[1], &c, 1) == 1 && c != '\n';) head.push_back(c);
    EXPECT_EQ(head, "DATA\t1000000");
    ::close(pair[1]);
    // get() waits for the serving thread, so the reading end must be closed before it or both
    // sides would wait for good. The writing end is closed only afterwards, when the thread no
    // longer uses it.
    EXPECT_FALSE(written.get()) << "the serve loop ends the connection";
    ::close(pair[0]);
}

} // namespace
} // namespace kirvo::programme_testing
