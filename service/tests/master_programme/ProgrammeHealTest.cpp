// The master programme's heal: the heal clock, a whole heal from copy to commit, native windows,
// the end of a heal restriction, and the HEALINFO and HEALCLEAR replies.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "HealRoom.h"
#include "master_services/MasterHealJson.h"

namespace kirvo::programme_testing {
namespace {

using HealClock = RerovevMasterProgramme::HealClock;

// One way of feeding a programme and the status liveHealClock must then give.
struct ClockCase {
    const char* name;
    Timing timing;
    // Asks for the native clock instead of the timecode clock.
    bool native;
    const char* status;
    std::uint64_t ingesterHops = 4096;                 ///< hop capacity of the live ingester
    void (*tamper)(RerovevMasterProgramme&) = nullptr; ///< applied after feeding
};

// Leaves the ingester and its hops in place, so only the transport information is missing.
void dropJournal(RerovevMasterProgramme& p) {
    p.journal.reset();
}

void loseOldSpans(RerovevMasterProgramme& p) {
    // The journal gets its own spans back unchanged; only the flag differs, which marks older
    // spans as lost. That alone turns the status into TransportIncomplete.
    p.journal->restore(p.journal->snapshot(), true);
}

// The room is gone once this returns, so the clock has to be a self-contained copy and its status
// text must not belong to the programme.
HealClock clockAfterFeeding(const ClockCase& c, std::int64_t hops = 12) {
    RerovevMasterProgramme::Limits limits = smallLimits();
    // With a capacity of 8 the 12 fed hops do not all fit, which gives the case of an evicted hop.
    limits.ingester.hops = c.ingesterHops;
    ProgrammeRoom room(limits);
    Client& master = room.publisher("src");
    feedHops(master, 0, hops, c.timing);
    RerovevMasterProgramme& p = room.programme();
    if (c.tamper) c.tamper(p);
    return p.liveHealClock(c.native);
}

// The timecode clock needs an edit origin and a frame rate it supports: 25 with drop, 24 with drop
// and 29 are refused. The native clock takes any of the bases tried, 1 and 255 included, but needs
// clock runs and still a timecode field.
TEST(ProgrammeHeal, HealClockStatuses) {
    const Timing noClock{kTimecode, false};
    // The timecode strings start with base, pulldown flag, drop flag and edit origin, where "-"
    // stands for no origin.
    const std::vector<ClockCase> cases{
        {"timecode", {}, false, "Ok"},
        {"native", {}, true, "Ok"},
        {"an evicted hop", {}, false, "TransportIncomplete", 8},
        {"no journal", {}, false, "MissingClock", 4096, dropJournal},
        {"evicted spans", {}, true, "TransportIncomplete", 4096, loseOldSpans},
        {"no edit origin", {"25:0:0:-:-", true}, false, "MissingClock"},
        {"no timecode", {"", true}, true, "MissingClock"},
        {"base 25 with drop", {"25:0:1:3600:-", true}, false, "UnsupportedRate"},
        {"base 25 with drop, native", {"25:0:1:3600:-", true}, true, "Ok"},
        {"base 29", {"29:0:0:3600:-", true}, false, "UnsupportedRate"},
        {"base 1, native", {"1:0:0:3600:-", true}, true, "Ok"},
        {"base 255, native", {"255:1:1:3600:-", true}, true, "Ok"},
        {"30 with pulldown and drop", {"30:1:1:3600:-", true}, false, "Ok"},
        {"24 with drop", {"24:0:1:3600:-", true}, false, "UnsupportedRate"},
        {"native without clock coordinates", noClock, true, "TransportIncomplete"},
        {"timecode without clock runs", noClock, false, "Ok"},
    };
    for (const ClockCase& c : cases) {
        SCOPED_TRACE(c.name);
        const HealClock clock = clockAfterFeeding(c);
        EXPECT_STREQ(clock.status, c.status);
        // A programme that was never healed reports selection revision 1, not 0, whatever the
        // status.
        EXPECT_EQ(clock.selectionRevision, 1u);
        EXPECT_FALSE(clock.hasActiveWindow);
        EXPECT_NE(clock.ingesterRevision, 0u);
        // Host and native values are filled in only with "Ok"; the revisions above are there for
        // failures too, so a client can still pin its next request.
        EXPECT_EQ(clock.hasHost, std::string(c.status) == "Ok");
        EXPECT_EQ(clock.nativeClock, c.native && std::string(c.status) == "Ok");
    }
}

TEST(ProgrammeHeal, HealClockReadsTheNewestSpan) {
    ProgrammeRoom room;
    RerovevMasterProgramme& p = room.programme();
    EXPECT_STREQ(p.liveHealClock(false).status, "NoHistory"); // no ingester yet
    // Revision 0 stands for no ingester, which is why the cases above require another value once
    // hops were fed.
    EXPECT_EQ(p.liveHealClock(false).ingesterRevision, 0u);
    Client& master = room.publisher("src");
    feedHops(master, 0, 12);

    const HealClock timecode = p.liveHealClock(false);
    ASSERT_STREQ(timecode.status, "Ok");
    // 12 hops of 4,800 samples end at 57,600.
    EXPECT_EQ(timecode.hostSample, 12 * kHopFrames); // the playing span's end
    EXPECT_EQ(timecode.base, 25u);
    EXPECT_FALSE(timecode.pulldown);
    EXPECT_FALSE(timecode.drop);
    EXPECT_EQ(timecode.origin, kOrigin);
    EXPECT_EQ(timecode.sampleRate, kRate);
    EXPECT_EQ(timecode.ingesterRevision, p.ingester->revision());
    EXPECT_EQ(timecode.earlierRuns, 0u);
    // The native reading is given only when the native clock was asked for.
    EXPECT_FALSE(timecode.hasOriginalSeconds);

    const HealClock native = p.liveHealClock(true);
    ASSERT_STREQ(native.status, "Ok");
    ASSERT_TRUE(native.hasOriginalSeconds);
    // The run of hop 11 starts 1.1 s in, so it reads 101.1 s. This is the reading at the run's
    // start, while hostSample above is the end of the span.
    EXPECT_DOUBLE_EQ(native.originalSeconds, kClockStart + 11 * 0.1); // the last run's reading
    // Native clock minus timecode at the same sample: hop 0 reads 100 s on one and 3,600 s on the
    // other, so the offset is -3,500 s.
    EXPECT_DOUBLE_EQ(native.coordinateOffset, kClockStart - kOrigin);

    // The newest span decides: a packet without host position takes the host clock away.
    const AnalysisSnapshot unmapped = sine(12 * kHopFrames, kHopFrames);
    // The packet still has its timecode, and 12 mapped hops lie before it, but the older positions
    // are not used in its place.
    ASSERT_EQ(master.send(ProgrammeRoom::upload(unmapped, {}, kTimecode)), "OK\n");
    EXPECT_STREQ(p.liveHealClock(false).status, "MissingClock");
}

/// Raw hops of the live ingester that a heal in force keeps, added one by one to a fresh evidence.
RerovevMasterEvidence evidenceOfKeptHops(const RerovevMasterProgramme& p) {
    RerovevMasterEvidence direct;
    const IngesterState state = p.ingester->state();
    // Passing the state's revision ties the page to the same state that gave the number of rows.
    const Page<HopRow> page = p.ingester->pageHops(0, state.hops.retained, state.revision);
    for (std::uint64_t raw = 0; raw < page.rows.size(); ++raw) {
        const HopRow& row = page.rows[raw];
        // The selection only judges hops that were there when the heal was copied. Positions from
        // tailStart on arrived later and are all kept, so they must not be looked up in it.
        if (raw >= p.activeHeal->index.tailStart || p.activeHeal->selection.kept(row.ordinal))
            direct.add(row.event, kRate);
    }
    // Values such as g10 are compared after this, and the programme's evidence went through the
    // same step.
    direct.evidence.finalize();
    return direct;
}

// Counts must match exactly. The sums are doubles, and the heal may add the same hops in another
// grouping, so they get the few units of rounding that EXPECT_DOUBLE_EQ allows.
void expectSameEvidence(const ProgrammeQuery::Evidence& a, const ProgrammeQuery::Evidence& b) {
    EXPECT_EQ(a.measuredHops, b.measuredHops);
    EXPECT_DOUBLE_EQ(a.seconds, b.seconds);
    EXPECT_DOUBLE_EQ(a.kEnergySum, b.kEnergySum);
    EXPECT_EQ(a.eligibleMHops, b.eligibleMHops);
    EXPECT_EQ(a.eligibleSHops, b.eligibleSHops);
    EXPECT_EQ(a.momentary.binCount, b.momentary.binCount);
    EXPECT_EQ(a.shortTerm.binCount, b.shortTerm.binCount);
    EXPECT_DOUBLE_EQ(a.g10, b.g10);
    EXPECT_EQ(a.mMaxCandidates, b.mMaxCandidates);
    EXPECT_EQ(a.sMaxCandidates, b.sMaxCandidates);
}

// Splits the heal into copy, plan and commit to let packets in between them. 60 hops are copied,
// the window keeps hops 10 to 24, and the 10 that arrive before the commit are kept without having
// been planned.
TEST(ProgrammeHeal, AWholeHealKeepsTheWindowAndWhatArrivedSinceTheCopy) {
    ProgrammeRoom room;
    RerovevMasterProgramme& p = room.programme();
    Client& master = room.publisher("src");
    feedHops(master, 0, 60);
    const std::uint64_t serial = p.view.sessionSerial;
    const std::uint64_t historyRevision = p.historyRevision;

    HealWork work;
    ASSERT_EQ(copyHealSource(p, work, false), nullptr);
    ASSERT_EQ(planHeal(work, timecodeWindow(1.0, 2.5)), nullptr);
    // The window's end, 3602.5 s, rounds up to frame 90,063, or 2.52 s into the programme. Hop 25
    // covers 2.5 to 2.6 s and is only partly inside, so it is not kept and 15 hops remain.
    EXPECT_EQ(work.plan->newKeptHops, 15u);
    feedHops(master, 60, 10); // arrives between copy and commit
    ASSERT_EQ(commitHeal(p, work), "Ok");

    // The commit fills this in: hops found in the live ingester beyond those of the copy.
    EXPECT_EQ(work.appendedHops, 10u);
    // A heal opens a new session, exactly one serial further, so requests pinned to the old serial
    // can be told apart.
    EXPECT_EQ(p.view.sessionSerial, serial + 1);
    EXPECT_EQ(p.view.sessionSerial, p.sessionCounter);
    EXPECT_EQ(p.historyRevision, historyRevision + 1);
    const HealClock clock = p.liveHealClock(false);
    EXPECT_EQ(clock.selectionRevision, work.plan->checkpoint.revision);
    EXPECT_GT(clock.selectionRevision, 1u);
    ASSERT_TRUE(clock.hasActiveWindow);
    EXPECT_EQ(clock.activeWindow, timecodeWindow(1.0, 2.5));

    // The hop index: 10..24 kept before the copy's 60 hops, everything after.
    const RerovevHealHopIndex& index = p.activeHeal->index;
    // tailStart is the number of copied hops and tailSelected how many of them were kept. Before
    // position 65 that makes 15 plus the 5 hops from 60 to 64, or 20.
    EXPECT_EQ(index.tailStart, 60u);
    EXPECT_EQ(index.tailSelected, 15u);
    EXPECT_EQ(index.selectedBefore(10), 0u);
    EXPECT_EQ(index.selectedBefore(45), 15u);
    EXPECT_EQ(index.selectedBefore(65), 20u);
    // 45 of the 60 copied hops were dropped, 216,000 samples. None of the later ones count.
    EXPECT_EQ(p.activeHeal->droppedSamples, 45 * kHopFrames);
    EXPECT_EQ(p.liveRetainedHops(p.ingester->state()), 25u);
    // 15 planned and 10 appended hops of 100 ms.
    EXPECT_NEAR(p.view.seconds, 2.5, 1e-9);
    EXPECT_TRUE(p.view.measured);

    // Evidence and timeline hold the kept hops only; the window's half row closes where it ends.
    expectSameEvidence(p.evidence->evidence, evidenceOfKeptHops(p).evidence);
    EXPECT_DOUBLE_EQ(p.view.i, p.evidence->evidence.g10);
    RerovevMasterTimeline::Page page;
    ASSERT_TRUE(p.timeline->page(std::nullopt, 10, page));
    ASSERT_EQ(page.rows.size(), 3u);
    // A row holds up to 10 hops: 10 to 19, then 20 to 24, cut short by the window's end, then 60
    // to 69. The jump between the last two is no gap row, and each row keeps the host position of
    // its first hop.
    const std::int64_t hosts[] = {10 * kHopFrames, 20 * kHopFrames, 60 * kHopFrames};
    for (std::size_t r = 0; r < 3; ++r) {
        SCOPED_TRACE(r);
        EXPECT_FALSE(page.rows[r].second.gap);
        EXPECT_EQ(page.rows[r].second.partial, r == 1);
        EXPECT_TRUE(page.rows[r].second.clock.valid);
        EXPECT_EQ(page.rows[r].second.clock.hostSample, hosts[r]);
    }

    // The clock history was cropped, so statistics are not withheld and the room may be reset.
    EXPECT_TRUE(p.healClockEdited);
    EXPECT_FALSE(p.healWithoutClockEdit);
    EXPECT_FALSE(p.statisticsWithheld);
    EXPECT_TRUE(room.services.masterIdentity(room.state).resettable);

    // Hops metered after the commit join the heal's evidence as kept hops.
    feedHops(master, 70, 5);
    EXPECT_EQ(p.liveRetainedHops(p.ingester->state()), 30u);
    expectSameEvidence(p.evidence->evidence, evidenceOfKeptHops(p).evidence);
}

// The plan rests on 40 copied hops, but after the reset the live history has only 5. Committing
// would bring back the measurement the user had just reset, so it must answer StaleIdentity.
TEST(ProgrammeHeal, ACommitAfterTheLiveHistoryLostHopsChangesNothing) {
    ProgrammeRoom room;
    RerovevMasterProgramme& p = room.programme();
    Client& master = room.publisher("src");
    Client& reader = room.connect();
    feedHops(master, 0, 40);
    HealWork work;
    ASSERT_EQ(copyHealSource(p, work, false), nullptr);
    ASSERT_EQ(planHeal(work, timecodeWindow(1.0, 3.0)), nullptr);
    // A room reset starts a new history that holds fewer hops than the copy.
    ASSERT_EQ(reader.send("X\tsrc\n"), "OK\n");
    feedHops(master, 40, 5);
    // Taken after the reset and the new hops, so the comparison shows the effect of the commit
    // alone.
    const std::string before = dumpProgramme(p);
    EXPECT_EQ(commitHeal(p, work), "StaleIdentity");
    EXPECT_EQ(dumpProgramme(p), before);
}

// No reset this time: 40 copied hops plus 12 more exceed the capacity of 50, and the oldest rows
// the plan refers to are evicted.
TEST(ProgrammeHeal, ACommitAfterAnEvictionChangesNothing) {
    RerovevMasterProgramme::Limits limits = smallLimits();
    limits.ingester.hops = 50;
    ProgrammeRoom room(limits);
    RerovevMasterProgramme& p = room.programme();
    Client& master = room.publisher("src");
    feedHops(master, 0, 40);
    HealWork work;
    ASSERT_EQ(copyHealSource(p, work, false), nullptr);
    ASSERT_EQ(planHeal(work, timecodeWindow(1.0, 3.0)), nullptr);
    feedHops(master, 40, 12);
    const std::string before = dumpProgramme(p);
    EXPECT_EQ(commitHeal(p, work), "StaleIdentity");
    EXPECT_EQ(dumpProgramme(p), before);
    // A new heal would not help either, since the clock already reports the history as incomplete.
    EXPECT_STREQ(p.liveHealClock(false).status, "TransportIncomplete");
}

// Previews first, which answer from the clock history without planning a heal, then a heal that
// keeps nothing, a real one, and an owner that has stopped. The 40 hops cover 100 to 104 s on the
// native clock.
TEST(ProgrammeHeal, NativeWindows) {
    ProgrammeRoom room;
    RerovevMasterProgramme& p = room.programme();
    Client& master = room.publisher("src");
    feedHops(master, 0, 40);

    struct PreviewCase {
        const char* name;
        ProgrammeHealWindow window;
        const char* status;
    };
    ProgrammeHealWindow pulldown = nativeWindow(101.0, 102.0);
    // The window's rate must match the one in the packets, which came without pulldown.
    pulldown.pulldown = true;
    // This window is not marked as native, so its frames count from another zero and must not be
    // read as clock seconds.
    ProgrammeHealWindow timecode = timecodeWindow(1.0, 2.0);
    ProgrammeHealWindow tooLong = nativeWindow(0.0, 1.0);
    // 9,000,000 frames at base 25 are 360,000 s, exactly 100 hours, which is already too long.
    tooLong.endFrame = 25 * 360000;
    const std::vector<PreviewCase> cases{
        {"inside", nativeWindow(101.0, 102.0), nullptr}, {"no overlap", nativeWindow(500.0, 510.0), "NoOverlap"},
        {"another rate", pulldown, "ChangedFormat"},     {"a timecode window", timecode, "InvalidWindow"},
        {"100 hours", tooLong, "InvalidWindow"},
    };
    for (const PreviewCase& c : cases) {
        SCOPED_TRACE(c.name);
        // -1 is no valid bound here, so a refused preview that wrote to the window would be
        // noticed.
        owner::GraphWindow out{-1.0, -1.0, true, true};
        const char* status = p.previewNativeHeal(c.window, out);
        if (!c.status) {
            ASSERT_EQ(status, nullptr) << status;
            EXPECT_DOUBLE_EQ(out.from, 101.0);
            EXPECT_DOUBLE_EQ(out.to, 102.0);
        } else {
            EXPECT_STREQ(status, c.status);
            EXPECT_EQ(out.from, -1.0); // untouched
        }
    }

    // A plan keeping no hop commits nothing when the clock history has no such window either.
    const std::string before = dumpProgramme(p);
    EXPECT_EQ(healWhole(p, nativeWindow(500.0, 510.0)), "NoOverlap");
    EXPECT_EQ(dumpProgramme(p), before);

    // The native heal crops the clock history and reports its clock window.
    HealWork work;
    ASSERT_EQ(copyHealSource(p, work, true), nullptr);
    ASSERT_EQ(planHeal(work, nativeWindow(101.0, 103.0)), nullptr);
    // Clock seconds 101 to 103 are hops 10 to 29.
    EXPECT_EQ(work.plan->newKeptHops, 20u);
    ASSERT_EQ(commitHeal(p, work), "Ok");
    EXPECT_DOUBLE_EQ(work.clockWindow.from, 101.0);
    EXPECT_DOUBLE_EQ(work.clockWindow.to, 103.0);
    EXPECT_TRUE(p.healClockEdited);
    const HealClock clock = p.liveHealClock(true);
    ASSERT_TRUE(clock.hasActiveWindow);
    EXPECT_TRUE(clock.activeWindow.nativeClock);

    // An owner that will not suspend answers ClockUnavailable and stays as it was.
    p.historyOwner->stop();
    owner::GraphWindow out{};
    EXPECT_STREQ(p.previewNativeHeal(nativeWindow(101.0, 102.0), out), "ClockUnavailable");
    const std::string healed = dumpProgramme(p);
    // The plan itself succeeds on the copies; it is the commit that cannot crop the clock history
    // and has to stop before changing the programme.
    EXPECT_EQ(healWhole(p, nativeWindow(101.0, 102.0)), "ClockUnavailable");
    EXPECT_EQ(dumpProgramme(p), healed);
}

// Clearing asks for the selection revision the caller last saw. On a mismatch nothing changes and
// the present revision comes back, so the caller can try again.
TEST(ProgrammeHeal, ClearingTheRestriction) {
    ProgrammeRoom room;
    RerovevMasterProgramme& p = room.programme();
    std::uint64_t revision = 0;
    // With no heal in force there is nothing to lift: the matching revision answers "Ok" and stays
    // at 1.
    EXPECT_STREQ(p.clearHealRestriction(1, revision), "Ok");
    EXPECT_EQ(revision, 1u);
    EXPECT_STREQ(p.clearHealRestriction(2, revision), "StaleIdentity");
    EXPECT_EQ(revision, 1u);

    Client& master = room.publisher("src");
    feedHops(master, 0, 40);
    ASSERT_EQ(healWhole(p, timecodeWindow(1.0, 3.0)), "Ok");
    const std::uint64_t healed = p.liveHealClock(false).selectionRevision;
    EXPECT_STREQ(p.clearHealRestriction(1, revision), "StaleIdentity");
    EXPECT_EQ(revision, healed);

    EXPECT_STREQ(p.clearHealRestriction(healed, revision), "Ok");
    // Ending a restriction is a change of the selection, so the revision the caller held is used
    // up.
    EXPECT_EQ(revision, healed + 1);
    const HealClock cleared = p.liveHealClock(false);
    EXPECT_EQ(cleared.selectionRevision, healed + 1);
    EXPECT_FALSE(cleared.hasActiveWindow);
    // The heal's drops stay: the programme keeps measuring only what it kept.
    EXPECT_EQ(p.liveRetainedHops(p.ingester->state()), 20u);
    EXPECT_TRUE(p.healClockEdited);
}

// After a heal that edited the clock history, clearing needs the history's owner. If that one no
// longer answers, the restriction, its window and the revision must all stay, or the selection and
// the clock history would disagree.
TEST(ProgrammeHeal, ACropThatCannotBeUndoneKeepsTheRestriction) {
    ProgrammeRoom room;
    RerovevMasterProgramme& p = room.programme();
    Client& master = room.publisher("src");
    feedHops(master, 0, 40);
    ASSERT_EQ(healWhole(p, timecodeWindow(1.0, 3.0)), "Ok");
    ASSERT_TRUE(p.healClockEdited);
    const std::uint64_t healed = p.liveHealClock(false).selectionRevision;
    p.historyOwner->stop();
    std::uint64_t revision = 0;
    EXPECT_STREQ(p.clearHealRestriction(healed, revision), "ClockUnavailable");
    EXPECT_EQ(revision, healed);
    EXPECT_TRUE(p.activeHeal->selection.healRestrictionActive());
    EXPECT_EQ(p.liveHealClock(false).selectionRevision, healed);
}

// Hops 0 to 19 are sealed by the change of generation and only hops 20 to 39 remain live. A heal
// plans on the live ones and has to put the sealed rows and evidence back in front.
TEST(ProgrammeHeal, ArchivedHistoryNeedsItsSealedPrefix) {
    ProgrammeRoom room;
    RerovevMasterProgramme& p = room.programme();
    Client& master = room.publisher("src");
    feedHops(master, 0, 20);
    Timing next;
    next.generation = 2; // a new producer generation archives the history so far
    feedHops(master, 20, 20, next);
    ASSERT_GT(p.archivedSeconds, 0.0);
    ASSERT_TRUE(p.sealedEvidence);
    // 20 hops at 10 to a row.
    EXPECT_EQ(p.sealedTimelineRows, 2u);

    HealWork work;
    const char* copied = copyHealSource(p, work, false);
    ASSERT_EQ(copied, nullptr) << copied;
    ASSERT_TRUE(work.prefix.evidence);
    EXPECT_EQ(work.prefix.saved.rows.size(), 2u);
    EXPECT_EQ(work.prefix.evidence->measuredHops, 20u);
    EXPECT_TRUE(work.prefix.coordinatesConsistent);
    EXPECT_DOUBLE_EQ(work.prefix.coordinateOffset, kClockStart - kOrigin);

    // The healed programme keeps the sealed rows and evidence in front of the kept hops.
    ASSERT_EQ(planHeal(work, timecodeWindow(3.0, 4.0)), nullptr);
    ASSERT_EQ(commitHeal(p, work), "Ok");
    // 20 sealed hops plus the 10 in the window from 3 to 4 s, hops 30 to 39. The window does not
    // reach back into the sealed part, which stays whole.
    EXPECT_EQ(p.evidence->evidence.measuredHops, 30u);
    RerovevMasterTimeline::Page page;
    ASSERT_TRUE(p.timeline->page(std::nullopt, 10, page));
    ASSERT_EQ(page.rows.size(), 4u); // two sealed rows, the break after them, one healed row
    EXPECT_EQ(page.rows[1].second.clock.hostSample, 10 * kHopFrames);
    EXPECT_TRUE(page.rows[2].second.gap);
    EXPECT_EQ(page.rows[3].second.clock.hostSample, 30 * kHopFrames);
    EXPECT_NEAR(p.view.seconds, 3.0, 1e-9);

    // The archive still exists but its evidence cannot be carried over. Healing now would drop
    // those 20 hops from the result, so the copy is refused before the ingester is copied.
    p.sealedEvidence.reset();
    HealWork refused;
    EXPECT_STREQ(copyHealSource(p, refused, false), "ArchiveUnavailable");
    EXPECT_FALSE(refused.ingester);
}

// The replies, byte for byte.

HealReplyPins pins() {
    return HealReplyPins{"src:a", 7, "42", 3};
}

// Clients parse these texts, so field order and number format are fixed here. Serials, revisions,
// frames and host samples are quoted strings, as 64-bit values can exceed what a JSON number holds
// exactly in many readers.
TEST(ProgrammeHeal, HealInfoReplies) {
    HealClock none;
    none.ingesterRevision = 0;
    // Without a host clock the fields from "host" to "origin" are left out, not set to null.
    EXPECT_EQ(healInfoReply(pins(), none, false),
              "{\"sourceId\":\"src:a\",\"sessionSerial\":\"7\",\"resetAuthorityEpoch\":\"42\",\"generation\":3,"
              "\"clockStatus\":\"NoHistory\",\"ingesterRevision\":\"0\",\"selectionRevision\":\"1\","
              "\"earlierRuns\":0,\"activeWindow\":null}\n");
    // The native form always has its three extra keys; readings that are not there are null.
    EXPECT_EQ(healInfoReply(pins(), none, true),
              "{\"sourceId\":\"src:a\",\"sessionSerial\":\"7\",\"resetAuthorityEpoch\":\"42\",\"generation\":3,"
              "\"clockStatus\":\"NoHistory\",\"nativeClock\":true,\"originalSeconds\":null,\"coordinateOffset\":null,"
              "\"ingesterRevision\":\"0\",\"selectionRevision\":\"1\",\"earlierRuns\":0,\"activeWindow\":null}\n");

    HealClock ok;
    ok.status = "Ok";
    ok.ingesterRevision = 5;
    ok.selectionRevision = 2;
    ok.earlierRuns = 1;
    ok.hasHost = true;
    ok.hostSample = -480;
    ok.base = 30;
    ok.pulldown = true;
    ok.drop = true;
    ok.origin = 3600.5;
    ok.sampleRate = 48000.0;
    ok.hasOriginalSeconds = true;
    // 0.1 has no exact double, and with 17 significant digits it prints as 0.10000000000000001,
    // which reads back as the same value.
    ok.originalSeconds = 0.1;
    ok.nativeClock = true;
    ok.coordinateOffset = -3500.0;
    ok.hasActiveWindow = true;
    ok.activeWindow = ProgrammeHealWindow{90025, 90075, 25, false, false, false};
    // The native readings are set in the clock but were not asked for, so they do not appear.
    EXPECT_EQ(healInfoReply(pins(), ok, false),
              "{\"sourceId\":\"src:a\",\"sessionSerial\":\"7\",\"resetAuthorityEpoch\":\"42\",\"generation\":3,"
              "\"clockStatus\":\"Ok\",\"ingesterRevision\":\"5\",\"selectionRevision\":\"2\",\"earlierRuns\":1,"
              "\"host\":\"-480\",\"sampleRate\":48000,\"base\":30,\"pulldown\":true,\"drop\":true,\"origin\":3600.5,"
              "\"activeWindow\":{\"firstFrame\":\"90025\",\"endFrame\":\"90075\",\"base\":25,\"pulldown\":false,"
              "\"drop\":false}}\n");
    // The window's own "nativeClock" key is written only when true; the reply above shows the
    // window without it.
    ok.activeWindow.nativeClock = true;
    EXPECT_EQ(healInfoReply(pins(), ok, true),
              "{\"sourceId\":\"src:a\",\"sessionSerial\":\"7\",\"resetAuthorityEpoch\":\"42\",\"generation\":3,"
              "\"clockStatus\":\"Ok\",\"nativeClock\":true,\"originalSeconds\":0.10000000000000001,"
              "\"coordinateOffset\":-3500,\"ingesterRevision\":\"5\",\"selectionRevision\":\"2\",\"earlierRuns\":1,"
              "\"host\":\"-480\",\"sampleRate\":48000,\"base\":30,\"pulldown\":true,\"drop\":true,\"origin\":3600.5,"
              "\"activeWindow\":{\"firstFrame\":\"90025\",\"endFrame\":\"90075\",\"base\":25,\"pulldown\":false,"
              "\"drop\":false,\"nativeClock\":true}}\n");
}

TEST(ProgrammeHeal, HealClearReplies) {
    // "cleared" follows the status, and the revision is the one in force after the request.
    EXPECT_EQ(healClearReply(pins(), 3, "Ok"),
              "{\"sourceId\":\"src:a\",\"sessionSerial\":\"7\",\"resetAuthorityEpoch\":\"42\",\"generation\":3,"
              "\"selectionRevision\":\"3\",\"planStatus\":\"Ok\",\"cleared\":true}\n");
    EXPECT_EQ(healClearReply(pins(), 1, "StaleIdentity"),
              "{\"sourceId\":\"src:a\",\"sessionSerial\":\"7\",\"resetAuthorityEpoch\":\"42\",\"generation\":3,"
              "\"selectionRevision\":\"1\",\"planStatus\":\"StaleIdentity\",\"cleared\":false}\n");
}

// Sends the commands through a connection, which also covers parsing the pins and choosing the
// clock. Serial and epoch are read from the room because a wrong pin would not reach the heal
// code.
TEST(ProgrammeHeal, HealWordsThroughTheDispatcher) {
    ProgrammeRoom room;
    RerovevMasterProgramme& p = room.programme();
    Client& master = room.publisher("src");
    Client& reader = room.connect();
    feedHops(master, 0, 12);
    const std::string pinned =
        "\tM\tsrc\t" + std::to_string(p.view.sessionSerial) + "\t" + room.state.resetAuthorityEpoch;
    const std::string prefix = "{\"sourceId\":\"src\",\"sessionSerial\":\"" + std::to_string(p.view.sessionSerial) +
                               "\",\"resetAuthorityEpoch\":\"" + room.state.resetAuthorityEpoch +
                               "\",\"generation\":1,";
    // Can be read once, as none of the requests below feeds a hop.
    const std::string revision = std::to_string(p.ingester->revision());
    EXPECT_EQ(reader.send("HEALINFO" + pinned + "\n"),
              prefix + "\"clockStatus\":\"Ok\",\"ingesterRevision\":\"" + revision +
                  "\",\"selectionRevision\":\"1\",\"earlierRuns\":0,\"host\":\"57600\",\"sampleRate\":48000,"
                  "\"base\":25,\"pulldown\":false,\"drop\":false,\"origin\":3600,\"activeWindow\":null}\n");
    // The trailing "C" asks for the native clock. Its reading is the start of hop 11, 101.1 s,
    // printed with 17 digits; the host sample is the end of that hop, 57,600.
    EXPECT_EQ(reader.send("HEALINFO" + pinned + "\tC\n"),
              prefix +
                  "\"clockStatus\":\"Ok\",\"nativeClock\":true,\"originalSeconds\":101.09999999999999,"
                  "\"coordinateOffset\":-3500,\"ingesterRevision\":\"" +
                  revision +
                  "\",\"selectionRevision\":\"1\",\"earlierRuns\":0,\"host\":\"57600\",\"sampleRate\":48000,"
                  "\"base\":25,\"pulldown\":false,\"drop\":false,\"origin\":3600,\"activeWindow\":null}\n");
    EXPECT_EQ(reader.send("HEALCLEAR" + pinned + "\t1\t1\n"),
              prefix + "\"selectionRevision\":\"1\",\"planStatus\":\"Ok\",\"cleared\":true}\n");
    // The last field is the revision the client expects. It says 2 while 1 is in force, so nothing
    // is cleared and the reply gives the right one.
    EXPECT_EQ(reader.send("HEALCLEAR" + pinned + "\t1\t2\n"),
              prefix + "\"selectionRevision\":\"1\",\"planStatus\":\"StaleIdentity\",\"cleared\":false}\n");
}

} // namespace
} // namespace kirvo::programme_testing
