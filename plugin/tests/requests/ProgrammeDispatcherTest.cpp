/*
 * Checks how ProgrammeRequests routes a request by kind, validates its fields and shapes the
 * immediate reply. Archive tests play audio and then call prepare, which stops generation 1 into
 * the archive where it can be queried. Live tests take their pins from the running programme, and
 * a request that passes the checks stays pending until ticks deliver its answer. Most cases change
 * one field of a valid request, so the resulting status can be traced to that field.
 */
#include "RequestsFixture.h"

#include <gtest/gtest.h>

namespace kirvo::plugin {
namespace {

using test::RequestsFixture;

// Adds fields without replacing existing ones; to change a field that base already has, use
// replaced.
JsonValue::Object with(JsonValue::Object base, JsonValue::Object more) {
    for (auto& m : more) base.push_back(std::move(m));
    return base;
}

// Changes a field in place and leaves the list as it was if the key is absent. The key should
// occur once, because value is moved into the first match.
JsonValue::Object replaced(JsonValue::Object base, std::string_view key, JsonValue value) {
    for (auto& m : base)
        if (m.key == key) m.value = std::move(value);
    return base;
}

TEST(ProgrammeDispatcher, TicketsCarryTheirFamilyTopByteAndReadIdsStartAt0x73) {
    // Each family's counter starts at its top byte and hands out the value after the increment,
    // so no ticket is the bare top byte (ctest runs this case first in its own process).
    const std::uint64_t summary = nextLiveSummaryTicket();
    // Shifting right by 56 bits leaves the top byte; the mask on the next line keeps the 56 bits
    // of the counter below it.
    EXPECT_EQ(summary >> 56, 0x70u);
    EXPECT_NE(summary & 0x00FFFFFFFFFFFFFFULL, 0u);
    EXPECT_EQ(nextLiveSummaryTicket(), summary + 1);
    EXPECT_EQ(nextHealTicket() >> 56, 0x71u);
    EXPECT_EQ(nextLiveSnapshotTicket() >> 56, 0x72u);
    MeterProcessorState processor;
    auto p = processor.lockProgramme();
    EXPECT_EQ(p->nextReadCommandId(), 0x7300000000000000ULL); // the value before the increment
    EXPECT_EQ(p->nextReadCommandId(), 0x7300000000000001ULL);
}

TEST(ProgrammeDispatcher, EveryEditorOfAProcessorHasItsOwnTicket) {
    RequestsFixture f;
    const std::uint64_t first = f.requests->editorTicket();
    EXPECT_EQ(first, 1u);
    // Opening again builds a new requests object on the same processor, which gets ticket 2 rather
    // than taking over 1.
    f.open();
    EXPECT_EQ(f.requests->editorTicket(), first + 1);
}

TEST(ProgrammeDispatcher, AnUnknownKindEchoesItsArchivePinsWithBadArgument) {
    RequestsFixture f;
    // The number 7 comes back as the string "7": pins are echoed as decimal text whichever form
    // they arrived in.
    ASSERT_EQ(f.ask("rewind", {{"sourceId", "plugin:x"}, {"generation", "3"}, {"revision", 7}}), 1u);
    EXPECT_EQ(f.last().toJson(), R"({"kind":"rewind","requestId":"1","sourceId":"plugin:x","generation":"3",)"
                                 R"("revision":"7","status":"bad-argument"})");
    // Without valid pins only the envelope comes back; the request id is copied as it came.
    f.requests->handleProgrammeRequest(*JsonValue::parse(R"({"kind":7,"requestId":12})"));
    // The numeric kind is turned into text, while the numeric request id keeps its type.
    EXPECT_EQ(f.last().toJson(), R"({"kind":"7","requestId":12,"status":"bad-argument"})");
}

TEST(ProgrammeDispatcher, IndexPagesTheArchiveOfThisSource) {
    RequestsFixture f;
    ASSERT_TRUE(f.start());
    f.play(1.0);
    ASSERT_TRUE(f.processor.prepare(44100.0, test::kStereo)); // generation 1 stops into the archive
    // A limit must lie between 1 and 64, given as a number or as decimal text, and leading zeros
    // pass, as in "000". An offset past the end is not an error here and gives an empty page,
    // whereas a negative one is refused.
    struct Case {
        JsonValue::Object request;
        std::string status;
        std::size_t segments;
    } cases[] = {
        {{}, "ok", 1},
        {{{"limit", 0}}, "bad-argument", 0},
        {{{"limit", 65}}, "bad-argument", 0},
        {{{"limit", "64"}, {"offset", "000"}}, "ok", 1},
        {{{"offset", 1}}, "ok", 0},
        {{{"offset", 99}}, "ok", 0},
        {{{"offset", -1}}, "bad-argument", 0},
    };
    for (auto& c : cases) {
        ASSERT_EQ(f.ask("index", c.request), 1u);
        EXPECT_EQ(f.lastStatus(), c.status) << JsonValue(c.request).toJson();
        if (c.status != "ok") continue;
        // The total counts all archived segments and not those on the page, so it stays 1 even
        // when the offset skips past the only one.
        EXPECT_EQ(f.last().find("total")->toJson(), "1");
        EXPECT_EQ(f.last().find("segments")->array()->size(), c.segments);
    }
    ASSERT_EQ(f.ask("index"), 1u);
    const JsonValue& segment = f.last().find("segments")->array()->front();
    EXPECT_EQ(f.word(segment, "generation"), "1");
    EXPECT_EQ(f.word(segment, "captureFirst"), "0");
    // One second of audio covers samples 0 to 48000 and holds ten hops, which makes a hop 4800
    // samples.
    EXPECT_EQ(f.word(segment, "captureLast"), "48000");
    EXPECT_EQ(f.word(segment, "captureWholeSeconds"), "1");
    EXPECT_EQ(segment.find("retainedHops")->toJson(), "10");
    // The prepare call that archived generation 1 also began generation 2, which is now the live
    // one.
    EXPECT_EQ(f.word(f.last(), "liveGeneration"), "2");
}

TEST(ProgrammeDispatcher, ArchiveKindsAnswerFromTheStoppedGeneration) {
    RequestsFixture f;
    ASSERT_TRUE(f.start());
    f.play(2.0);
    ASSERT_TRUE(f.processor.prepare(44100.0, test::kStereo));
    const std::string source = f.identity().sourceId;
    // The revision is read straight from the archived ingester so that the pins match it exactly.
    // The inner block gives up the programme lock before the requests below are handled.
    std::string revision;
    {
        auto p = f.processor.lockProgramme();
        revision = programmeWireDecimal(p->findArchivedGeneration(1)->ingester->revision());
    }
    const JsonValue::Object segment{{"sourceId", source}, {"generation", "1"}, {"revision", revision}};
    // Two seconds give 20 hops and 2 overview rows, so hops at offset 5 with limit 10 fill a page
    // of 10. Generation "9" is well formed but missing, hence "not-found", while "0" is no valid
    // generation and is a bad argument. overview also needs a selectionRevision, and leaving it
    // out is refused.
    struct Case {
        std::string kind;
        JsonValue::Object request;
        std::string status;
        std::size_t rows; // where the reply pages rows
    } cases[] = {
        {"selection", segment, "ok", 0},
        {"selection", replaced(segment, "generation", "9"), "not-found", 0},
        {"selection", replaced(segment, "generation", "0"), "bad-argument", 0},
        {"selection", replaced(segment, "sourceId", ""), "bad-argument", 0},
        {"transport", segment, "ok", 1},
        {"transport", with(segment, {{"limit", 257}}), "bad-argument", 0},
        {"hops", with(segment, {{"offset", 5}, {"limit", 10}}), "ok", 10},
        {"hops", with(segment, {{"limit", 3}}), "ok", 3},
        {"hops", with(segment, {{"offset", 99}}), "page-status", 0},
        {"overview", with(segment, {{"selectionRevision", "1"}}), "ok", 2},
        {"overview", segment, "bad-argument", 0},
        {"summary", with(segment, {{"selectionRevision", "1"}}), "ok", 0},
        {"summary", with(segment, {{"selectionRevision", "2"}}), "query-status", 0},
    };
    for (auto& c : cases) {
        ASSERT_EQ(f.ask(c.kind, c.request), 1u);
        const std::string label = c.kind + " " + JsonValue(c.request).toJson();
        EXPECT_EQ(f.lastStatus(), c.status) << label;
        if (c.status == "bad-argument") continue;
        // Any reply past the field checks names the generation asked for, including "not-found"
        // for generation 9.
        EXPECT_EQ(f.word(f.last(), "generation"), f.word(JsonValue(c.request), "generation")) << label;
        if (const JsonValue* rows = f.last().find("rows"); rows && c.status == "ok") {
            EXPECT_EQ(rows->array()->size(), c.rows) << label;
        }
    }
}

TEST(ProgrammeDispatcher, SessionSummaryNamesItsArchiveEpoch) {
    RequestsFixture f;
    ASSERT_TRUE(f.start());
    f.play(1.0);
    ASSERT_TRUE(f.processor.prepare(44100.0, test::kStereo));
    const ProgrammeArchiveIdentity id = f.identity();
    ASSERT_EQ(f.ask("session-summary", {{"sourceId", id.sourceId}, {"archiveEpoch", id.archiveEpoch}}), 1u);
    EXPECT_EQ(f.lastStatus(), "ok");
    const JsonValue& summary = *f.last().find("summary");
    EXPECT_EQ(f.word(summary, "measuredHops"), "10");
    EXPECT_EQ(summary.find("distribution")->find("m")->array()->size(), 160u);
    // This needs an epoch above 1: from 1 the subtraction would give 0, which the last case shows
    // is a bad argument and not a stale one.
    ASSERT_EQ(f.ask("session-summary", {{"sourceId", id.sourceId}, {"archiveEpoch", id.archiveEpoch - 1}}), 1u);
    EXPECT_EQ(f.lastStatus(), "stale");
    ASSERT_EQ(f.ask("session-summary", {{"sourceId", id.sourceId}, {"archiveEpoch", 0}}), 1u);
    EXPECT_EQ(f.lastStatus(), "bad-argument");
}

// The live kinds, each refused for a bad field, a stale identity, a second request while one is
// pending, and a programme that no longer runs (its generation reads 0, so the pins are stale).
TEST(ProgrammeDispatcher, LiveKindsRefuseBadFieldsStaleIdentityBusyAndStoppedProgrammes) {
    const JsonValue::Object window{
        {"firstFrame", "0"}, {"endFrame", "250"}, {"base", 25}, {"pulldown", false}, {"drop", false}};
    // Builds the smallest valid request for a kind: the summary needs the identity pins alone, the
    // others add floor and selection, and heal-live adds the window as well.
    const auto live = [&](RequestsFixture& f, const std::string& kind) {
        JsonValue::Object r = f.pins(f.identity());
        if (kind == "session-summary-live") return r;
        r.push_back({"ingesterFloor", "1"});
        r.push_back({"selectionExact", "1"});
        return kind == "heal-live" ? with(r, window) : r;
    };
    for (const std::string kind : {"session-summary-live", "heal-live", "clear-heal-live", "live-snapshot"}) {
        SCOPED_TRACE(kind);
        // Matches both heal-live and clear-heal-live, the two kinds whose refusals must also say
        // that nothing was committed.
        const bool mutation = kind.find("heal") != std::string::npos;
        RequestsFixture f;
        ASSERT_TRUE(f.start());
        f.play(0.5);
        const JsonValue::Object good = live(f, kind);
        const ProgrammeArchiveIdentity id = f.identity();

        // Live pins are read more strictly than index paging: a leading zero is refused here,
        // though "000" passes as an index offset. The summary kind is tried with a non-number
        // instead.
        const std::string leadingZero = "0" + programmeWireDecimal(id.archiveEpoch);
        ASSERT_EQ(f.ask(kind, replaced(good, "archiveEpoch", kind == "session-summary-live" ? "x1" : leadingZero)), 1u);
        EXPECT_EQ(f.lastStatus(), "bad-argument");
        if (mutation) {
            EXPECT_EQ(f.last().find("committed")->toJson(), "false");
        }

        // A well-formed generation that is one too high passes the field checks and fails the
        // identity check, so it is stale and not a bad argument. Neither refusal takes the pending
        // slot, as the accepted request below shows.
        ASSERT_EQ(f.ask(kind, replaced(good, "liveGeneration", programmeWireDecimal(id.liveGeneration + 1))), 1u);
        EXPECT_EQ(f.lastStatus(), "stale");

        ASSERT_EQ(f.ask(kind, good), 0u); // pending
        // No tick comes between the two requests, so the first still holds its slot even if the
        // worker has already finished.
        ASSERT_EQ(f.ask(kind, good), 1u);
        EXPECT_EQ(f.lastStatus(), "busy");
        if (mutation) {
            EXPECT_EQ(f.last().find("committed")->toJson(), "false");
        }
        ASSERT_TRUE(f.tickUntilReply()); // the first one's answer frees the slot

        f.processor.release(); // parked: no programme of this source runs
        ASSERT_EQ(f.ask(kind, good), 1u);
        EXPECT_EQ(f.lastStatus(), "stale");
    }
}

TEST(ProgrammeDispatcher, HealWindowFieldsAreReadStrictly) {
    RequestsFixture f;
    ASSERT_TRUE(f.start());
    JsonValue::Object good = with(f.pins(f.identity()), {{"ingesterFloor", "1"},
                                                         {"selectionExact", "1"},
                                                         {"firstFrame", "0"},
                                                         {"endFrame", "250"},
                                                         {"base", 25},
                                                         {"pulldown", false},
                                                         {"drop", false}});
    // Types are strict both ways: base must be a number and frames must be text, so "25" and 250
    // both fail. endFrame "0" equals firstFrame and leaves an empty window, and "01" has a leading
    // zero.
    const std::pair<const char*, JsonValue> bad[] = {
        {"base", "25"},    {"base", 25.5},    {"base", 23},           {"pulldown", 0},      {"drop", nullptr},
        {"endFrame", 250}, {"endFrame", "0"}, {"nativeClock", "yes"}, {"firstFrame", "01"}, {"selectionExact", "0"},
    };
    for (const auto& [key, value] : bad) {
        JsonValue::Object r = good;
        bool found = false;
        for (auto& m : r)
            if (m.key == key) found = true, m.value = value;
        // nativeClock is optional and absent from the valid request, so its bad value is appended;
        // the other keys are overwritten in place.
        if (!found) r.push_back({key, value});
        ASSERT_EQ(f.ask("heal-live", r), 1u) << key;
        EXPECT_EQ(f.lastStatus(), "bad-argument") << key << " " << value.toJson();
        EXPECT_EQ(f.word(f.last(), "scope"), "live-generation");
    }
    // The unchanged request is accepted, which shows that the refusals came from the altered
    // fields and that none of them left the slot occupied.
    EXPECT_EQ(f.ask("heal-live", good), 0u);
}

TEST(ProgrammeDispatcher, AnAllocationFailureInAKindAnswersError) {
    static constexpr ProgrammeImmediateHandler kThrows[] = {
        {"explode", [](const JsonValue&, MeterProcessorState&) -> JsonValue { throw std::bad_alloc(); }}};
    RequestsFixture f;
    // The requests object is built by hand in order to swap in the throwing kind. send must still
    // append to f.replies, because the test reads its reply from there.
    ProgrammeRequests::Options options;
    options.send = [&](const JsonValue& reply) { f.replies.push_back(reply); };
    options.immediateKinds = kThrows;
    f.requests = std::make_unique<ProgrammeRequests>(f.processor, std::move(options));
    ASSERT_EQ(f.ask("explode"), 1u);
    // The exception does not leave the dispatcher: it becomes a plain reply with kind, request id
    // and "error", so the caller still gets its one answer.
    EXPECT_EQ(f.last().toJson(), R"({"kind":"explode","requestId":"1","status":"error"})");
}

} // namespace
} // namespace kirvo::plugin
