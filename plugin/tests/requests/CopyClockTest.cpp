/*
 * Exercises the replies that copy clock history out of a processor, for a held live snapshot and
 * for an archived generation. The fixture meters a second and keeps a ready request for the
 * snapshot; park() then archives the programme and prepares the second request. Tests change
 * single members of these requests and check status, echoed fields and cell geometry. Later ones
 * restore an archive with a hand-made clock history, and make the largest allocation of each reply
 * builder fail.
 */
#include "../../core/tests/clock/ClockTestSupport.h"
#include "RequestsFixture.h"
#include "codec/ProgrammeSessionCodec.h"
#include "logic/replies/CopyClock.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

namespace kirvo::plugin {
namespace {

using test::RequestsFixture;
using test::withMembers;

// Reads a count that the reply carries as text. When no text is found the result is the largest
// 64-bit value, which does not pass for a small count.
std::uint64_t number(const JsonValue& reply, std::string_view key) {
    const std::string* text = reply.findString(key);
    return text ? std::stoull(*text) : ~0ull;
}

// Returns a reference into the reply, which must outlive it. The reply must have cells, so callers
// check for the status ok first.
const JsonValue& cell(const JsonValue& reply, std::size_t i) {
    return (*reply.find("cells")->array())[i];
}

// The cell counts are JSON numbers, not strings, so they are read back from their JSON text; null
// counts as 0.
std::uint64_t count(const JsonValue& cell, std::string_view key) {
    return static_cast<std::uint64_t>(cell.find(key)->toJson() == "null" ? 0 : std::stoull(cell.find(key)->toJson()));
}

/// A processor that metered one second, holds a live snapshot of it, and (after `park`) keeps
/// that programme as archived generation 1.
struct CopyClock : ::testing::Test {
    // Assertions here stop the setup at the first failed step, and the test body is then not run.
    // The order matters: the audio must be ingested before a snapshot of it can be asked for.
    void SetUp() override {
        ASSERT_TRUE(f.start());
        f.play(1.0);
        ASSERT_TRUE(f.ingested(10));
        JsonValue::Object pins = f.pins(f.identity());
        pins.push_back({"ingesterFloor", "0"});
        pins.push_back({"selectionExact", "0"});
        // Opening a snapshot gives no reply at once (0); it arrives on a later tick. The clock
        // requests differ in this: answer() expects one reply from the call itself.
        ASSERT_EQ(f.ask("live-snapshot", pins), 0u);
        ASSERT_TRUE(f.tickUntilReply());
        ASSERT_EQ(f.lastStatus(), "ok");
        const JsonValue snapshot = f.last();
        // Taken over from the reply unchanged, so the request names exactly the snapshot that was
        // opened. These six must stay first and in this order, because the allocation test takes
        // them by index.
        for (const char* key :
             {"sourceId", "archiveEpoch", "liveGeneration", "snapshotId", "revision", "selectionRevision"})
            snapshotClock.push_back({key, *snapshot.find(key)});
        for (auto [key, value] : {std::pair{"clockEpoch", "1"}, {"afterCounter", "0"}, {"revolution", "60"}})
            snapshotClock.push_back({key, value});
        // Has to remain the last member: a test removes the curve with pop_back.
        snapshotClock.push_back({"curve", "m"});
    }

    // Preparing at another sample rate ends the running programme, which is then found as archived
    // generation 1. The live snapshot goes with it, so snapshotClock is answered with "stale" from
    // here on.
    void park() {
        ASSERT_TRUE(f.processor.prepare(44100.0, test::kStereo));
        auto p = f.processor.lockProgramme();
        const owner::StoppedProgrammeSegment* segment = p->findArchivedGeneration(1);
        ASSERT_NE(segment, nullptr);
        // The revisions are read from the segment under the lock, so the request matches the
        // archive. Tests address these members by index, so a new one belongs at the end.
        archivedClock = {{"sourceId", p->sourceId()},
                         {"archiveEpoch", programmeWireDecimal(p->archiveEpoch())},
                         {"generation", "1"},
                         {"revision", programmeWireDecimal(segment->ingester->revision())},
                         {"selectionRevision", programmeWireDecimal(segment->query->selection().revision())},
                         {"clockEpoch", "1"},
                         {"cutActive", false},
                         {"afterCounter", "0"},
                         {"revolution", "60"},
                         {"curve", "s"}};
    }

    // Expects exactly one reply within the call. If none came, the failure is recorded and a
    // default value is returned instead of reading an empty list.
    JsonValue answer(std::string_view kind, JsonValue::Object request) {
        EXPECT_EQ(f.ask(kind, std::move(request)), 1u);
        return f.replies.empty() ? JsonValue() : f.last();
    }

    RequestsFixture f;
    JsonValue::Object snapshotClock;
    JsonValue::Object archivedClock;
};

TEST_F(CopyClock, SnapshotClockFieldRules) {
    // The rows run from malformed fields over an unknown snapshot to a wrong clock epoch, and end
    // with the unchanged request. Numbers must be canonical text: "060", "60.0" and the JSON
    // number 60 are all refused.
    struct Case {
        JsonValue::Object request;
        const char* status;
    } cases[] = {
        {withMembers(snapshotClock, {{"revolution", "120"}}), "bad-argument"},
        {withMembers(snapshotClock, {{"revolution", "60.0"}}), "bad-argument"},
        {withMembers(snapshotClock, {{"revolution", "060"}}), "bad-argument"},
        {withMembers(snapshotClock, {{"revolution", 60}}), "bad-argument"},
        {withMembers(snapshotClock, {{"curve", "S"}}), "bad-argument"},
        {withMembers(snapshotClock, {{"curve", "short"}}), "bad-argument"},
        {withMembers(snapshotClock, {{"snapshotId", "0"}}), "bad-argument"},
        {withMembers(snapshotClock, {{"snapshotId", "9"}}), "stale"},
        {withMembers(snapshotClock, {{"clockEpoch", "2"}}), "stale-clock-epoch"},
        {snapshotClock, "ok"},
    };
    for (auto& c : cases) {
        const JsonValue reply = answer("snapshot-clock", c.request);
        EXPECT_EQ(f.word(reply), c.status) << reply.toJson();
        // The status closes the reply whatever the outcome, after the echoed fields.
        EXPECT_EQ(reply.object()->back().key, "status");
        EXPECT_EQ(f.word(reply, "scope"), "transport-candidates");
        // Epoch information appears once the snapshot has been found, so it is there for
        // "stale-clock-epoch" and "ok" but not for the two earlier refusals.
        const bool epochs = std::string(c.status) != "bad-argument" && std::string(c.status) != "stale";
        EXPECT_EQ(reply.find("clockEpochKnown") != nullptr, epochs) << reply.toJson();
        EXPECT_EQ(reply.find("cells") != nullptr, std::string(c.status) == "ok");
    }
    // An empty source id stops the reading: every number echoes "0"; an absent curve echoes null.
    JsonValue::Object unnamed = withMembers(snapshotClock, {{"sourceId", ""}});
    // Removes the curve, the last member that SetUp added.
    unnamed.pop_back();
    const JsonValue reply = answer("snapshot-clock", unnamed);
    EXPECT_EQ(f.word(reply), "bad-argument");
    EXPECT_EQ(f.word(reply, "snapshotId"), "0");
    EXPECT_EQ(f.word(reply, "revolution"), "0");
    EXPECT_EQ(reply.find("curve")->toJson(), "null");
    // A number as source id is taken as its text: no such snapshot.
    EXPECT_EQ(f.word(answer("snapshot-clock", withMembers(snapshotClock, {{"sourceId", 7}}))), "stale");
}

TEST_F(CopyClock, SnapshotClockGeometryFollowsTheCut) {
    const JsonValue whole = answer("snapshot-clock", snapshotClock);
    ASSERT_EQ(f.word(whole), "ok") << whole.toJson();
    const std::uint64_t newest = number(whole, "displayCounter");
    // Needed by the cut below: with fewer than 7 rows, newest - 7 would wrap around to a huge
    // counter.
    ASSERT_GE(newest, 7u);
    // The request's afterCounter is 0, so nothing is cut off and the total equals the newest
    // counter.
    EXPECT_EQ(number(whole, "total"), newest);
    EXPECT_EQ(whole.find("cells")->array()->size(), 600u);

    // Cutting at newest - 7 leaves 7 rows. With 5 rows to a cell, 7 / 5 = 1 is the write index and
    // 7 % 5 = 2 the partial count, so cell 0 expects 5 rows and cell 1 expects 2.
    const JsonValue seven =
        answer("snapshot-clock",
               withMembers(snapshotClock, {{"revolution", "300"}, {"afterCounter", programmeWireDecimal(newest - 7)}}));
    ASSERT_EQ(f.word(seven), "ok") << seven.toJson();
    EXPECT_EQ(seven.find("group")->toJson(), "5");
    EXPECT_EQ(seven.find("writeIndex")->toJson(), "1");
    EXPECT_EQ(seven.find("partial")->toJson(), "2");
    EXPECT_EQ(count(cell(seven, 0), "expected"), 5u);
    EXPECT_EQ(count(cell(seven, 1), "expected"), 2u);
    EXPECT_EQ(count(cell(seven, 0), "observed"), 5u);
    // The ring keeps its 600 cells however few rows there are; those not reached yet expect
    // nothing.
    for (std::size_t i = 2; i < 600; ++i) ASSERT_EQ(count(cell(seven, i), "expected"), 0u) << i;

    // A cut at the newest row is valid and leaves an empty ring. One counter further lies in the
    // future and is refused.
    const JsonValue none =
        answer("snapshot-clock", withMembers(snapshotClock, {{"afterCounter", programmeWireDecimal(newest)}}));
    ASSERT_EQ(f.word(none), "ok");
    EXPECT_EQ(f.word(none, "total"), "0");
    EXPECT_EQ(cell(none, 0).toJson(), R"({"value":null,"observed":0,"expected":0})");
    EXPECT_EQ(f.word(answer("snapshot-clock",
                            withMembers(snapshotClock, {{"afterCounter", programmeWireDecimal(newest + 1)}}))),
              "future-cut");

    park(); // the held copy goes with its programme
    EXPECT_EQ(f.word(answer("snapshot-clock", snapshotClock)), "stale");
}

TEST_F(CopyClock, ArchivedClockFieldRulesAndIdentity) {
    park();
    const std::uint64_t epoch = number(JsonValue(archivedClock), "archiveEpoch");
    // Keeps epoch - 1 above zero, so that the case below tests an old epoch and not a zero field.
    ASSERT_GT(epoch, 1u);
    // Stricter than the snapshot clock in one point: a number as source id is a bad argument here,
    // where the other takes it as text. A non-zero afterCounter is refused while cutActive is
    // false, and cutActive must be a boolean, not the text "true".
    struct Case {
        JsonValue::Object request;
        const char* status;
    } cases[] = {
        {withMembers(archivedClock, {{"afterCounter", "5"}}), "bad-argument"},
        {withMembers(archivedClock, {{"cutActive", "true"}}), "bad-argument"},
        {withMembers(archivedClock, {{"sourceId", 7}}), "bad-argument"},
        {withMembers(archivedClock, {{"curve", "M"}}), "bad-argument"},
        {withMembers(archivedClock, {{"generation", "0"}}), "bad-argument"},
        {withMembers(archivedClock, {{"archiveEpoch", programmeWireDecimal(epoch - 1)}}), "stale"},
        {withMembers(archivedClock, {{"generation", "9"}}), "not-found"},
        {withMembers(archivedClock, {{"sourceId", "plugin:other"}}), "not-found"},
        {withMembers(archivedClock, {{"selectionRevision", "99"}}), "stale"},
        {withMembers(archivedClock, {{"clockEpoch", "2"}}), "stale-clock-epoch"},
        {archivedClock, "ok"},
    };
    for (auto& c : cases) {
        const JsonValue reply = answer("archived-clock", c.request);
        EXPECT_EQ(f.word(reply), c.status) << JsonValue(c.request).toJson() << reply.toJson();
        EXPECT_EQ(reply.object()->back().key, "status");
        // The scope comes second, right after the kind, in refusals as well as in full replies.
        EXPECT_EQ((*reply.object())[1].key, "scope");
        EXPECT_EQ(reply.find("cells") != nullptr, std::string(c.status) == "ok");
    }
    // Without a cut "afterCounter" must be "0"; a "cutActive" absent is echoed null.
    JsonValue::Object uncut = archivedClock;
    // Index 6 is cutActive in the order that park() writes.
    uncut.erase(uncut.begin() + 6);
    EXPECT_EQ(answer("archived-clock", uncut).find("cutActive")->toJson(), "null");

    // Without an edit the rows come straight from the source: the edit revision is 0 and the total
    // is the source's own counter.
    const JsonValue source = answer("archived-clock", archivedClock);
    EXPECT_EQ(f.word(source, "projection"), "source-candidates");
    EXPECT_EQ(f.word(source, "editSelectionRevision"), "0");
    const std::uint64_t newest = number(source, "sourceDisplayCounter");
    EXPECT_EQ(number(source, "total"), newest);
    // With cutActive true a non-zero afterCounter is allowed. The limits are those of the snapshot
    // clock: the newest counter gives no rows, one more is "future-cut".
    const JsonValue none =
        answer("archived-clock",
               withMembers(archivedClock, {{"cutActive", true}, {"afterCounter", programmeWireDecimal(newest)}}));
    EXPECT_EQ(f.word(none), "ok");
    EXPECT_EQ(f.word(none, "total"), "0");
    EXPECT_EQ(f.word(answer("archived-clock",
                            withMembers(archivedClock,
                                        {{"cutActive", true}, {"afterCounter", programmeWireDecimal(newest + 1)}}))),
              "future-cut");
}

/// A clock history of 150 rows of epoch 1: rows 1..120 on the host timeline, an edit of them at
/// selection revision 3, then 30 rows measured after it.
std::unique_ptr<owner::ClockHistory> editedHistory() {
    using namespace owner::testing;
    // Start of the host range. Row n is placed in the middle of cell n - 1, so row 1 falls into
    // the first cell after it.
    constexpr double kOrigin = 50.0;
    auto history = makeHistory(512);
    history->setNextHopFlags(true, true);
    for (std::uint64_t n = 1; n <= 120; ++n) {
        // Coordinates are set as pending before the hop they belong to is handed in, so this call
        // must stay ahead of the sink.
        history->setPendingCoordinates({true, 0, 4800, true, true, midCell(kOrigin, static_cast<std::int64_t>(n - 1))});
        owner::ClockHop hop = makeHop(1, n);
        hop.mFullSupport = hop.sFullSupport = true;
        owner::ClockHistory::sink(history.get(), hop);
    }
    // Drained before the edit is prepared, so that the edit finds all 120 rows in the history.
    drainAll(*history);
    owner::ClockHistory::PreparedEdit edit;
    // The range starts at the origin of the rows and reaches past the last of them. Any result but
    // 1 is a failure and gives null, which the calling test asserts against.
    if (history->prepareHistoryEdit(kOrigin, kOrigin + 600.0, edit, false, false, true) != 1) return nullptr;
    // The 3 is the selection revision that the reply later shows as editSelectionRevision.
    history->commitHistoryEdit_(edit, 3);
    history->setNextHopFlags(false, true);
    // Continues the numbering of the same epoch, giving 30 rows that the edit did not see.
    feed(*history, 1, 121, 150);
    drainAll(*history);
    return history;
}

/// A processor whose archive holds generation 1 of a recorded programme with `history`.
void restoreWith(MeterProcessorState& from, MeterProcessorState& into, std::unique_ptr<owner::ClockHistory> history) {
    // Encoding and decoding yields a segment of its own, so the archive of the first processor
    // stays in place and can serve for a second restore.
    std::unique_ptr<owner::StoppedProgrammeSegment> copy;
    {
        // The lock ends with this block, because the same programme is locked again below for its
        // source id.
        auto p = from.lockProgramme();
        std::vector<std::uint8_t> image;
        ASSERT_EQ(ProgrammeSessionCodec::encode(*p->findArchivedGeneration(1), image),
                  ProgrammeSessionCodec::kEncodeOk);
        ASSERT_EQ(ProgrammeSessionCodec::decode(image.data(), image.size(), copy), ProgrammeSessionCodec::kDecodeOk);
    }
    // Replaces whatever clock the decoded copy has. A null pointer makes a generation without a
    // clock.
    copy->clockHistory = std::move(history);
    ProgrammeLifecycle::RestoredHistory restored;
    restored.sourceId = from.lockProgramme()->sourceId();
    // Generation 1 is taken by the restored segment, so numbering goes on at 2.
    restored.nextGeneration = 2;
    restored.segments.push_back(std::move(*copy));
    into.restoreHistory(std::move(restored));
}

TEST_F(CopyClock, ArchivedClockOfAnEditedGenerationAndOfOneWithoutClock) {
    // Has to come first: restoreWith copies archived generation 1, and the requests below start
    // from archivedClock.
    park();
    auto edited = editedHistory();
    ASSERT_NE(edited, nullptr);
    MeterProcessorState restored("plugin:restored");
    restoreWith(f.processor, restored, std::move(edited));
    // Calls the reply builder directly, since the fixture talks to its own processor only. The
    // restored processor has its own archive epoch, which replaces the one in the request; the
    // lock is moved into the builder together with the programme it guards.
    const auto ask = [&](MeterProcessorState& m, JsonValue::Object request) {
        auto p = m.lockProgramme();
        request = withMembers(std::move(request), {{"archiveEpoch", programmeWireDecimal(p->archiveEpoch())}});
        return programmeArchivedClockReply(JsonValue(std::move(request)), std::move(p.lock), p.programme);
    };
    const JsonValue stream = ask(restored, archivedClock);
    ASSERT_EQ(f.word(stream), "ok") << stream.toJson();
    EXPECT_EQ(f.word(stream, "projection"), "edited-clock-stream");
    EXPECT_EQ(f.word(stream, "editSelectionRevision"), "3");
    // The total joins the edited rows with those measured since: 120 base rows plus the 30 by
    // which the source counter has passed the edit make 150.
    EXPECT_EQ(number(stream, "total"), number(stream, "baseHistoryRows") + number(stream, "sourceDisplayCounter") -
                                           number(stream, "editDisplayCounter"));
    EXPECT_EQ(f.word(stream, "baseHistoryRows"), "120");
    EXPECT_EQ(f.word(stream, "total"), "150");
    // The cut keeps the request's afterCounter of 0. An active cut that far back, before the edit,
    // cannot be applied to the edited stream.
    const JsonValue below = ask(restored, withMembers(archivedClock, {{"cutActive", true}}));
    EXPECT_EQ(f.word(below), "stale-clock-cut");
    // Rows 131 to 150 remain after counter 130, which makes 20.
    const JsonValue after = ask(restored, withMembers(archivedClock, {{"cutActive", true}, {"afterCounter", "130"}}));
    EXPECT_EQ(f.word(after, "total"), "20");

    MeterProcessorState bare("plugin:bare");
    restoreWith(f.processor, bare, nullptr);
    const JsonValue none = ask(bare, archivedClock);
    EXPECT_EQ(f.word(none), "clock-unavailable");
    // With no clock there is no epoch to report, so the member is left out and not set to null.
    EXPECT_EQ(none.find("clockEpochKnown"), nullptr);
}

TEST(ArchivedClock, ResultCodesWithoutAWordOfTheirOwnAreUnattested) {
    // Codes 1, 2, 4, 9 and -1 share the fallback word, so a code without its own word does not
    // read as "ok".
    const std::pair<std::int32_t, const char*> cases[] = {
        {0, "ok"},
        {1, "unattested-clock"},
        {2, "unattested-clock"},
        {3, "stale-clock-epoch"},
        {4, "unattested-clock"},
        {5, "busy"},
        {6, "stale-clock-cut"},
        {7, "future-cut"},
        {8, "counter-overflow"},
        {9, "unattested-clock"},
        {-1, "unattested-clock"},
    };
    for (auto [code, word] : cases) EXPECT_EQ(archivedClockCodeWord(code), word) << code;
}

TEST_F(CopyClock, EveryCopyBuilderAnswersNothingOrAllocationFailedWhenMemoryRunsOut) {
    const JsonValue::Object snapshot = snapshotClock;
    park();
    JsonValue::Object endpoints;
    // The first six members identify the snapshot; the clock fields after them are replaced by a
    // page range.
    for (std::size_t i = 0; i < 6; ++i) endpoints.push_back(snapshot[i]);
    endpoints.push_back({"offset", "0"});
    endpoints.push_back({"limit", "8"});
    JsonValue::Object archived = archivedClock;
    // Leaves out index 1, the archive epoch, and index 5 onwards, the clock fields.
    JsonValue::Object archivedPage = {archived[0], archived[2],     archived[3],
                                      archived[4], {"offset", "0"}, {"limit", "8"}};
    // Ends before cutActive, so it carries the identity and the clock epoch but no cut or curve.
    JsonValue::Object reading = {archived[0], archived[1], archived[2], archived[3], archived[4], archived[5]};
    const std::pair<std::string_view, JsonValue::Object> requests[] = {
        {"snapshot-clock", snapshot},
        {"archived-clock", archived},
        {"snapshot-endpoints", endpoints},
        {"archived-endpoints", archivedPage},
        {"archived-history-statistics", reading},
        {"archived-plain-rms", reading},
    };
    for (const auto& handler : programmeImmediateHandlers()) {
        // The loop runs over the handler table, so a newly added handler without a sample request
        // above fails here by name.
        const auto found = std::find_if(std::begin(requests), std::end(requests),
                                        [&](const auto& r) { return r.first == handler.kind; });
        ASSERT_NE(found, std::end(requests)) << handler.kind;
        JsonValue::Object members = found->second;
        members.insert(members.begin(), {"kind", handler.kind});
        const JsonValue request(std::move(members));
        // Reset right before the build, so the largest size measured belongs to the reply and not
        // to the making of the request.
        kirvo::test::resetAllocationBytes();
        const JsonValue whole = handler.build(request, f.processor);
        ASSERT_FALSE(whole.isNull()) << handler.kind;
        const std::size_t largest = kirvo::test::largestAllocationBytes();
        JsonValue refused;
        {
            // The same build runs again with allocations of the measured size refused. The refusal
            // ends with the block, since the checks and messages after it allocate too.
            kirvo::test::RefuseAllocationsOf refuse(largest);
            refused = handler.build(request, f.processor);
        }
        // Two outcomes are accepted: no reply at all, or one whose status is "allocation-failed".
        // An exception that escapes the builder fails the test.
        EXPECT_TRUE(refused.isNull() || f.word(refused) == "allocation-failed")
            << handler.kind << " " << largest << " " << refused.toJson();
        f.processor.lockProgramme(); // released on the failure path
    }
}

} // namespace
} // namespace kirvo::plugin
