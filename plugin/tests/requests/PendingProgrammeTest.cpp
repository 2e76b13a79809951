/*
 * Drives ProgrammeRequests through requests that a worker answers later, and checks when and with
 * what status they end. A typical test pins a request to the running programme's identity, sends
 * it with ask, then moves the test clock, the audio or the source, and ticks to collect the reply.
 * With the editor visible, ask returning 0 means the request is pending, and 1 means it was
 * answered at once. The fixtures build on one another: ten measured hops, then snapshot helpers,
 * then a fake read kind that occupies the programme's read slot.
 */
#include "RequestsFixture.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace kirvo::plugin {
namespace {

using test::RequestsFixture;

constexpr std::int64_t kSecond = 1'000'000'000;

// Appends without looking for duplicates, so a key present in both lists ends up twice in the
// request. Both lists are taken by value, which lets a caller reuse its base for several cases.
JsonValue::Object with(JsonValue::Object base, JsonValue::Object more) {
    for (auto& m : more) base.push_back(std::move(m));
    return base;
}

// The defaults suit snapshots, where an exact selection of "0" accepts any selection revision.
// Heal and clear requests pass "1" for both, because heal-live refuses a selectionExact of "0" as
// a bad argument.
JsonValue::Object livePins(RequestsFixture& f, std::string_view floor = "0", std::string_view exact = "0") {
    return with(f.pins(f.identity()), {{"ingesterFloor", floor}, {"selectionExact", exact}});
}

// ---- heal and clear ----------------------------------------------------------------------------

struct PendingProgrammeMutation : ::testing::Test {
    // One second of audio gives ten hops. Waiting for them to be ingested fixes the state the
    // tests count on, such as retainedHops being "10" in the first snapshot.
    void SetUp() override {
        ASSERT_TRUE(f.start());
        f.play(1.0);
        ASSERT_TRUE(f.ingested(10));
    }
    RequestsFixture f;
};

TEST_F(PendingProgrammeMutation, AnAnswerAt4_9SecondsIsDeliveredWithItsOutcome) {
    ASSERT_EQ(f.ask("clear-heal-live", livePins(f, "1", "1")), 0u);
    // The worker has to finish before the clock moves, so that the tick at 4.9 s already finds an
    // answer and the test does not depend on thread timing.
    f.drainWorker();
    f.nowNs += 4'900'000'000;
    f.tick();
    ASSERT_EQ(f.replies.size(), 1u);
    EXPECT_EQ(f.lastStatus(), "ok");
    EXPECT_EQ(f.word(f.last(), "exec"), "executed");
    EXPECT_EQ(f.word(f.last(), "selResult"), "ok");
    EXPECT_EQ(f.word(f.last(), "payload"), "selection");
    // committed has three values across these tests: true when the change was made, false when it
    // was refused, and null when the outcome cannot be known.
    EXPECT_EQ(f.last().find("committed")->toJson(), "true");
    EXPECT_EQ(f.last().find("restriction")->toJson(),
              R"({"active":false,"firstFrame":"0","endFrame":"0","base":0,"pulldown":false,"drop":false,)"
              R"("nativeClock":false,"erasedRanges":"0"})");
    EXPECT_FALSE(f.requests->pendingMutation());
}

TEST_F(PendingProgrammeMutation, WithoutAnAnswerItWaitsFiveSecondsThenTheOutcomeIsUnknown) {
    ASSERT_EQ(f.ask("clear-heal-live", livePins(f, "1", "1")), 0u);
    f.drainWorker();
    f.processor.forceRestart(); // the answer is lost: it never reaches the editor
    // The limit is exclusive: at exactly 5 s the request is still waiting, and the further 0.1 s
    // below ends it.
    f.nowNs += 5 * kSecond;
    f.tick();
    EXPECT_TRUE(f.replies.empty());
    f.nowNs += 100'000'000;
    f.tick();
    ASSERT_EQ(f.replies.size(), 1u);
    EXPECT_EQ(f.lastStatus(), "unknown");
    // Null rather than false, because the worker may have made the change before its answer was
    // lost. A caller must not read a timeout as proof that nothing happened.
    EXPECT_EQ(f.last().find("committed")->toJson(), "null");
    EXPECT_EQ(f.word(f.last(), "reason"), "timeout");
    EXPECT_EQ(f.word(f.last(), "scope"), "live-generation");
}

TEST_F(PendingProgrammeMutation, ASourceChangeEndsItWithSourceChanged) {
    ASSERT_EQ(f.ask("clear-heal-live", livePins(f, "1", "1")), 0u);
    // The clock stays still here, so the request can only end because its source went away and not
    // by timeout.
    f.processor.release();
    f.tick();
    ASSERT_EQ(f.replies.size(), 1u);
    EXPECT_EQ(f.lastStatus(), "unknown");
    EXPECT_EQ(f.word(f.last(), "reason"), "source-changed");
}

TEST_F(PendingProgrammeMutation, AHealTheWorkerRefusesIsRefusedWithItsPlanVerdict) {
    // Without transport timecode the plan cannot place the window.
    ASSERT_EQ(
        f.ask("heal-live",
              with(livePins(f, "1", "1"),
                   {{"firstFrame", "0"}, {"endFrame", "25"}, {"base", 25}, {"pulldown", false}, {"drop", false}})),
        0u);
    // The request passed the field checks, since ask returned 0, so this refusal comes from the
    // worker and needs ticks to arrive.
    ASSERT_TRUE(f.tickUntilReply());
    EXPECT_EQ(f.lastStatus(), "refused");
    // False, not null: the worker did answer, so it is certain that nothing was changed.
    EXPECT_EQ(f.last().find("committed")->toJson(), "false");
    EXPECT_NE(f.word(f.last(), "planStatus"), "Ok");
    EXPECT_EQ(f.last().find("summary"), nullptr);
}

// ---- live summary ------------------------------------------------------------------------------

TEST(PendingProgramme, ALiveSummaryMergesTheRunningProgramme) {
    RequestsFixture f;
    ASSERT_TRUE(f.start());
    f.play(2.0);
    ASSERT_TRUE(f.ingested(20));
    ASSERT_EQ(f.ask("session-summary-live", f.pins(f.identity())), 0u);
    ASSERT_TRUE(f.tickUntilReply());
    EXPECT_EQ(f.lastStatus(), "ok");
    EXPECT_EQ(f.word(*f.last().find("summary"), "measuredHops"), "20");
    EXPECT_NE(f.word(f.last(), "ingesterRevision"), "0");

    // The second request repeats the first, but its answer is lost in the restart. One nanosecond
    // past 5 s is enough to end it.
    ASSERT_EQ(f.ask("session-summary-live", f.pins(f.identity())), 0u);
    f.drainWorker();
    f.processor.forceRestart();
    f.nowNs += 5 * kSecond + 1;
    f.tick();
    // A lost summary ends as "timeout", where a lost heal or clear ends as "unknown": a read
    // leaves no doubt about whether something was changed.
    EXPECT_EQ(f.lastStatus(), "timeout");
}

// ---- live snapshot -----------------------------------------------------------------------------

struct PendingProgrammeLiveSnapshot : PendingProgrammeMutation {
    /// Opens a snapshot; its reply.
    JsonValue open(std::string_view floor = "0", std::string_view exact = "0") {
        // EXPECT is used because ASSERT macros return without a value and so cannot stand in a
        // function that returns one. After a failure the helper carries on and hands back the
        // latest reply.
        EXPECT_EQ(f.ask("live-snapshot", livePins(f, floor, exact)), 0u);
        EXPECT_TRUE(f.tickUntilReply());
        return f.last();
    }
    // Builds a paging request by copying the six pins from an earlier snapshot reply. That reply
    // must hold all six keys, since each lookup is dereferenced directly.
    JsonValue::Object page(const JsonValue& snapshot, JsonValue::Object paging = {}) {
        JsonValue::Object r;
        for (const char* key :
             {"sourceId", "snapshotId", "archiveEpoch", "liveGeneration", "revision", "selectionRevision"})
            r.push_back({key, *snapshot.find(key)});
        return with(r, paging);
    }
};

TEST_F(PendingProgrammeLiveSnapshot, ExactSelectionZeroAcceptsAnyRevisionAndAMismatchIsStale) {
    const JsonValue first = open();
    EXPECT_EQ(f.word(first), "ok");
    EXPECT_EQ(f.word(first, "snapshotId"), "1");
    EXPECT_EQ(f.word(first, "selectionRevision"), "1");
    EXPECT_EQ(f.word(first, "retainedHops"), "10");
    ASSERT_TRUE(f.requests->heldKey());

    // The selection is at revision 1, so asking for exactly 2 is stale. open expects ask to return
    // 0, so this mismatch is found after the request was accepted, unlike a wrong identity, which
    // is refused at once.
    const JsonValue exact = open("0", "2");
    EXPECT_EQ(f.word(exact), "stale");
    EXPECT_EQ(f.word(exact, "reason"), "stale-selection");

    const std::uint64_t revision = std::stoull(f.word(first, "revision"));
    const JsonValue floored = open(programmeWireDecimal(revision + 1));
    EXPECT_EQ(f.word(floored), "stale");
    EXPECT_EQ(f.word(floored, "reason"), "stale-revision");
    // The floor is inclusive: a floor equal to the current revision passes, while revision + 1
    // failed above. Getting id 2 also shows that the two stale attempts used up no snapshot id.
    EXPECT_EQ(f.word(open(programmeWireDecimal(revision)), "snapshotId"), "2");
}

TEST_F(PendingProgrammeLiveSnapshot, PagesOfTheHeldCopyAndOfAReplacedOne) {
    const JsonValue first = open();
    struct Case {
        JsonValue::Object paging;
        std::string kind, status;
    } cases[] = {
        {{}, "snapshot-overview", "ok"},
        {{{"limit", 0}}, "snapshot-overview", "bad-argument"},
        {{{"limit", 257}}, "snapshot-overview", "bad-argument"},
        {{{"limit", 256}}, "snapshot-overview", "ok"},
        {{}, "snapshot-transport", "ok"},
    };
    // Valid limits run from 1 to 256, so 0 and 257 are refused and 256 passes. Pages are cut from
    // the copy already held, which is why every reply comes within ask and no tick is needed.
    for (auto& c : cases) {
        ASSERT_EQ(f.ask(c.kind, page(first, c.paging)), 1u);
        EXPECT_EQ(f.lastStatus(), c.status) << c.kind << " " << JsonValue(c.paging).toJson();
    }
    ASSERT_EQ(f.ask("snapshot-overview", page(first)), 1u);
    // One second of audio makes one overview row, numbered from second 0.
    EXPECT_EQ(f.last().find("rows")->array()->size(), 1u);
    EXPECT_EQ(f.word(f.last().find("rows")->array()->front(), "second"), "0");

    ASSERT_EQ(f.ask("snapshot-transport", page(first)), 1u);
    // With no limit given, the row count of this page serves as the total. An offset equal to it
    // is the end of the list and still "ok"; one past it is "not-found".
    const std::uint64_t spans = f.last().find("rows")->array()->size();
    ASSERT_EQ(f.ask("snapshot-transport", page(first, {{"offset", spans}})), 1u);
    EXPECT_EQ(f.lastStatus(), "ok");
    ASSERT_EQ(f.ask("snapshot-transport", page(first, {{"offset", spans + 1}})), 1u);
    EXPECT_EQ(f.lastStatus(), "not-found");

    // Opening a second snapshot replaces the first. Paging the old one then answers "stale" and
    // echoes the id that was asked for, "1", not the current one.
    const JsonValue second = open();
    EXPECT_EQ(f.word(second, "snapshotId"), "2");
    ASSERT_EQ(f.ask("snapshot-overview", page(first)), 1u);
    EXPECT_EQ(f.lastStatus(), "stale");
    EXPECT_EQ(f.word(f.last(), "snapshotId"), "1");
    ASSERT_EQ(f.ask("snapshot-overview", page(second)), 1u);
    EXPECT_EQ(f.lastStatus(), "ok");
}

TEST_F(PendingProgrammeLiveSnapshot, AnIdentityChangeReleasesTheHeldCopy) {
    open();
    f.processor.release();
    f.tick();
    // The hold is recorded twice, as a key in the requests object and as the copy in the
    // programme. Both have to go, or the memory would stay in use with nobody able to page it.
    EXPECT_FALSE(f.requests->heldKey());
    EXPECT_EQ(f.processor.lockProgramme()->heldLiveSnapshot(), nullptr);
}

TEST_F(PendingProgrammeLiveSnapshot, TheEditorsEndReleasesItsCopyAndCancelsItsCapture) {
    open();
    ASSERT_EQ(f.ask("live-snapshot", livePins(f)), 0u);
    // Destroys the editor's side while a second capture is pending. No tick follows, so the
    // destructor itself has to drop the held copy.
    f.requests.reset();
    EXPECT_EQ(f.processor.lockProgramme()->heldLiveSnapshot(), nullptr);
    // The wait below sends a new request on every try; a try that is turned away returns 1 with
    // its own reply, and the first to return 0 is the accepted one that is then ticked to its end.
    f.open();
    // A cancelled capture still being copied keeps the owner busy; then it is free again.
    ASSERT_TRUE(kirvo::test::waitUntil([&] { return f.ask("live-snapshot", livePins(f)) == 0; }));
    ASSERT_TRUE(f.tickUntilReply());
    EXPECT_EQ(f.lastStatus(), "ok");
}

// ---- the read slot -----------------------------------------------------------------------------

// A read kind that submits an ingester-state read under the request's live key; "hold" leaves the
// command unsubmitted, so the worker never answers until the test submits it.
constexpr ProgrammeReadHandler kFakeRead{
    "fake-read", kReadTimelinePage,
    [](const JsonValue& request, std::uint64_t ticket, MeterProcessorState& processor, JsonValue& reply) {
        ProgrammeLiveSnapshotKey key;
        timelineKeyFromRequest(request, key);
        auto p = processor.lockProgramme();
        // Reaping before the active test lets a slot whose late answer has already arrived be used
        // again, instead of reporting busy. The programme lock taken above is held through the
        // submit.
        p->reapTimelineReadLocked_();
        ProgrammeTimelineReadSlot& slot = p->readSlot();
        const std::string requestId = textField(requestField(request, "requestId"));
        // One read at a time: the slot belongs to the programme, so a second request is turned
        // away with an immediate reply, which returning true signals.
        if (slot.active) {
            reply = JsonValue::Object{{"kind", "fake-read"}, {"requestId", requestId}, {"status", "busy"}};
            return true;
        }
        // The slot is filled in before the command is submitted, with the same commandId in both,
        // so that an answer can be matched to the waiting request.
        slot.active = true;
        slot.kind = kReadTimelinePage;
        slot.ownerTicket = ticket;
        slot.commandId = p->nextReadCommandId();
        slot.requestId = requestId;
        slot.prefixKey = key;
        slot.submittedAtNs = p->nowNs();
        // An absent "hold" reads as null and the command is submitted. Any value present, true or
        // not, holds it back.
        if (requestField(request, "hold").isNull()) {
            owner::Command command;
            command.requestId = slot.commandId;
            p->programmeSubmit(command);
        }
        // False means accepted with no reply yet; the answer or a closing status follows from a
        // later tick.
        return false;
    },
    [](const ProgrammeTimelineReadSlot& slot, owner::OwnedResult& result, ProgrammeLifecycle&) {
        return JsonValue(JsonValue::Object{
            {"kind", "fake-read"}, {"requestId", slot.requestId}, {"status", "ok"}, {"revision", result.revision}});
    },
    [](const ProgrammeTimelineReadSlot& slot, std::string_view status) {
        // Builds the reply for a read that ends without an answer. The tests below see it with
        // "timeout", "closed" and "stale".
        return JsonValue(JsonValue::Object{{"kind", "fake-read"}, {"requestId", slot.requestId}, {"status", status}});
    }};
constexpr ProgrammeReadHandler kFakeReads[] = {kFakeRead};

struct PendingProgrammeReadSlot : PendingProgrammeLiveSnapshot {
    void SetUp() override {
        // The fake kind has to be installed before the base SetUp starts the programme and before
        // the snapshot is opened, because opening replaces the requests object and with it the
        // held key.
        f.open(kFakeReads);
        PendingProgrammeLiveSnapshot::SetUp();
        snapshot = open();
    }
    // The snapshot's revision and selectionRevision are sent under the names prefixRevision and
    // prefixSelectionRevision. Together with the other pins they form the key the read is checked
    // against.
    JsonValue::Object read(JsonValue::Object more = {}) {
        JsonValue::Object r{{"sourceId", *snapshot.find("sourceId")},
                            {"archiveEpoch", *snapshot.find("archiveEpoch")},
                            {"liveGeneration", *snapshot.find("liveGeneration")},
                            {"snapshotId", *snapshot.find("snapshotId")},
                            {"prefixRevision", *snapshot.find("revision")},
                            {"prefixSelectionRevision", *snapshot.find("selectionRevision")}};
        return with(r, more);
    }
    // The snapshot that read() pins to. A test that starts a new generation must open another and
    // assign it here before it reads again.
    JsonValue snapshot;
};

TEST_F(PendingProgrammeReadSlot, TheWorkersAnswerIsPublishedAndFreesTheSlot) {
    ASSERT_EQ(f.ask("fake-read", read()), 0u);
    ASSERT_TRUE(f.tickUntilReply());
    EXPECT_EQ(f.lastStatus(), "ok");
    EXPECT_FALSE(f.processor.lockProgramme()->readSlot().active);
}

TEST_F(PendingProgrammeReadSlot, ALateAnswerIsReapedNeverSent) {
    ASSERT_EQ(f.ask("fake-read", read({{"hold", true}})), 0u);
    f.nowNs += 5 * kSecond;
    f.tick();
    EXPECT_EQ(f.replies.size(), 1u); // the snapshot's
    // One nanosecond over the limit ends the request for the editor, but the slot stays active
    // because its command could still be answered.
    f.nowNs += 1;
    f.tick();
    ASSERT_EQ(f.replies.size(), 2u);
    EXPECT_EQ(f.lastStatus(), "timeout");
    ASSERT_EQ(f.ask("fake-read", read()), 1u);
    EXPECT_EQ(f.lastStatus(), "busy"); // until the late answer is reaped

    owner::Command late;
    // Submitting a command under the slot's own id makes the worker produce the answer that was
    // held back, now long after the timeout reply.
    late.requestId = f.processor.lockProgramme()->readSlot().commandId;
    ASSERT_EQ(f.processor.lockProgramme()->programmeSubmit(late), owner::kSubmitQueued);
    ASSERT_TRUE(kirvo::test::waitUntil([&] {
        f.tick();
        return !f.processor.lockProgramme()->readSlot().active;
    }));
    // The three replies are the snapshot's, the timeout and the busy. The late answer added none.
    EXPECT_EQ(f.replies.size(), 3u);
    ASSERT_EQ(f.ask("fake-read", read()), 0u);
}

TEST_F(PendingProgrammeReadSlot, AStoppedProgrammeClosesTheReadAndAMovedKeyMakesItStale) {
    ASSERT_EQ(f.ask("fake-read", read({{"hold", true}})), 0u);
    ASSERT_TRUE(f.processor.prepare(44100.0, test::kStereo)); // stops the programme: the read retires
    f.tick();
    EXPECT_EQ(f.lastStatus(), "closed");
    // Unlike after a timeout, the slot is free at once: the stopped programme will not answer, so
    // there is nothing left to wait for.
    EXPECT_FALSE(f.processor.lockProgramme()->readSlot().active);

    f.play(0.5);
    snapshot = open();
    ASSERT_EQ(f.ask("fake-read", read({{"hold", true}})), 0u);
    open(); // a newer snapshot replaces the key the read was made against
    f.tick();
    EXPECT_EQ(f.lastStatus(), "stale");
}

TEST_F(PendingProgrammeReadSlot, AnotherEditorsSlotIsLeftAloneAndADestroyedOwnerLeavesItToBeReaped) {
    ASSERT_EQ(f.ask("fake-read", read({{"hold", true}})), 0u);
    // A second editor on the same processor has its own ticket. Six seconds is past the limit, yet
    // its tick must not time out a read that it does not own.
    auto other = std::make_unique<ProgrammeRequests>(f.processor, ProgrammeRequests::Options{});
    f.nowNs += 6 * kSecond;
    other->tickPending();
    EXPECT_FALSE(f.processor.lockProgramme()->readSlot().answered);
    f.requests.reset();
    auto p = f.processor.lockProgramme();
    EXPECT_TRUE(p->readSlot().active);
    // answered becomes true although the held command never reached the worker: it marks the
    // request as closed, while active keeps the slot taken until it is reaped.
    EXPECT_TRUE(p->readSlot().answered);
}

// ---- one reply per request ---------------------------------------------------------------------

TEST(PendingProgramme, EveryAcceptedRequestGetsExactlyOneReplyAndNoneWhileHidden) {
    RequestsFixture f;
    ASSERT_TRUE(f.start());
    f.play(1.0);
    // The fixed seed repeats the same sequence of kinds and steps on every run. Statuses are not
    // checked, since they still depend on how far the worker has got.
    std::mt19937 random(7);
    const char* kinds[] = {"session-summary-live", "clear-heal-live", "live-snapshot", "index", "rewind"};
    for (int round = 0; round < 60; ++round) {
        const std::string kind = kinds[random() % std::size(kinds)];
        f.ask(kind, kind == "session-summary-live" ? f.pins(f.identity()) : livePins(f, "1", "1"));
        // A 6 s jump forces a pending request past its limit, 0.1 s of audio adds about one hop,
        // and the remaining two values just tick.
        switch (random() % 4) {
        case 0:
            f.nowNs += 6 * kSecond;
            break;
        case 1:
            f.play(0.1);
            break;
        default:
            break;
        }
        f.tick();
    }
    ASSERT_TRUE(kirvo::test::waitUntil([&] {
        f.tick();
        return !f.requests->pendingLiveSummary() && !f.requests->pendingMutation() &&
               !f.requests->pendingLiveSnapshot();
    }));
    std::map<std::string, int> count;
    for (const auto& reply : f.replies) ++count[f.word(reply, "requestId")];
    // Request ids count up from 1, so as many different ids as the last id means none went
    // unanswered. The loop below rules out second replies.
    EXPECT_EQ(count.size(), f.lastRequestId);
    for (const auto& [id, n] : count) EXPECT_EQ(n, 1) << id;

    // While hidden, replies are withheld but requests still run to their end. This is why even
    // "index", otherwise answered at once, gives 0 here.
    f.visible = false;
    const std::size_t before = f.replies.size();
    ASSERT_EQ(f.ask("live-snapshot", livePins(f)), 0u);
    ASSERT_EQ(f.ask("index"), 0u);
    ASSERT_TRUE(kirvo::test::waitUntil([&] {
        f.tick();
        return !f.requests->pendingLiveSnapshot();
    }));
    EXPECT_EQ(f.replies.size(), before);
}

} // namespace
} // namespace kirvo::plugin
