// The timeline pages ("W", "W10", "W10A") in process: their forms and field errors, paging after a
// cursor over evicted rows, the partial row, the stem and archive forms, and the clock members.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ReadRooms.h"
#include "master_services/TimelineReply.h"
#include "warden/LanHistoryScope.h"

namespace kirvo::programme_testing {
namespace {

// The row value for a level that was not measured; replies print it as null.
constexpr float kNone = -std::numeric_limits<float>::infinity();

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The three errors have distinct meanings. "ERR source" is an unknown kind or form, "ERR cursor" a
// malformed serial, base, cursor or limit, and "ERR unavailable" a sound request that matches
// nothing held. The limit runs from 1 to 1024 and may have leading zeros, as in "0001024".
TEST(TimelineQuery, FormsAndFieldErrors) {
    ReadRoom room;
    room.feedHops(30);
    const std::string serial = room.serial();
    const struct {
        std::vector<std::string> fields;
        const char* head; // a prefix of the head line
    } cases[] = {
        {{"W", "src:a", serial, "-", "1024"}, "DATA"},
        {{"W", "src:a", serial, "-", "0001024"}, "DATA"},
        {{"W", "M", "src:a", serial, "-", "10"}, "DATA"},
        {{"W10", "M", "src:a", serial, "-", "10"}, "DATA"},
        {{"W10A", "M", "src:a", serial, "live", "-", "10"}, "DATA"},
        {{"W", "src:a", serial, "-", "1025"}, "ERR cursor"},
        {{"W", "src:a", serial, "-", "0"}, "ERR cursor"},
        {{"W", "src:a", serial, "-", "12345678"}, "ERR cursor"},
        {{"W", "src:a", "0", "-", "10"}, "ERR cursor"},
        {{"W10A", "M", "src:a", serial, "LIVE", "-", "10"}, "ERR cursor"},
        {{"W10A", "S", "src:a", serial, "live", "-", "10"}, "ERR source"},
        {{"W10", "X", "src:a", serial, "-", "10"}, "ERR source"},
        {{"W10", "MM", "src:a", serial, "-", "10"}, "ERR source"},
        {{"W10A", "M", "src:a", serial, "5", "-", "10"}, "ERR unavailable"},
        {{"W", "S", "src:a", serial, "-", "10"}, "ERR unavailable"},
        {{"W", "src:a", decimalText(std::stoull(serial) + 1), "-", "10"}, "ERR unavailable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fields[0] + " " + c.fields[1] + " " + c.fields.back());
        const std::string head = room.ask(c.fields).head;
        // Only the start is compared, because a "DATA" head carries more after that word.
        EXPECT_EQ(head.substr(0, std::string(c.head).size()), c.head) << head;
    }
    // The handler repeats the shape check: a 4-field list is no timeline request.
    const std::vector<std::string> four{"W", "src:a", serial, "10"};
    // Calls the handler directly, without the command parser in front of it, so the handler's own
    // check is what answers.
    EXPECT_EQ(exchange([&](int fd) { return room.services.serveTimeline(room.state, fd, four, nullptr); }).head,
              "ERR source");
}

TEST(TimelineQuery, ShortAndFullFormsOfTheMastersOneSecondRows) {
    ReadRoom room;
    // 25 hops of 100 ms make two whole seconds and half of a third: `total` counts the two, and
    // the unfinished one follows as index 2 with `partial` set.
    room.feedHops(25);
    const std::string serial = room.serial();
    const std::string bare = room.ask({"W", "src:a", serial, "-", "1024"}).payload;
    // The short form prints the serial as a bare number and the full form as a string. Readers of
    // each form depend on that, so the difference has to stay.
    EXPECT_EQ(bare.rfind("{\"sourceId\":\"src:a\",\"sessionSerial\":" + serial + ",\"generation\":1,", 0), 0u) << bare;
    EXPECT_FALSE(has(bare, "\"transport\"") || has(bare, "\"cursor\""));
    EXPECT_TRUE(has(bare, "\"total\":2,\"retained\":2,\"hasPartial\":true,")) << bare;
    EXPECT_TRUE(has(bare, "{\"index\":2,")) << "the row in progress comes last with index = total";
    EXPECT_TRUE(has(bare, "\"gap\":false,\"partial\":true,\"host\":null")) << bare;

    // A limit of 1 ends the page at row 0. `hasPartial` speaks of the programme and not of the
    // page, so it is still true.
    const std::string full = room.ask({"W", "M", "src:a", serial, "-", "1"}).payload;
    EXPECT_TRUE(has(full, "\"sessionSerial\":\"" + serial + "\",")) << full;
    EXPECT_TRUE(has(full, "\"cursorEvicted\":false,\"transport\":\"U\",\"cursor\":null,\"rows\":[")) << full;
    EXPECT_TRUE(has(full, "\"hasPartial\":true")) << "also when the page ends before the row in progress";
}

TEST(TimelineQuery, ACursorBeforeTheOldestOfferedRowIsReportedEvicted) {
    RerovevMasterProgramme::Limits limits = smallLimits();
    // With 300 hops kept, 400 fed hops leave 100 to 399.
    limits.ingester.hops = 300;
    ReadRoom room(limits);
    room.feedHops(400); // hops 0..99 evicted
    const std::string serial = room.serial();
    const struct {
        const char* cursor;
        bool evicted;
    } cases[] = {{"98", true}, {"99", false}, {"-", false}};
    // The cursor names the last row the reader already has. After 98 the next row would be 99,
    // which is gone, so rows were lost; after 99 the next is 100 and nothing was. Without a cursor
    // nothing can be lost. All three pages start at row 100, which begins at 100 * 800 = 80000.
    for (const auto& c : cases) {
        const Reply r = room.ask({"W10", "M", "src:a", serial, c.cursor, "3"});
        EXPECT_TRUE(has(r.payload, std::string("\"cursorEvicted\":") + (c.evicted ? "true" : "false"))) << c.cursor;
        EXPECT_EQ(valuesOf(r.payload, "index"), (std::vector<std::uint64_t>{100, 101, 102})) << c.cursor;
        EXPECT_TRUE(has(r.payload, "\"total\":400,\"retained\":300,")) << r.payload;
        EXPECT_TRUE(
            has(r.payload, ",\"sampleRate\":8000,\"rows\":[{\"index\":100,\"begin\":\"80000\",\"end\":\"80800\","))
            << r.payload;
    }
}

TEST(TimelineQuery, ArchivedSegmentsByBaseAndTheLiveProgramme) {
    ReadRoom room;
    // The second argument is the generation. Its change from 1 to 2 closes the first run into an
    // archived segment of 20 hops and leaves the 10 later ones live, so the same serial covers
    // both and the base tells them apart.
    room.feedHops(20, 1);
    room.feedHops(10, 2);
    ASSERT_EQ(room.programme().archive.size(), 1u);
    const std::string serial = room.serial();
    const std::string base = decimalText(room.programme().archive.front().base);
    const Reply archived = room.ask({"W10A", "M", "src:a", serial, base, "-", "1024"});
    EXPECT_EQ(valuesOf(archived.payload, "index").size(), 20u);
    EXPECT_TRUE(has(archived.payload, "\"generation\":1,")) << "the segment's generation";
    EXPECT_TRUE(has(archived.payload, "\"transport\":\"U\",\"cursor\":null,\"sampleRate\":8000,\"segmentBase\":\"" +
                                          base + "\",\"resetAuthorityEpoch\":\"" + room.state.resetAuthorityEpoch +
                                          "\",\"rows\""))
        << archived.payload;
    // The base is an identity and not a position: one higher still falls inside the segment's
    // range of hops, but it is not rounded down to it.
    EXPECT_EQ(room.ask({"W10A", "M", "src:a", serial, decimalText(std::stoull(base) + 1), "-", "10"}).head,
              "ERR unavailable")
        << "a base must match exactly";

    const Reply live = room.ask({"W10A", "M", "src:a", serial, "live", "-", "1024"});
    EXPECT_EQ(valuesOf(live.payload, "index").size(), 10u);
    EXPECT_TRUE(has(live.payload, "\"generation\":2,")) << live.payload;
    EXPECT_TRUE(has(live.payload, "\"segmentBase\":\"live\",\"resetAuthorityEpoch\":")) << live.payload;
}

TEST(TimelineQuery, ScopedPagesAddTheEpochAfterTheCursor) {
    ReadRoom room;
    room.feedHops(5);
    // The scope carries room, source, epoch and serial, all matching the room here, and is passed
    // straight to the handler. The lambda takes the payload only.
    const LanHistoryScope scope{"room1", "src:a", room.state.resetAuthorityEpoch, room.programme().view.sessionSerial};
    const auto ask = [&](std::vector<std::string> f) {
        return exchange([&](int fd) { return room.services.serveTimeline(room.state, fd, f, &scope); }).payload;
    };
    const std::string serial = room.serial();
    EXPECT_TRUE(
        has(ask({"W10", "M", "src:a", serial, "-", "5"}),
            "\"cursor\":null,\"resetAuthorityEpoch\":\"" + room.state.resetAuthorityEpoch + "\",\"sampleRate\":"));
    const std::string archive = ask({"W10A", "M", "src:a", serial, "live", "-", "5"});
    // A second copy of the member would make the first and last positions differ. The archive form
    // names the epoch by itself, so the scope must not add it again.
    EXPECT_EQ(archive.find("\"resetAuthorityEpoch\""), archive.rfind("\"resetAuthorityEpoch\""))
        << "the archive form names the epoch once";
}

TEST(TimelineQuery, AStemsHundredMillisecondRowsCarryItsRate) {
    ProgrammeRoom room;
    Client& stem = room.publisher("b", "S");
    for (int block = 0; block < 5; ++block)
        ASSERT_EQ(stem.send(ProgrammeRoom::uploadMapped(sine(block * 4800, 4800))), "OK\n");
    // The stem's serial is read from its meter, and the request goes to the indexed handler
    // directly. Five mapped windows of 4800 frames make five rows of 100 ms at the stem's own 48
    // kHz, not the master's 8 kHz used elsewhere.
    const std::string serial = decimalText(room.services.stemMeters().at("b").sessionSerial);
    const std::vector<std::string> f{"W10", "S", "b", serial, "-", "10"};
    const Reply r = exchange([&](int fd) { return room.services.serveIndexed(room.state, fd, f, {}, {}, {}); });
    EXPECT_TRUE(has(r.payload, "\"sampleRate\":48000,\"rows\":[{\"index\":0,\"begin\":\"0\",\"end\":\"4800\","))
        << r.payload;
    EXPECT_EQ(valuesOf(r.payload, "index").size(), 5u);
}

TEST(TimelineQuery, RowsAndClocksPrintNullForWhatIsUnknown) {
    // The page is built by hand and printed without a room, so the whole text can be compared,
    // including member order and number formats.
    RerovevMasterTimeline::Page page;
    page.total = 2;
    page.retained = 2;
    RerovevMasterTimeline::Row gap{};
    gap.gap = true;
    RerovevMasterTimeline::Row row{};
    row.sMax = -23.5f;
    row.sMin = -24.0f;
    row.mMax = kNone;
    row.tp = -1.0f;
    row.rms = -20.25f;
    // Read against the expected text: host position 96000, timecode 25:0:0, origin 3600 s, rate
    // 48000 and marks 18. Levels print with six decimals, whole rates and origins without any.
    row.clock = RerovevHostClock{true, 96000, 25, 0, 0, 1, 3600.0, 48000.0, 18};
    page.rows = {{0, gap}, {1, row}};
    TimelineReplyHead head;
    head.sourceId = "s";
    head.sessionSerial = 7;
    EXPECT_EQ(timelineReplyJson(head, page, {}),
              R"({"sourceId":"s","sessionSerial":7,"generation":0,"revision":0,"total":2,"retained":2,)"
              R"("hasPartial":false,"incomplete":false,"cursorEvicted":false,"rows":[)"
              R"({"index":0,"sMax":null,"sMin":null,"mMax":null,"tp":null,"rms":null,"gap":true,"partial":false,)"
              R"("host":null,"rate":null,"fps":null,"origin":null,"marks":0},)"
              R"({"index":1,"sMax":-23.500000,"sMin":-24.000000,"mMax":null,"tp":-1.000000,"rms":-20.250000,)"
              R"("gap":false,"partial":false,"host":96000,"rate":48000,"fps":"25:0:0","origin":3600,"marks":18}]})");

    std::string text;
    RerovevHostClock odd{true, 5, 0, 0, 0, 1, 10.0, 48000.0, 0};
    // The clock starts with an origin of 10 s, and the same origin is offered here, yet both
    // timecode members end up null: an origin without a supported frame base is not reported. Host
    // position and rate do not depend on timecode and stay.
    keepSupportedTimecode(odd, 29, false, false, true, 10.0);
    // The last argument selects the form that quotes the host position and leaves out the marks,
    // in contrast to the short rows above.
    appendTimelineClock(text, odd, true);
    EXPECT_EQ(text, R"(,"host":"5","rate":48000,"fps":null,"origin":null)") << "base 29 is no timecode";
}

} // namespace
} // namespace kirvo::programme_testing

namespace kirvo::programme_testing {
namespace {

/// A segment of `hops` 100 ms hops at 48 kHz from capture 0, programme and capture alike.
RerovevMasterProgramme::ArchivedSegment hopSegment(std::uint64_t base, std::size_t hops) {
    RerovevMasterProgramme::ArchivedSegment s;
    s.base = base;
    s.generation = 1;
    s.sampleRate = 48000.0;
    s.labels = {"L", "R"};
    // Ordinals count from 0 and sequences from 1. Hop i covers i * 4800 to (i + 1) * 4800, so the
    // hops touch and form one contiguous run. No spans are set, which leaves the segment without a
    // host clock until a test adds them.
    for (std::size_t i = 0; i < hops; ++i) {
        HopRow h;
        h.ordinal = i;
        h.event.epoch = 1;
        h.event.sequence = i + 1;
        h.event.captureBegin = h.event.programmeBegin = static_cast<std::int64_t>(i) * 4800;
        h.event.captureEnd = h.event.programmeEnd = static_cast<std::int64_t>(i + 1) * 4800;
        s.hops.push_back(h);
    }
    return s;
}

/// A playing span with a host position; `origin` set gives it timecode 25 with that edit origin.
ProgrammeTransportSpan playing(std::int64_t begin, std::int64_t end, std::int64_t host, bool timecode) {
    ProgrammeTransportSpan span;
    span.captureBegin = begin;
    span.captureEnd = end;
    span.hostSampleBegin = host;
    // The span is playing and has a host position; without timecode it can be placed on the "DAW"
    // clock, and with timecode on the "TC" clock.
    span.playing = span.hasHostSample = true;
    if (timecode) {
        span.frameRateBase = 25;
        span.hasEditOrigin = true;
        span.editOriginSeconds = 3600.0;
    }
    return span;
}

TEST(ArchiveQuery, InventoryPagesSegmentsWithHeldHops) {
    HandRoom room;
    for (const std::uint64_t base : {0, 5000, 7000, 9000}) room.programme().archive.push_back(hopSegment(base, 3));
    room.programme().archive[2].hopTrimmed = 3; // all of 7000 evicted
    const std::string epoch = room.state.resetAuthorityEpoch;
    const struct {
        const char* cursor;
        std::vector<std::uint64_t> first; // "first" of each listed segment
        const char* tail;
    } cases[] = {{"5000", {0}, "\"more\":false,\"segments\":[{\"base\":\"9000\","},
                 {"-", {0}, "\"more\":true,\"segments\":[{\"base\":\"0\","}};
    // After base 5000 the next segment is 7000, but with all its hops trimmed it is passed over
    // and 9000 is listed. `more` is false as nothing follows. From the start, a limit of 1 lists
    // base 0 and reports more.
    for (const auto& c : cases) {
        const Reply r = room.ask({"W10I", "M", "src:a", "5", c.cursor, "1"});
        EXPECT_EQ(r.payload.rfind("{\"sourceId\":\"src:a\",\"sessionSerial\":\"5\",\"resetAuthorityEpoch\":\"" + epoch +
                                      "\"," + c.tail,
                                  0),
                  0u)
            << r.payload;
    }
    const std::string all = room.ask({"W10I", "M", "src:a", "5", "-", "128"}).payload;
    EXPECT_FALSE(has(all, "\"base\":\"7000\"")) << "an all-evicted segment never appears";
    // These segments have no transport spans, so the clock is marked unavailable and its members
    // print null instead of being left out.
    EXPECT_TRUE(has(all, "\"first\":0,\"total\":3,\"firstClock\":{\"available\":false,\"host\":null,\"rate\":null,"
                         "\"fps\":null,\"origin\":null},"))
        << all;
    // In turn: a limit above 128, a kind other than "M", the serial 0 and a request without its
    // limit. A different but valid serial is not malformed and gives "ERR unavailable" below.
    for (const auto& bad : std::vector<std::vector<std::string>>{{"W10I", "M", "src:a", "5", "-", "129"},
                                                                 {"W10I", "S", "src:a", "5", "-", "1"},
                                                                 {"W10I", "M", "src:a", "0", "-", "1"},
                                                                 {"W10I", "M", "src:a", "5", "-"}})
        EXPECT_EQ(room.ask(bad).head, "ERR invalid") << bad.back();
    EXPECT_EQ(room.ask({"W10I", "M", "src:a", "6", "-", "1"}).head, "ERR unavailable");
}

TEST(ArchiveQuery, ViewportFieldsAndEpoch) {
    HandRoom room;
    room.install();
    const std::string epoch = room.state.resetAuthorityEpoch;
    // Builds a request on the "TC" clock from the start and end in seconds, with `more` appended
    // as the trailing fields.
    const auto view = [&](std::string first, std::string end, std::vector<std::string> more = {}) {
        std::vector<std::string> f{"W10V", "M", "src:a", "5", epoch, "TC", first, end};
        f.insert(f.end(), more.begin(), more.end());
        return room.ask(f).head;
    };
    // A viewport may span at most 600 s: 1 to 601 is exactly that, while 0.5 to 601 is 600.5 s and
    // is refused. Exponent notation such as "1e2" is accepted, hexadecimal is not, and the end
    // must not lie before the start.
    EXPECT_EQ(view("1", "601").substr(0, 5), "DATA\t");
    EXPECT_EQ(view("1e2", "101").substr(0, 5), "DATA\t");
    EXPECT_EQ(view("1", "601", {"ALL"}).substr(0, 5), "DATA\t");
    EXPECT_EQ(view("0.5", "601"), "ERR invalid") << "600.5 s";
    EXPECT_EQ(view("0x10", "20"), "ERR invalid");
    EXPECT_EQ(view("", "20"), "ERR invalid");
    EXPECT_EQ(view("20", "10"), "ERR invalid");
    EXPECT_EQ(view("1", "2", {"ALL", "x"}), "ERR invalid");
    EXPECT_EQ(view("1", "2", {"all"}), "ERR invalid");
    // An epoch that differs by one character is a valid field that matches nothing, so it is
    // unavailable and not invalid. The clock name and "ALL" must match in case.
    EXPECT_EQ(room.ask({"W10V", "M", "src:a", "5", epoch + "0", "TC", "1", "2"}).head, "ERR unavailable");
    EXPECT_EQ(room.ask({"W10V", "M", "src:a", "5", epoch, "tc", "1", "2"}).head, "ERR invalid");
}

TEST(ArchiveQuery, ViewportSectionsFollowTheirClock) {
    HandRoom room;
    RerovevMasterProgramme::ArchivedSegment s = hopSegment(100, 20);
    // Timecode from origin 3600 s over the first second, split in two touching spans; then a
    // second without timecode at host sample 1,000,000.
    s.spans = {playing(0, 24000, 0, true), playing(24000, 48000, 24000, true), playing(48000, 96000, 1000000, false)};
    room.programme().archive.push_back(s);
    const std::string epoch = room.state.resetAuthorityEpoch;
    const auto sections = [&](const char* clock, const char* first, const char* end) {
        const std::string p = room.ask({"W10V", "M", "src:a", "5", epoch, clock, first, end}).payload;
        // Cuts the reply down to its end, from `complete` on. An error reply has no payload with
        // that key, and `substr` then throws, so a refused request cannot pass as an empty result.
        return p.substr(p.find("\"complete\""));
    };
    const std::string section = "{\"base\":\"100\",\"generation\":1,\"sampleRate\":48000,";
    // The spans lie at 3600 to 3600.5 s and 3600.5 to 3601 s, from host samples 0 and 24000 at 48
    // kHz on top of the origin. They touch both in time and in hops, so hops 0 to 10 (end
    // exclusive) come as one section.
    EXPECT_EQ(sections("TC", "3600", "3601"),
              "\"complete\":true,\"sections\":[" + section + "\"first\":0,\"end\":10}]}")
        << "two touching spans make one section";
    // Host sample 1,000,000 is about 20.83 s at 48 kHz, so this span runs to about 21.83 s, inside
    // the viewport, and covers hops 10 to 20. The same range on the "TC" clock finds nothing.
    EXPECT_EQ(sections("DAW", "20", "22"), "\"complete\":true,\"sections\":[" + section + "\"first\":10,\"end\":20}]}")
        << "only the span without an edit origin serves the workstation clock";
    EXPECT_EQ(sections("TC", "20", "22"), "\"complete\":true,\"sections\":[]}");

    // A 129th section leaves the viewport incomplete, without sections.
    room.programme().archive.clear();
    // Each segment holds one hop at the same timecode, 3600 to 3600.1 s. Sections of different
    // segments are not joined, so 129 segments give 129 sections, one over the limit; dropping the
    // last one makes the answer complete again.
    for (std::uint64_t i = 0; i < 129; ++i) {
        RerovevMasterProgramme::ArchivedSegment one = hopSegment(i * 10, 1);
        one.spans = {playing(0, 4800, 0, true)};
        room.programme().archive.push_back(one);
    }
    EXPECT_EQ(sections("TC", "3600", "3601"), "\"complete\":false,\"sections\":[]}");
    room.programme().archive.pop_back();
    EXPECT_EQ(sections("TC", "3600", "3601").substr(0, 28), "\"complete\":true,\"sections\":[");
}

} // namespace
} // namespace kirvo::programme_testing

namespace kirvo::programme_testing {
namespace {

/// An upload of `s` mapped onto the host timeline from its first sample, every frame in `state`.
std::string transportUpload(const AnalysisSnapshot& s, std::uint8_t state) {
    // The transport goes along as one byte per frame, so its length has to equal the frame count.
    const std::vector<std::uint8_t> transport(static_cast<std::size_t>(s.actualFrames), state);
    std::string bytes = ProgrammeRoom::upload(s, transport);
    const std::string host = "\t" + std::to_string(s.sampleStart) + "\t" + std::to_string(s.sampleEnd);
    // In an unmapped upload the host range is two "-" fields. The first such pair, four characters
    // with its tabs, is replaced by the window's own start and end, which puts host and capture
    // positions on the same numbers.
    return bytes.replace(bytes.find("\t-\t-"), 4, host);
}

TEST(TimelineQuery, ThePlayheadFollowsTheMastersTransportAndLiveSectionsNeedAll) {
    ReadRoom room;
    for (int hop = 0; hop < 20; ++hop)
        ASSERT_EQ(room.master.send(transportUpload(sine(hop * 800, 800, 8000.0), kTransportPlaying)), "OK\n");
    const std::string serial = room.serial();
    // Twenty hops of 800 frames end at 16000, and the playhead is the host position at the end of
    // the last packet, not at the end of the one row on this page.
    EXPECT_TRUE(has(room.ask({"W", "M", "src:a", serial, "-", "1"}).payload,
                    "\"transport\":\"P\",\"cursor\":{\"available\":true,\"host\":\"16000\",\"rate\":8000,"
                    "\"fps\":null,\"origin\":null},"));

    const std::string epoch = room.state.resetAuthorityEpoch;
    const auto view = [&](std::vector<std::string> more) {
        std::vector<std::string> f{"W10V", "M", "src:a", serial, epoch, "DAW", "0", "1"};
        f.insert(f.end(), more.begin(), more.end());
        const std::string p = room.ask(f).payload;
        return p.substr(p.find("\"complete\""));
    };
    // The first second was played and is held, but still live. Without "ALL" only archived
    // segments are searched, so the result is complete and empty; with it the live programme
    // appears under the base "live".
    EXPECT_EQ(view({}), "\"complete\":true,\"sections\":[]}");
    EXPECT_EQ(view({"ALL"}).rfind("\"complete\":true,\"sections\":[{\"base\":\"live\",\"generation\":1,", 0), 0u)
        << view({"ALL"});

    // One stopped packet is enough to withdraw the playhead, even though earlier rows still have
    // host positions.
    ASSERT_EQ(room.master.send(transportUpload(sine(16000, 800, 8000.0), kTransportStopped)), "OK\n");
    EXPECT_TRUE(has(room.ask({"W", "M", "src:a", serial, "-", "1"}).payload, "\"transport\":\"S\",\"cursor\":null,"));
}

} // namespace
} // namespace kirvo::programme_testing

namespace kirvo::programme_testing {
namespace {

TEST(TimelineQuery, UnderAHealTheLiveRowsRestartTheirRunAndLieEndToEnd) {
    ReadRoom room;
    room.feedHops(40);
    RerovevMasterProgramme& p = room.programme();
    // The heal is set up by hand: raw hops 0 to 4 are kept one by one, 5 to 9 are left out, and
    // from 10 on all count. `tailSelected` is the number kept before the tail, so row 5 is raw hop
    // 10, and the 40 hops yield 5 + 30 = 35 rows.
    auto heal = std::make_unique<RerovevMasterProgramme::ActiveHeal>();
    for (std::uint64_t i = 0; i < 5; ++i) heal->index.keep(i); // raw hops 0..4, then 10..39
    heal->index.tailStart = 10;
    heal->index.tailSelected = 5;
    p.activeHeal = std::move(heal);

    RerovevMasterTimeline::Page page;
    TimelineSpans spans;
    double rate = 0.0;
    ASSERT_TRUE(p.liveShortTimeline(std::nullopt, 1024, page, spans, rate, true));
    ASSERT_EQ(page.rows.size(), 35u);
    EXPECT_EQ(page.total, 35u);
    // Spans are laid out by row and not by raw position: row 5 lies at 4000 to 4800 although its
    // raw hop was captured from 8000. Without this the left-out hops would show as a hole.
    for (std::size_t i = 0; i < spans.size(); ++i)
        EXPECT_EQ(spans[i], std::make_pair(std::int64_t(i) * 800, std::int64_t(i) * 800 + 800)) << i;
    const auto row = [&](std::size_t i) { return page.rows[i].second; };
    // The momentary value needs 4 contiguous hops and the short-term value 30. The run restarts at
    // row 5, so they return at rows 8 and 34; windows reaching across the cut would mix audio that
    // was never adjacent.
    EXPECT_TRUE(std::isfinite(row(4).mMax)) << "raw hop 4 ends a run of 5";
    EXPECT_FALSE(std::isfinite(row(5).mMax)) << "raw hop 10 starts a new run";
    EXPECT_FALSE(std::isfinite(row(7).mMax));
    EXPECT_TRUE(std::isfinite(row(8).mMax)) << "the 4th hop of the new run";
    EXPECT_EQ(row(5).clock.marks & kHostClockMarkBreak, 0) << "the heal adds no break mark of its own";
    EXPECT_FALSE(std::isfinite(row(33).sMax)) << "29 contiguous hops";
    EXPECT_TRUE(std::isfinite(row(34).sMax)) << "the 30th contiguous hop";

    // A cursor pages on from the row after it, with the lead-in read before it.
    page = {};
    // Page and spans are emptied first because the same variables are filled again.
    spans.clear();
    // The cursor 7 asks for rows 8 and 9. Row 8 is the fourth hop of its run and has a value only
    // when rows 5 to 7 are read as well, although they are not returned.
    ASSERT_TRUE(p.liveShortTimeline(std::uint64_t{7}, 2, page, spans, rate, true));
    ASSERT_EQ(page.rows.size(), 2u);
    EXPECT_EQ(page.rows[0].first, 8u);
    EXPECT_TRUE(std::isfinite(page.rows[0].second.mMax)) << "the run counts the hops before the page";
}

} // namespace
} // namespace kirvo::programme_testing

namespace kirvo::programme_testing {
namespace {

TEST(TimelineQuery, WithoutAHealTheLiveRowAfterABreakIsMarked) {
    ReadRoom room;
    room.feedHops(20);
    RerovevMasterProgramme& p = room.programme();
    // The feed goes on where it stopped, so positions stay contiguous and only the meter's epoch
    // shows the break.
    p.meter->reset(); // a new meter epoch: hop 20 does not continue hop 19
    room.feedHops(20);
    // From the start, and from a cursor right before the break (hop 19 is then read as lead-in).
    for (const std::optional<std::uint64_t> cursor :
         {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{19}}) {
        SCOPED_TRACE(cursor ? "cursor 19" : "no cursor");
        RerovevMasterTimeline::Page page;
        TimelineSpans spans;
        double rate = 0.0;
        // Starting after row 19 makes row 20 the first on the page. Its mark depends on a
        // comparison with the hop before it, so paging must not lose it.
        ASSERT_TRUE(p.liveShortTimeline(cursor, 1024, page, spans, rate, true));
        for (const auto& [index, row] : page.rows) {
            if (index == 0) continue; // the first row carries its clock's own marks
            // Exactly one row is marked: the first after the break, and none of its neighbours.
            EXPECT_EQ((row.clock.marks & kHostClockMarkBreak) != 0, index == 20) << index;
        }
    }
}

} // namespace
} // namespace kirvo::programme_testing
