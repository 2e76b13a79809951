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

constexpr float kNone = -std::numeric_limits<float>::infinity();

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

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
        EXPECT_EQ(head.substr(0, std::string(c.head).size()), c.head) << head;
    }
    // The handler repeats the shape check: a 4-field list is no timeline request.
    const std::vector<std::string> four{"W", "src:a", serial, "10"};
    EXPECT_EQ(exchange([&](int fd) { return room.services.serveTimeline(room.state, fd, four, nullptr); }).head,
              "ERR source");
}

TEST(TimelineQuery, ShortAndFullFormsOfTheMastersOneSecondRows) {
    ReadRoom room;
    room.feedHops(25);
    const std::string serial = room.serial();
    const std::string bare = room.ask({"W", "src:a", serial, "-", "1024"}).payload;
    EXPECT_EQ(bare.rfind("{\"sourceId\":\"src:a\",\"sessionSerial\":" + serial + ",\"generation\":1,", 0), 0u) << bare;
    EXPECT_FALSE(has(bare, "\"transport\"") || has(bare, "\"cursor\""));
    EXPECT_TRUE(has(bare, "\"total\":2,\"retained\":2,\"hasPartial\":true,")) << bare;
    EXPECT_TRUE(has(bare, "{\"index\":2,")) << "the row in progress comes last with index = total";
    EXPECT_TRUE(has(bare, "\"gap\":false,\"partial\":true,\"host\":null")) << bare;

    const std::string full = room.ask({"W", "M", "src:a", serial, "-", "1"}).payload;
    EXPECT_TRUE(has(full, "\"sessionSerial\":\"" + serial + "\",")) << full;
    EXPECT_TRUE(has(full, "\"cursorEvicted\":false,\"transport\":\"U\",\"cursor\":null,\"rows\":[")) << full;
    EXPECT_TRUE(has(full, "\"hasPartial\":true")) << "also when the page ends before the row in progress";
}

TEST(TimelineQuery, ACursorBeforeTheOldestOfferedRowIsReportedEvicted) {
    RerovevMasterProgramme::Limits limits = smallLimits();
    limits.ingester.hops = 300;
    ReadRoom room(limits);
    room.feedHops(400); // hops 0..99 evicted
    const std::string serial = room.serial();
    const struct {
        const char* cursor;
        bool evicted;
    } cases[] = {{"98", true}, {"99", false}, {"-", false}};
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
    const LanHistoryScope scope{"room1", "src:a", room.state.resetAuthorityEpoch, room.programme().view.sessionSerial};
    const auto ask = [&](std::vector<std::string> f) {
        return exchange([&](int fd) { return room.services.serveTimeline(room.state, fd, f, &scope); }).payload;
    };
    const std::string serial = room.serial();
    EXPECT_TRUE(
        has(ask({"W10", "M", "src:a", serial, "-", "5"}),
            "\"cursor\":null,\"resetAuthorityEpoch\":\"" + room.state.resetAuthorityEpoch + "\",\"sampleRate\":"));
    const std::string archive = ask({"W10A", "M", "src:a", serial, "live", "-", "5"});
    EXPECT_EQ(archive.find("\"resetAuthorityEpoch\""), archive.rfind("\"resetAuthorityEpoch\""))
        << "the archive form names the epoch once";
}

TEST(TimelineQuery, AStemsHundredMillisecondRowsCarryItsRate) {
    ProgrammeRoom room;
    Client& stem = room.publisher("b", "S");
    for (int block = 0; block < 5; ++block)
        ASSERT_EQ(stem.send(ProgrammeRoom::uploadMapped(sine(block * 4800, 4800))), "OK\n");
    const std::string serial = decimalText(room.services.stemMeters().at("b").sessionSerial);
    const std::vector<std::string> f{"W10", "S", "b", serial, "-", "10"};
    const Reply r = exchange([&](int fd) { return room.services.serveIndexed(room.state, fd, f, {}, {}, {}); });
    EXPECT_TRUE(has(r.payload, "\"sampleRate\":48000,\"rows\":[{\"index\":0,\"begin\":\"0\",\"end\":\"4800\","))
        << r.payload;
    EXPECT_EQ(valuesOf(r.payload, "index").size(), 5u);
}

TEST(TimelineQuery, RowsAndClocksPrintNullForWhatIsUnknown) {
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
    keepSupportedTimecode(odd, 29, false, false, true, 10.0);
    appendTimelineClock(text, odd, true);
    EXPECT_EQ(text, R"(,"host":"5","rate":48000,"fps":null,"origin":null)") << "base 29 is no timecode";
}

} // namespace
} // namespace kirvo::programme_testing
