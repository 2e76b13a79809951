// The master's loudness reply ("M", "LOUDNESS M"), its clock statistics object and current short
// page, and the plain RMS reply, through the real connection.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../warden/WardenClient.h"
#include "ProgrammeRoom.h"
#include "master_services/MasterProgrammeJson.h"
#include "owner/ProgrammeOwner.h"

namespace kirvo::programme_testing {
namespace {

// Checks the text of the master's loudness replies in three ways. Some tests write a known state
// into the programme and compare whole replies. Others call the JSON formatters directly with
// chosen values. The rest upload sine blocks through a connection, so that history, the short page
// and the worker's statistics come from real ingest, and then cut single members out of the reply.
// The statistics arrive asynchronously, so tests that need them poll first.
constexpr double kInf = std::numeric_limits<double>::infinity();

/// One fixed programme state written straight into the programme (no ingest, so no history).
void fixedState(RerovevMasterProgramme& p, const std::string& id) {
    // The id has to equal the one a request names, because a LOUDNESS or RMS request for another
    // source is refused.
    p.view.sourceId = id;
    p.view.roomId = "room1";
    p.view.generation = 3;
    p.view.sessionSerial = 7;
    p.view.seconds = 12.5;
    p.view.m = -23.0;
    p.view.s = -22.5;
    // Minus infinity stands for a value not yet reached. JSON has no infinity, so the expected
    // text has null here and for sMax.
    p.view.i = -kInf;
    p.view.lra = 7.1;
    p.view.truePeakDb = -1.5;
    p.view.measured = true;
    p.evidence->evidence.mMax = -20.0;
    p.evidence->evidence.sMax = -kInf;
    // The values -23.0, -20.25 and the like are exact in binary, so their printed digits are
    // predictable. Only lra, at 7.1, is not.
    p.snapshot.plainRms = {2, 480000, -20.25f, true};
    p.lastSampleEnd = 480000;
}

// Shared by the tail below and by the RMS reply, so both must print the object alike. Epoch and
// sample positions are quoted, while the level is a bare number.
const std::string kRms =
    R"({"epoch":"2","captureEnd":"480000","sourceSampleEnd":"480000","recorded":true,"valid":true,"db":-20.25})";
// Holds everything after the session serial, starting with the comma, so that it can follow either
// head. The number formats differ by member: most levels have six decimals, but lra is printed
// with 17 significant digits, which turns 7.1 into 7.0999999999999996. The sync mode reads "pause"
// although the fixture sets none.
const std::string kTail = R"(,"seconds":12.500000,"m":-23.000000,"s":-22.500000,"i":null,"lra":7.0999999999999996,)"
                          R"("mMax":-20.000000,"sMax":null,"clockStatistics":null,"currentShort":null,"plainRms":)" +
                          kRms +
                          R"(,"truePeakDb":-1.500000,"incomplete":false,"measured":true,"paused":false,)"
                          R"("transportSync":"pause","historyAvailable":false,"historyIncomplete":false,)"
                          R"("historyRevision":1,"retainedHops":0,"evictedHops":0})"
                          "\n";

TEST(ProgrammeLoudnessReply, OneStateGivesBothReplyForms) {
    ProgrammeRoom room;
    Client& master = room.publisher("src:a");
    Client& reader = room.connect();
    // A registered master alone is not enough for a reading; the programme has no measured state
    // until the next line writes one.
    EXPECT_EQ(reader.send("M\n"), "ERR unavailable\n");
    fixedState(room.programme(), "src:a");
    const std::string head = R"({"sourceId":"src:a","roomId":"room1","generation":3,)";
    // The short form prints the serial as the number 7 and leaves out the authority epoch. The
    // LOUDNESS form quotes the serial and adds the epoch right after it. All that follows is the
    // same.
    EXPECT_EQ(reader.send("M\n"), head + R"("sessionSerial":7)" + kTail);
    EXPECT_EQ(reader.send("LOUDNESS\tM\tsrc:a\n"),
              head + R"("sessionSerial":"7","resetAuthorityEpoch":")" + room.state.resetAuthorityEpoch + "\"" + kTail);
    EXPECT_EQ(reader.send("LOUDNESS\tM\tsrc:b\n"), "ERR unavailable\n");

    // The plain RMS reply: serial always quoted, never the authority epoch.
    EXPECT_EQ(reader.send("RMS\tM\tsrc:a\n"),
              R"({"sourceId":"src:a","generation":3,"sessionSerial":"7","plainRms":)" + kRms + "}\n");
    EXPECT_EQ(reader.send("RMS\tM\tsrc:b\n"), "ERR unavailable\n");
    // The source is registered as the master, so asking for it in the stem role finds nothing.
    EXPECT_EQ(reader.send("RMS\tS\tsrc:a\n"), "ERR unavailable\n");
    // A restored programme waiting for its first live packet does not report its reading.
    room.programme().restorePending = true;
    // The stored level is still -20.25 and flagged as good; the pending restore alone turns the
    // reading into an unrecorded one.
    EXPECT_NE(reader.send("RMS\tM\tsrc:a\n").find(R"("recorded":false,"valid":false,"db":null)"), std::string::npos);
    (void)master;
}

TEST(ProgrammeLoudnessReply, TextsAreEscapedAndSyncModesNamed) {
    ProgrammeRoom room;
    room.publisher("src:a");
    Client& reader = room.connect();
    fixedState(room.programme(), "src:a");
    // Covers a quote, a backslash and a control character. The hex escape ends before the m, which
    // is not a hex digit, so the string holds byte 1 followed by m.
    room.programme().view.roomId = std::string("r\"o\\o\x01m");
    const std::string reply = reader.send("M\n");
    EXPECT_NE(reply.find(R"("roomId":"r\"o\\o\u0001m",)"), std::string::npos) << reply;

    // Back to the plain id, which is the key the loop uses to store the sync mode.
    room.programme().view.roomId = "room1";
    // Pause comes last, so it is read after another mode was in force and cannot pass merely
    // because it is also the initial value.
    const std::pair<RerovevTransportSync::Mode, const char*> modes[] = {
        {RerovevTransportSync::Mode::Continuous, "continuous"},
        {RerovevTransportSync::Mode::PauseReset, "pause-reset"},
        {RerovevTransportSync::Mode::Pause, "pause"}};
    for (const auto& [mode, word] : modes) {
        room.state.roomSync["room1"] = mode;
        EXPECT_NE(reader.send("M\n").find(std::string(R"("transportSync":")") + word + "\""), std::string::npos)
            << word;
    }
}

TEST(ProgrammeLoudnessReply, PlainRmsReadings) {
    struct Case {
        std::int64_t captureEnd;
        float level;
        bool ok;
        // The expected text from "recorded" to the closing brace; what precedes it is built from
        // the inputs.
        const char* tail;
    };
    // Exactly -144 counts as recorded but has no level, while -143.5 and -143 are not recorded at
    // all. A capture end of 0, a false flag or a NaN also gives an unrecorded reading. The float
    // -20.1 is widened to double before printing, hence -20.100000381469727.
    const Case cases[] = {
        {480000, -144.0f, true, R"("recorded":true,"valid":false,"db":null})"},
        {480000, -143.5f, true, R"("recorded":false,"valid":false,"db":null})"},
        {480000, -143.0f, true, R"("recorded":false,"valid":false,"db":null})"},
        {480000, -20.25f, true, R"("recorded":true,"valid":true,"db":-20.25})"},
        {480000, -20.1f, true, R"("recorded":true,"valid":true,"db":-20.100000381469727})"},
        {0, -20.25f, true, R"("recorded":false,"valid":false,"db":null})"},
        {480000, -20.25f, false, R"("recorded":false,"valid":false,"db":null})"},
        {480000, std::nanf(""), true, R"("recorded":false,"valid":false,"db":null})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        // The source end of -5 is printed as it is and has no say in whether the reading is
        // recorded.
        EXPECT_EQ(plainRmsJson(9, c.captureEnd, -5, c.level, c.ok), R"({"epoch":"9","captureEnd":")" +
                                                                        std::to_string(c.captureEnd) +
                                                                        R"(","sourceSampleEnd":"-5",)" + c.tail);
    }
}

owner::StatisticsSnapshot statisticsFixture() {
    // The outer and raw counts differ by one (110 and 111, 100 and 101, 90 and 91), so a member
    // taken from the wrong block shows up in the text. The mapped position lies one sequence and
    // 4800 frames behind the source position.
    owner::StatisticsSnapshot s{};
    s.epoch = 4;
    s.sourceSequence = 120;
    s.sourceDisplayCounter = 118;
    s.sourceCaptureEnd = 576000;
    s.mappedSequence = 119;
    s.mappedCaptureEnd = 571200;
    s.integratedValid = true;
    s.integrated = -23.4f;
    s.lraValid = true;
    s.lra = 6.5f;
    s.lraLow = -30.0f;
    s.lraHigh = -23.5f;
    s.integratedAbsoluteCount = 110;
    s.integratedGatedCount = 100;
    s.lraGatedCount = 90;
    s.rawStatus = owner::kStatisticsOk;
    s.raw.epoch = 4;
    s.raw.sequence = 120;
    s.raw.captureEnd = 576000;
    s.raw.measurementCounter = 119;
    s.raw.integratedValid = true;
    s.raw.integrated = -23.5f;
    s.raw.lraValid = false;
    // A number stored behind a false flag: the reply must print null for it, not 3.
    s.raw.lra = 3.0f;
    s.raw.integratedAbsoluteCount = 111;
    s.raw.integratedGatedCount = 101;
    s.raw.lraGatedCount = 91;
    return s;
}

TEST(ProgrammeLoudnessReply, ClockStatisticsObject) {
    // These members do not depend on the validity flags or the raw status, so the status loop
    // below checks the same prefix again.
    const std::string head =
        R"({"version":2,"resetAuthorityEpoch":"42","epoch":"4","sequence":"120","displayCounter":"118",)"
        R"("captureEnd":"576000","mappedSequence":"119","mappedCaptureEnd":"571200",)";
    owner::StatisticsSnapshot s = statisticsFixture();
    // The counts are bare numbers in the outer object but quoted strings in the raw one. The raw
    // measurement counter appears twice, inside the raw object and once more after it.
    EXPECT_EQ(clockStatisticsJson(s, "42"),
              head +
                  R"("integratedValid":true,"integrated":-23.399999618530273,"lraValid":true,"lra":6.5,"lraLow":-30,)"
                  R"("lraHigh":-23.5,"integratedAbsoluteCount":110,"integratedGatedCount":100,"lraGatedCount":90,)"
                  R"("rawStatistics":{"status":"ok","epoch":"4","sequence":"120","captureEnd":"576000",)"
                  R"("measurementCounter":"119","integratedValid":true,"integrated":-23.5,"lraValid":false,)"
                  R"("lra":null,"lraLow":null,"lraHigh":null,"integratedAbsoluteCount":"111",)"
                  R"("integratedGatedCount":"101","lraGatedCount":"91"},"rawMeasurementCounter":"119"})");

    // Integrated valid, loudness range not: the range members are null though numbers are stored.
    s.lraValid = false;
    // Exact in binary, so it prints as -23.5 without the long tail that -23.4 gives above.
    s.integrated = -23.5f;
    const std::string noRange = clockStatisticsJson(s, "42");
    EXPECT_NE(noRange.find(R"("integrated":-23.5,"lraValid":false,"lra":null,"lraLow":null,"lraHigh":null,)"),
              std::string::npos)
        << noRange;

    struct Case {
        std::int32_t status;
        const char* word;
    };
    // Codes 5, 6 and 7 share one word, and an unlisted code such as 99 falls back to it too.
    const Case cases[] = {
        {1, "empty"},           {2, "stale-epoch"},     {3, "unattested-history"}, {4, "incomplete-history"},
        {5, "invalid-history"}, {6, "invalid-history"}, {7, "invalid-history"},    {8, "source-unstable"},
        {99, "invalid-history"}};
    for (const Case& c : cases) {
        s.rawStatus = c.status;
        const std::string json = clockStatisticsJson(s, "42");
        // With any of these statuses the raw object shrinks to its status word and the counter
        // after it becomes null, although the fixture still holds 119.
        EXPECT_EQ(json.substr(json.find(",\"rawStatistics\"")),
                  std::string(R"(,"rawStatistics":{"status":")") + c.word + R"("},"rawMeasurementCounter":null})")
            << c.status;
        EXPECT_EQ(json.rfind(head, 0), 0u);
    }
}

// A tenth of a second at 48 kHz. One block completes one hop, so block counts below can be read as
// hop counts.
constexpr std::int32_t kBlock = 4800;

void feed(Client& client, int blocks, std::int64_t start = 0) {
    // The tone is computed from the absolute sample position, so consecutive blocks join without a
    // jump. The assertion needs a void function, and a failure leaves only this helper, not the
    // calling test.
    for (int b = 0; b < blocks; ++b)
        ASSERT_EQ(client.send(ProgrammeRoom::upload(sine(start + std::int64_t{b} * kBlock, kBlock))), "OK\n");
}

std::string member(const std::string& json, const std::string& name, const std::string& next) {
    // Takes the first occurrence of the name, and the second name must be a member that comes
    // after it. The 3 below covers two quotes and a colon: in {"a":5,"b":1} the name is found at 1
    // and the end at 6, so one character is taken from 5.
    const std::size_t at = json.find("\"" + name + "\":");
    const std::size_t end = json.find(",\"" + next + "\":", at);
    if (at == std::string::npos || end == std::string::npos) return "<missing>";
    return json.substr(at + name.size() + 3, end - at - name.size() - 3);
}

TEST(ProgrammeLoudnessReply, CurrentShortCoversTheNewestThirtyHops) {
    ProgrammeRoom room;
    Client& master = room.publisher("src:a");
    Client& reader = room.connect();
    RerovevMasterProgramme& p = room.programme();
    // Measured but no hop retained yet: no page.
    ASSERT_EQ(master.send(ProgrammeRoom::upload(sine(0, 480))), "OK\n");
    EXPECT_EQ(member(reader.send("M\n"), "currentShort", "plainRms"), "null");

    // Starts at 480, where the first upload ended, so the stream has no gap.
    feed(master, 500, 480);
    ASSERT_TRUE(p.ingester);
    const IngesterState state = p.ingester->state();
    ASSERT_GE(state.hops.retained, 500u);
    const std::string shortPage = member(reader.send("M\n"), "currentShort", "plainRms");
    // Nothing is uploaded between reading the state and asking for the reply, so the revisions
    // must agree. Generation 1 is the default of the sine helper.
    ASSERT_EQ(shortPage.rfind(R"({"version":1,"generation":1,"revision":")" + std::to_string(state.revision) +
                                  R"(","selectionRevision":"1","sampleRate":48000.000000,"actualStep":4800,"rows":[)",
                              0),
              0u)
        << shortPage.substr(0, 200);
    ProgrammeQuery::EndpointPage page;
    ASSERT_TRUE(p.currentShort(page));
    ASSERT_EQ(page.rows.size(), 30u);
    // Fetches the last 30 hops from the ingester as an independent reference; with 500 kept it
    // starts at index 470.
    const Page<HopRow> newest = p.ingester->pageHops(state.hops.retained - 30, 30, state.revision);
    ASSERT_EQ(newest.rows.size(), 30u);
    for (std::size_t i = 0; i < 30; ++i) EXPECT_EQ(page.rows[i].ordinal, newest.rows[i].ordinal);
    std::size_t rows = 0;
    for (std::size_t at = shortPage.find("{\"ordinal\":"); at != std::string::npos;
         at = shortPage.find("{\"ordinal\":", at + 1))
        ++rows;
    EXPECT_EQ(rows, 30u);
    EXPECT_NE(shortPage.find(R"({"ordinal":")" + std::to_string(page.rows.front().ordinal) + "\""), std::string::npos);
    // The hop just before the oldest row must be absent, which pins the lower edge of the window.
    EXPECT_EQ(shortPage.find(R"({"ordinal":")" + std::to_string(page.rows.front().ordinal - 1) + "\""),
              std::string::npos);
    // Every newest hop of a steady tone carries its momentary value.
    EXPECT_NE(shortPage.find(R"("hasM":true)"), std::string::npos);
    EXPECT_EQ(shortPage.find(R"("hasM":false)"), std::string::npos);
}

TEST(ProgrammeLoudnessReply, CurrentShortRowsWithoutAMomentaryFlag) {
    // The first three hops of a measurement have no momentary run yet, though values are stored.
    ProgrammeRoom room;
    Client& master = room.publisher("src:a");
    Client& reader = room.connect();
    // Momentary loudness spans 400 ms, which is four hops of 4800 frames at 48 kHz, so three
    // blocks cannot fill it.
    feed(master, 3);
    ProgrammeQuery::EndpointPage page;
    ASSERT_TRUE(room.programme().currentShort(page));
    ASSERT_FALSE(page.rows.empty());
    EXPECT_FALSE(page.rows.front().hasM);
    const std::string shortPage = member(reader.send("M\n"), "currentShort", "plainRms");
    // A capture end of 4800 identifies the very first hop.
    EXPECT_NE(shortPage.find(R"("captureEnd":"4800","m":null,)"), std::string::npos) << shortPage;
    EXPECT_NE(shortPage.find(R"("hasM":false)"), std::string::npos);
}

TEST(ProgrammeLoudnessReply, CurrentShortReadsThroughTheHealInForce) {
    ProgrammeRoom room;
    Client& master = room.publisher("src:a");
    // Fewer than thirty hops, so the page holds all ten.
    feed(master, 10);
    RerovevMasterProgramme& p = room.programme();
    ProgrammeQuery::EndpointPage page;
    ASSERT_TRUE(p.currentShort(page));
    ASSERT_EQ(page.rows.size(), 10u);
    const std::uint64_t dropped = page.rows[4].ordinal;
    EXPECT_FALSE(page.rows[4].deleted);

    auto heal = std::make_unique<RerovevMasterProgramme::ActiveHeal>();
    // The range excludes its end, so just one hop is dropped. Zero is the success result.
    ASSERT_EQ(heal->selection.drop({dropped, dropped + 1}), 0u);
    // The programme now owns the heal, and the local pointer is empty; the checks below must go
    // through the programme.
    p.activeHeal = std::move(heal);
    ASSERT_TRUE(p.currentShort(page));
    ASSERT_EQ(page.rows.size(), 10u);
    EXPECT_EQ(page.selectionRevision, p.activeHeal->selection.revision());
    // A dropped hop stays in the page with its flag set. The row count therefore remains ten.
    for (const auto& row : page.rows) EXPECT_EQ(row.deleted, row.ordinal == dropped) << row.ordinal;
}

/// Calls clockStatistics until it gives a snapshot (the worker answers asynchronously).
bool awaitStatistics(RerovevMasterProgramme& p, owner::StatisticsSnapshot& s) {
    // The polled call both sends the request and picks up the answer, so the wait has to repeat
    // it.
    return test::waitUntil([&] { return p.clockStatistics(s); });
}

TEST(ProgrammeLoudnessReply, ClockStatisticsFollowTheWorker) {
    ProgrammeRoom room;
    Client& master = room.publisher("src:a");
    Client& reader = room.connect();
    feed(master, 40);
    RerovevMasterProgramme& p = room.programme();
    ASSERT_TRUE(p.historyOwner);
    // The first request has just gone out: nothing to show yet.
    EXPECT_EQ(member(reader.send("M\n"), "clockStatistics", "currentShort"), "null");
    EXPECT_TRUE(p.statisticsPending);

    owner::StatisticsSnapshot s{};
    ASSERT_TRUE(awaitStatistics(p, s));
    EXPECT_EQ(s.epoch, p.meter->epoch());
    // No upload follows the feed, so an answer for the current epoch must reach as far as the
    // meter has captured.
    EXPECT_EQ(s.sourceCaptureEnd, p.meter->capturePosition);
    const std::string stats = member(reader.send("M\n"), "clockStatistics", "currentShort");
    EXPECT_EQ(stats.rfind(R"({"version":2,"resetAuthorityEpoch":")" + room.state.resetAuthorityEpoch + "\"", 0), 0u)
        << stats;

    // A new meter epoch drops the cache at once.
    p.meter->reset();
    EXPECT_NE(p.meter->epoch(), s.epoch);
    owner::StatisticsSnapshot none{};
    EXPECT_FALSE(p.clockStatistics(none));

    // Withheld statistics are never shown.
    p.statisticsWithheld = true;
    EXPECT_EQ(member(reader.send("M\n"), "clockStatistics", "currentShort"), "null");
    p.statisticsWithheld = false;
}

TEST(ProgrammeLoudnessReply, TheReplyFormattedAfterTheLockIsTheStateCopiedUnderIt) {
    ProgrammeRoom room;
    Client& master = room.publisher("src:a");
    feed(master, 40);
    owner::StatisticsSnapshot s{};
    // Without this wait the copy could be taken before the worker has answered, and its statistics
    // would be null.
    ASSERT_TRUE(awaitStatistics(room.programme(), s));
    std::unique_ptr<ProgrammeServices::DeferredReply> copy;
    std::string whole;
    {
        // The lock covers only the copying. It is released before the text is built.
        std::lock_guard lock(room.state.authorityMutex);
        copy = room.services.programmeCopy(room.state, true, whole);
    }
    ASSERT_TRUE(copy);
    const std::string first = copy->format();
    // An opening brace means a real object; both null and the helper's missing marker begin with
    // another character.
    EXPECT_EQ(member(first, "clockStatistics", "currentShort").front(), '{') << first;
    EXPECT_EQ(member(first, "currentShort", "plainRms").front(), '{') << first;

    // The programme and the room move on; the copied reply does not.
    feed(master, 10, 40 * kBlock);
    {
        std::lock_guard lock(room.state.authorityMutex);
        // The epoch is part of the statistics text, so a copy that still referred to the room
        // would now format differently.
        room.state.resetAuthorityEpoch = "moved-on";
    }
    EXPECT_EQ(copy->format(), first);
}

TEST(ProgrammeLoudnessReply, ARefusedStatisticsRequestIsRetried) {
    ProgrammeRoom room;
    Client& master = room.publisher("src:a");
    feed(master, 20);
    RerovevMasterProgramme& p = room.programme();
    ASSERT_TRUE(p.historyOwner);
    owner::OwnedResult drained;
    // Empties the result queue first, so that no earlier answer can be taken for one to the
    // request below.
    while (p.historyOwner->pollResult(drained)) {}
    owner::SuspendReport report = p.historyOwner->suspend();
    ASSERT_LE(report.status, 1u);
    owner::StatisticsSnapshot s{};
    EXPECT_FALSE(p.clockStatistics(s));
    // A refused request must not count as pending, or later reads would wait for an answer that
    // never comes.
    EXPECT_FALSE(p.statisticsPending);
    // The serial is used up even by a refused request, so its value is the id that the accepted
    // one must exceed.
    const std::uint64_t refused = p.statisticsRequestSerial;
    EXPECT_GE(refused, 1u);
    ASSERT_TRUE(p.historyOwner->resume(&report));
    // Right after the resume the owner's worker may still hold its lock, and a submit then
    // answers "busy": each read tries again with the next id until one is queued.
    test::waitUntil([&] {
        // Even the call that gets its request queued returns false, since the answer arrives
        // later.
        EXPECT_FALSE(p.clockStatistics(s));
        return p.statisticsPending;
    });
    EXPECT_TRUE(p.statisticsPending);
    EXPECT_GT(p.statisticsRequestId, refused);
    // The pending id is the last serial handed out, however many busy attempts came before it.
    EXPECT_EQ(p.statisticsRequestId, p.statisticsRequestSerial);
    EXPECT_TRUE(awaitStatistics(p, s));
}

} // namespace
} // namespace kirvo::programme_testing
