/*
 * Runs a ProgrammeOwner beside a meter core and talks to it through its queue of commands and
 * results. Audio goes into the core, the owner's worker turns it into retained hops of 100 ms, and
 * a command is checked on submission, then run by the worker and answered in a polled result.
 * Results carry the revisions that later edits must quote, so most tests first read the current
 * state. The worker lags behind the audio, which is why tests wait for a hop count before relying
 * on it.
 */
#include "OwnerTestSupport.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

namespace kirvo::owner {
namespace {

using testing::validConfig;

// Pairs a command with the answer expected from submission itself, not with the result the worker
// produces later.
struct SubmitCase {
    const char* name;
    Command command;
    std::uint32_t answer;
};

// Builds a command whose common fields are filled in, so that a case changes only what it tests.
// The changes are lambdas without captures, because they must convert to a plain function pointer.
Command with(std::uint32_t type, void (*change)(Command&) = nullptr) {
    Command c;
    c.type = type;
    c.revision = 1;
    c.selectionRevision = 1;
    c.expectedGeneration = 7;
    if (change != nullptr) change(c);
    return c;
}

TEST(OwnerSubmit, ChecksEachCommandBeforeQueueing) {
    // Cases come in pairs around a limit where there is one: 4096 rows pass and 4097 do not, and
    // endpoint pages stop at 256. An unknown page kind is queued all the same, and the worker
    // answers it with an empty result.
    const SubmitCase cases[] = {
        {"retain", with(kCommandRetainRange), kSubmitQueued},
        {"retain revision 0", with(kCommandRetainRange, [](Command& c) { c.revision = 0; }), kSubmitInvalid},
        {"heal selection 0", with(kCommandHeal, [](Command& c) { c.selectionRevision = 0; }), kSubmitInvalid},
        {"page count 0", with(kCommandPage, [](Command& c) { c.count = 0; }), kSubmitInvalid},
        {"page count 4097", with(kCommandPage, [](Command& c) { c.count = 4097; }), kSubmitInvalid},
        {"page count 4096", with(kCommandPage, [](Command& c) { c.count = 4096; }), kSubmitQueued},
        {"timeline without selection",
         with(kCommandPage, [](Command& c) { c.pageKind = kPageTimeline; c.selectionRevision = 0; }), kSubmitInvalid},
        {"endpoints 257", with(kCommandPage, [](Command& c) { c.pageKind = kPageEndpoints; c.count = 257; }),
         kSubmitInvalid},
        {"endpoints 256", with(kCommandPage, [](Command& c) { c.pageKind = kPageEndpoints; c.count = 256; }),
         kSubmitQueued},
        {"unknown page kind", with(kCommandPage, [](Command& c) { c.pageKind = 9; }), kSubmitQueued},
        {"summary unpinned", with(kCommandSummary, [](Command& c) { c.revision = 0; c.selectionRevision = 0; }),
         kSubmitQueued},
        {"radar 61 s", with(kCommandTrackedRadar, [](Command& c) { c.radarSeconds = 61; }), kSubmitInvalid},
        {"radar 3600 s", with(kCommandEditedRadar, [](Command& c) { c.radarSeconds = 3600; }), kSubmitQueued},
        {"radar generation 0", with(kCommandSourceStreamRadar, [](Command& c) { c.expectedGeneration = 0; }),
         kSubmitInvalid},
        {"edited stream stray counter", with(kCommandEditedStreamRadar, [](Command& c) { c.afterCounter = 3; }),
         kSubmitInvalid},
        {"edited stream counter set",
         with(kCommandEditedStreamRadar, [](Command& c) { c.afterCounter = 3; c.afterCounterSet = true; }),
         kSubmitQueued},
        {"plain RMS selection 0", with(kCommandPlainRms, [](Command& c) { c.selectionRevision = 0; }), kSubmitInvalid},
    };
    MeterCore core(testing::kRate, testing::kChannels);
    Config config = validConfig();
    // Nothing polls results in this test, so the slots must hold them until the owner stops. With
    // 64 there is room for more than the whole table.
    config.cmdSlots = 64;
    config.resultSlots = 64;
    auto owner = ProgrammeOwner::make(core, config);
    ASSERT_EQ(owner->start().code, 0u);
    for (const SubmitCase& c : cases) EXPECT_EQ(testing::submitRetrying(*owner, c.command), c.answer) << c.name;
    owner->stop();
}

// Gives each test a started owner with clock history and one second of tone already metered, which
// makes ten retained hops.
class OwnerCommands : public ::testing::Test {
protected:
    void SetUp() override {
        Config config = validConfig();
        config.clockHistory = true;
        owner = ProgrammeOwner::make(core, config);
        ASSERT_NE(owner, nullptr);
        ASSERT_EQ(owner->start().code, 0u);
        // The hop counts and sequence numbers expected below build on this one second: 48000
        // frames are ten hops.
        meter(48000);
    }
    void TearDown() override { owner->stop(); }

    // The test thread plays the audio thread; the worker catches up before the next command.
    void meter(int frames) {
        // Audio goes in as blocks of 480 frames, so a count that is not a multiple of 480 would be
        // rounded up to the next block.
        for (int done = 0; done < frames; done += 480) core.process(tone.next(480), 480);
        // A hop is 4800 frames, and the integer division counts only the complete ones.
        const std::uint64_t hops = static_cast<std::uint64_t>(core.capturePosition / 4800);
        // Waits by sending state queries until the worker has caught up. A failed assertion here
        // leaves only this helper, not the calling test.
        ASSERT_TRUE(test::waitUntil([&] { return current().state.hops.retained == hops; }));
    }
    // Submits one command and waits for its result before returning. With one command outstanding
    // at a time, the polled result is the answer to this command. It suits only commands that pass
    // the submission check.
    OwnedResult run(Command c) {
        OwnedResult r;
        EXPECT_EQ(testing::submitRetrying(*owner, c), kSubmitQueued);
        EXPECT_TRUE(testing::pollOne(*owner, r));
        return r;
    }
    // A default command pins no revision, so it is accepted at any point and brings back the
    // current state and revisions.
    OwnedResult current() { return run(Command{}); }

    // Declared ahead of the owner so that it is destroyed after it, because the owner is made from
    // this core.
    MeterCore core{testing::kRate, testing::kChannels};
    testing::Tone tone;
    std::unique_ptr<ProgrammeOwner> owner;
};

TEST_F(OwnerCommands, SelectionEditsArePinnedAndPagesReadTheRows) {
    const OwnedResult now = current();
    ASSERT_EQ(now.state.hops.retained, 10u);

    Command retain;
    retain.type = kCommandRetainRange;
    retain.range = {0, 1000};
    // One revision behind is enough for a retain to be refused as stale. The same command with the
    // current revision then goes through and raises the selection revision by one.
    retain.revision = now.revision - 1;
    retain.selectionRevision = now.selectionRevision;
    EXPECT_EQ(run(retain).status, kResultStale);
    retain.revision = now.revision;
    const OwnedResult edited = run(retain);
    EXPECT_EQ(edited.status, kResultOk);
    EXPECT_EQ(edited.kind, kKindSelectionEdit);
    EXPECT_EQ(edited.editStatus, kSelectionOk);
    EXPECT_EQ(edited.selectionRevision, now.selectionRevision + 1);

    Command page;
    page.type = kCommandPage;
    page.pageKind = kPageHops;
    page.count = 4;
    // Sequences start at 1, so skipping two rows makes sequence 3 the first on the page.
    page.offset = 2;
    const OwnedResult hops = run(page);
    EXPECT_EQ(hops.kind, kKindHopRows);
    EXPECT_EQ(hops.pageStatus, kPageOk);
    ASSERT_EQ(hops.hops.size(), 4u);
    EXPECT_EQ(hops.hops[0].event.sequence, 3u);

    page.revision = now.revision - 1;
    const OwnedResult stalePage = run(page);
    // A page pinned to an old revision is reported in the page status, and the result names the
    // revision to retry with.
    EXPECT_EQ(stalePage.pageStatus, kPageRevisionMismatch);
    EXPECT_EQ(stalePage.revision, now.revision) << "the current revision is written back";

    // Revision 0 leaves the programme unpinned. A timeline page must still name a selection, and
    // the edit above has moved that on.
    page.revision = 0;
    page.pageKind = kPageTimeline;
    page.offset = 0;
    page.selectionRevision = edited.selectionRevision;
    const OwnedResult timeline = run(page);
    EXPECT_EQ(timeline.kind, kKindTimelinePage);
    EXPECT_EQ(timeline.pageStatus, ProgrammeQuery::kPageFilled);
    EXPECT_EQ(timeline.timelineRows.size(), 1u);

    page.pageKind = 9;
    const OwnedResult unknown = run(page);
    // An unknown kind is not an error at this stage: the command succeeds and carries no payload.
    EXPECT_EQ(unknown.status, kResultOk);
    EXPECT_EQ(unknown.kind, kKindNone);
}

TEST_F(OwnerCommands, CancelWatermarkSparesEditsOnly) {
    const OwnedResult now = current();
    // The call returns the mark that stood before it: 0 at first, then 10. The attempt to set 4
    // changes nothing.
    EXPECT_EQ(owner->cancel(10), 0u);
    EXPECT_EQ(owner->cancel(4), 10u) << "never lowered";
    Command page;
    page.type = kCommandPage;
    // Only sequences strictly below the mark are cancelled, so 9 is dropped and 10 still runs.
    page.cancelSequence = 9;
    EXPECT_EQ(run(page).status, kResultCancelled);
    page.cancelSequence = 10;
    EXPECT_EQ(run(page).status, kResultOk);
    Command retain;
    retain.type = kCommandRetainRange;
    retain.range = {0, 5};
    retain.revision = now.revision;
    retain.selectionRevision = now.selectionRevision;
    // The same sequence that cancelled the page does not stop an edit.
    retain.cancelSequence = 9;
    EXPECT_EQ(run(retain).status, kResultOk);
}

TEST_F(OwnerCommands, ClockCommandsCheckGenerationThenEpoch) {
    const OwnedResult now = current();
    Command stats;
    stats.type = kCommandHistoryStatistics;
    // The generation is off by one and no epoch has been set, so this result shows that the
    // generation is judged first. The command itself still counts as run, with the mismatch
    // reported in the statistics status.
    stats.expectedGeneration = owner->producerGeneration() + 1;
    stats.selectionRevision = now.selectionRevision;
    const OwnedResult wrongGeneration = run(stats);
    EXPECT_EQ(wrongGeneration.status, kResultOk);
    EXPECT_EQ(wrongGeneration.kind, kKindHistoryStatistics);
    EXPECT_EQ(wrongGeneration.statisticsStatus, statistics_status::kStaleGeneration);

    stats.expectedGeneration = owner->producerGeneration();
    stats.clockEpoch = 99;
    const OwnedResult staleEpoch = run(stats);
    EXPECT_EQ(staleEpoch.statisticsStatus, statistics_status::kStaleClockEpoch);
    EXPECT_EQ(staleEpoch.clockEpochKnown, 1u) << "a new core meters in epoch 1";

    stats.clockEpoch = 1;
    const OwnedResult ok = run(stats);
    EXPECT_EQ(ok.statisticsStatus, statistics_status::kOk);
    ASSERT_NE(ok.statistics, nullptr);
    EXPECT_EQ(ok.statistics->producerGeneration, owner->producerGeneration());

    // The copy keeps the valid generation and selection, which leaves the epoch as the one wrong
    // field.
    Command radar = stats;
    radar.type = kCommandSourceStreamRadar;
    radar.clockEpoch = 99;
    EXPECT_EQ(run(radar).sourceRadarStatus, source_status::kStaleClockEpoch);
    radar.clockEpoch = 1;
    // A stale selection is reported in the general status, unlike a stale epoch, which lands in
    // the radar's own status. Callers have to look at both.
    radar.selectionRevision = now.selectionRevision + 1;
    EXPECT_EQ(run(radar).status, kResultStale);

    Command tracked = stats;
    tracked.type = kCommandTrackedRadar;
    // Only ten hops exist, so a cut after sequence 1000 lies in the future. A cut at 0 takes in
    // the whole history, up to sequence 10.
    tracked.afterSequence = 1000;
    EXPECT_EQ(run(tracked).radarStatus, radar_status::kFutureCut);
    tracked.afterSequence = 0;
    const OwnedResult projected = run(tracked);
    EXPECT_EQ(projected.radarStatus, radar_status::kOk);
    ASSERT_NE(projected.radar, nullptr);
    EXPECT_EQ(projected.radar->newestSequence, 10u);
}

TEST_F(OwnerCommands, LiveCopyKeepsTheSelection) {
    const OwnedResult now = current();
    Command drop;
    drop.type = kCommandDropRange;
    // The range is half open and counts from zero: 3, 4 and 5 are dropped, while 2 and 6 stay.
    drop.range = {3, 6};
    drop.revision = now.revision;
    drop.selectionRevision = now.selectionRevision;
    const OwnedResult dropped = run(drop);
    ASSERT_EQ(dropped.editStatus, kSelectionOk);

    ASSERT_EQ(testing::requestSnapshotRetrying(*owner, 1), 0u);
    LiveSnapshotResult live;
    ASSERT_TRUE(test::waitUntil([&] { return owner->pollLiveSnapshot(live); }));
    ASSERT_EQ(live.status, 0u);
    // The reference points into the segment held by the live result, so that result has to outlive
    // it.
    const Selection& copy = live.segment->query->selection();
    EXPECT_EQ(copy.revision(), dropped.selectionRevision);
    EXPECT_FALSE(copy.kept(3));
    EXPECT_FALSE(copy.kept(5));
    EXPECT_TRUE(copy.kept(6));
    EXPECT_TRUE(copy.kept(2));
}

// An allocation that fails while a command runs is answered in that command's own terms, and leaves
// the history to answer the next command as before.
TEST_F(OwnerCommands, AFailedAllocationIsAnsweredInTheCommandsOwnTerms) {
    const OwnedResult now = current();
    Command stats;
    stats.type = kCommandHistoryStatistics;
    stats.expectedGeneration = owner->producerGeneration();
    stats.selectionRevision = now.selectionRevision;
    stats.clockEpoch = 1;
    // Serves as the baseline: no audio is metered after it, so a later answer may differ only if
    // the failure disturbed the history.
    const OwnedResult before = run(stats);
    ASSERT_EQ(before.statisticsStatus, statistics_status::kOk);
    {
        // The guard picks allocations by size and acts on the worker, which runs the command, not
        // just on this thread. Its scope ends before the next command, which must be able to
        // allocate again.
        kirvo::test::RefuseAllocationsOf refuse(sizeof(LoudnessBins));
        const OwnedResult failed = run(stats);
        EXPECT_EQ(failed.status, kResultOk);
        EXPECT_EQ(failed.kind, kKindHistoryStatistics);
        // Statistics have a status of their own for this failure, so the general status stays OK.
        // The radar and evidence commands below report a faulted result instead.
        EXPECT_EQ(failed.statisticsStatus, statistics_status::kAllocationFailed);
        EXPECT_EQ(failed.statistics, nullptr);
    }
    const OwnedResult after = run(stats);
    ASSERT_EQ(after.statisticsStatus, statistics_status::kOk);
    // Exact equality is intended, since the same history must give the same figure.
    EXPECT_EQ(after.statistics->statistics.integrated, before.statistics->statistics.integrated);

    Command tracked = stats;
    tracked.type = kCommandTrackedRadar;
    {
        kirvo::test::RefuseAllocationsOf refuse(sizeof(ClockRadarResult));
        const OwnedResult failed = run(tracked);
        EXPECT_EQ(failed.status, kResultFaulted);
        EXPECT_EQ(failed.kind, kKindNone);
        EXPECT_EQ(failed.radar, nullptr);
        EXPECT_EQ(failed.queryStatus, 0u) << "a radar has no query to fail";
    }
    Command evidence;
    evidence.type = kCommandEvidence;
    {
        kirvo::test::RefuseAllocationsOf refuse(sizeof(ProgrammeQuery::Evidence));
        const OwnedResult failed = run(evidence);
        EXPECT_EQ(failed.status, kResultFaulted);
        // Evidence is read through a query, so the query status names the failure in addition to
        // the general one.
        EXPECT_EQ(failed.queryStatus, ProgrammeQuery::kEvidenceReadFailed);
        EXPECT_EQ(failed.evidence, nullptr);
    }
}

TEST_F(OwnerCommands, HealsAreAttemptedAndRefusedWithAPlanStatus) {
    const OwnedResult before = current();
    // Adds an eleventh hop, which makes the programme revision read above out of date.
    meter(4800);
    Command heal;
    heal.type = kCommandHeal;
    heal.revision = before.revision;  // the programme has grown since: still accepted
    heal.selectionRevision = before.selectionRevision;
    // At 25 frames per second 9,000,000 frames are 100 hours, and the end frame must stay below
    // that.
    heal.healWindow = {0, 9000000, 25, false, false, true};
    const OwnedResult limit = run(heal);
    EXPECT_EQ(limit.status, kResultOk);
    EXPECT_TRUE(limit.healAttempted);
    EXPECT_EQ(limit.planStatus, 3u) << "25 fps allows frames below 9,000,000";
    EXPECT_EQ(limit.kind, kKindNone);

    // One frame less passes the limit, so planning gets as far as looking for a transport. The
    // frame limit is therefore checked before the transport.
    heal.healWindow.endFrame = 8999999;
    const OwnedResult noTransport = run(heal);
    EXPECT_EQ(noTransport.planStatus, 5u) << "no host transport was seen";
    EXPECT_EQ(noTransport.clockEditStatus, 7u);

    // The exact form insists on the current programme revision, so the pins that the plain heal
    // accepted are stale here.
    heal.type = kCommandHealExact;
    EXPECT_EQ(run(heal).status, kResultStale);

    Command clear;
    clear.type = kCommandClearHeal;
    clear.revision = before.revision;
    // The selection revision from the start is still valid, which shows that the refused heals
    // left the selection unchanged.
    clear.selectionRevision = before.selectionRevision;
    const OwnedResult cleared = run(clear);
    EXPECT_EQ(cleared.status, kResultOk);
    EXPECT_EQ(cleared.kind, kKindSelectionEdit);
    // Clearing succeeds even though no heal was ever committed.
    EXPECT_TRUE(cleared.cleared);
    EXPECT_FALSE(cleared.restriction.active);
}

} // namespace
} // namespace kirvo::owner

namespace kirvo::owner {
namespace {

// A programme whose host transport is known: a timecode heal can be planned and committed.
TEST(OwnerHeal, TimecodeHealCommitsAndClearLiftsTheRestriction) {
    MeterCore core(testing::kRate, testing::kChannels);
    Config config = validConfig();
    config.clockHistory = true;  // steps carry no clock coordinates: the heal goes on without a clock edit
    auto owner = ProgrammeOwner::make(core, config);
    ASSERT_EQ(owner->start().code, 0u);
    testing::Tone tone;
    // A thousand blocks of 480 frames make 480000 frames, or 100 hops.
    for (int b = 0; b < 1000; ++b) {  // 10 s
        // The step is taken before the block is processed, because processing moves the capture
        // position on and the step must describe the start of the block.
        const ProgrammeTransportStep s = testing::transportStep(core.capturePosition);
        core.process(tone.next(480), 480);
        owner->pushTransport(s);
    }
    OwnedResult now;
    // Repeats the query until the worker has retained the whole programme. No audio follows, so
    // the revision read here stays current, as the exact heal requires.
    ASSERT_TRUE(
        testing::runUntil(*owner, Command{}, now, [](const OwnedResult& r) { return r.state.hops.retained == 100; }));

    Command heal;
    heal.type = kCommandHealExact;
    heal.revision = now.revision;
    heal.selectionRevision = now.selectionRevision;
    // Frames 50 to 150 at 25 per second are four seconds, so 40 of the 100 hops stay and 60 are
    // dropped.
    heal.healWindow = {50, 150, 25, false, false, false};  // seconds 2 to 6
    OwnedResult healed;
    ASSERT_EQ(testing::submitRetrying(*owner, heal), kSubmitQueued);
    ASSERT_TRUE(testing::pollOne(*owner, healed));
    EXPECT_EQ(healed.status, kResultOk);
    EXPECT_EQ(healed.planStatus, 0u);
    EXPECT_EQ(healed.kind, kKindSummary);
    EXPECT_TRUE(healed.healCommitted);
    EXPECT_EQ(healed.existingKeptHops, 100u);
    EXPECT_EQ(healed.newKeptHops, 40u);
    EXPECT_EQ(healed.newDroppedHops, 60u);
    EXPECT_EQ(healed.healSelectionRevision, healed.selectionRevision);
    // Checked only as greater, since a heal may take more than one step of the selection revision.
    EXPECT_GT(healed.selectionRevision, now.selectionRevision);
    EXPECT_TRUE(healed.restriction.active);
    EXPECT_EQ(healed.restriction.firstFrame, 50u);
    EXPECT_DOUBLE_EQ(healed.summary.seconds, 4.0);

    // The clear is built from the heal's result and not from the earlier state, because the heal
    // has moved the selection revision on.
    const OwnedResult cleared = testing::answerTo(*owner, testing::clearAfter(healed, kCommandClearHealExact));
    EXPECT_EQ(cleared.status, kResultOk);
    EXPECT_TRUE(cleared.cleared);
    EXPECT_FALSE(cleared.restriction.active);
    EXPECT_EQ(cleared.clearSelectionRevision, cleared.selectionRevision);
    owner->stop();
}

// A host whose transport carries clock coordinates: every hop is placed on the host timeline and the
// reference clock agrees with it, so a heal of a native-clock window can cut the clock history too.
TEST(OwnerHeal, NativeClockHealCommitsItsClockEditAndClearLiftsIt) {
    MeterCore core(testing::kRate, testing::kChannels);
    Config config = validConfig();
    config.clockHistory = true;
    auto owner = ProgrammeOwner::make(core, config);
    ASSERT_EQ(owner->start().code, 0u);
    testing::Tone tone;
    // Both the audio and the transport come from this helper. The programme does not start at zero
    // on the host timeline, so the window below is given in host time and not in seconds since the
    // start.
    testing::meterOnTheHostTimeline(core, *owner, tone, 100); // 10 s
    OwnedResult now;
    ASSERT_TRUE(
        testing::runUntil(*owner, Command{}, now, [](const OwnedResult& r) { return r.state.hops.retained == 100; }));
    Command heal;
    // The plain form is used because the heal may be repeated, and it tolerates a programme
    // revision that has moved on.
    heal.type = kCommandHeal;
    heal.revision = now.revision;
    heal.selectionRevision = now.selectionRevision;
    // 300 / 25 = 12 and 400 / 25 = 16, so four seconds remain, which are the 40 hops expected
    // below.
    heal.healWindow = {300, 400, 25, false, false, true}; // 12 s to 16 s on the host timeline
    OwnedResult healed;
    // The worker may still be taking the last clock rows: a refusal leaves nothing behind, so ask again.
    ASSERT_TRUE(testing::runUntil(*owner, heal, healed, [](const OwnedResult& r) { return r.healCommitted; }))
        << "plan " << healed.planStatus << ", clock edit " << healed.clockEditStatus;
    EXPECT_EQ(healed.clockEditStatus, 1u);
    EXPECT_TRUE(healed.clockWindowPresent);
    // The clock edit may start up to one hop of 100 ms away from the requested second.
    EXPECT_NEAR(healed.clockWindow.from, 12.0, 0.1);
    EXPECT_EQ(healed.newKeptHops, 40u);
    EXPECT_TRUE(healed.restriction.active);
    EXPECT_TRUE(healed.restriction.nativeClock);

    // Confirms the clock edit from the outside: asked to prefer edited data, the source stream
    // radar reports that an edited version exists.
    Command source;
    source.type = kCommandSourceStreamRadar;
    source.expectedGeneration = owner->producerGeneration();
    source.selectionRevision = healed.selectionRevision;
    source.clockEpoch = core.epoch();
    source.preferEdited = true;
    EXPECT_EQ(testing::answerTo(*owner, source).sourceRadarStatus, source_status::kEditedAvailable)
        << "the clock edit was committed";

    const OwnedResult cleared = testing::answerTo(*owner, testing::clearAfter(healed));
    EXPECT_EQ(cleared.status, kResultOk);
    // The clear has to lift the clock edit as well as the selection, and it reports the two
    // separately.
    EXPECT_EQ(cleared.clearEditStatus, 1u);
    EXPECT_TRUE(cleared.cleared);
    EXPECT_FALSE(cleared.restriction.active);
    owner->stop();
}

} // namespace
} // namespace kirvo::owner
