/*
 * Drives a MeterProcessorState the way a host would, through prepare, play, release and reset, and
 * then checks the programme behind it: which generation runs, what is parked, and what the archive
 * holds. A new layout ends the running generation and starts the next, while a release parks it so
 * that the same layout can resume it. The archive also has a record for the running generation, so
 * most checks tell held records from mere entries. The handle from lockProgramme() goes out of
 * scope before the test calls the processor again.
 */
#include "ProgrammeTestSupport.h"

#include <gtest/gtest.h>

namespace kirvo::plugin {
namespace {

using test::kStereo;
using test::play;

// Differs from archive().size(), because the running generation has a record that is not held
// until its segment is stored. After one rate change the size is 2 but this count is 1.
std::size_t heldRecords(const ProgrammeArchive& archive) {
    std::size_t n = 0;
    for (const auto& r : archive) n += r.held() ? 1 : 0;
    return n;
}

// Labels are the channel name, "#" and the position counted from 1, so "C" in third place becomes
// "C#3". The first generation is 1, and its record is at index 0 as soon as it runs.
TEST(ProgrammeLifecycle, LabelsMeasureWithTheirPositionAndGenerationsRise) {
    MeterProcessorState m("plugin:test");
    ASSERT_TRUE(m.prepare(48000.0, {"L", "R", "C"}));
    auto p = m.lockProgramme();
    ASSERT_NE(p->runningOwner(), nullptr);
    EXPECT_EQ(p->runningOwner()->config().envelope.measurementLabels, (std::vector<std::string>{"L#1", "R#2", "C#3"}));
    EXPECT_EQ(p->liveGeneration(), 1u);
    EXPECT_EQ(p->nextGeneration(), 2u);
    EXPECT_EQ(p->liveArchiveIndex(), 0);
}

TEST(ProgrammeLifecycle, ARateChangeArchivesTheFirstGenerationAndRunsTheSecond) {
    MeterProcessorState m;
    ASSERT_TRUE(m.prepare(48000.0, kStereo));
    play(m, 48000.0, 1.0);
    ASSERT_TRUE(m.prepare(44100.0, kStereo));
    auto p = m.lockProgramme();
    EXPECT_EQ(p->archiveEpoch(), 2u);
    EXPECT_EQ(p->liveGeneration(), 2u);
    ASSERT_EQ(p->archive().size(), 2u);
    ASSERT_TRUE(p->archive()[0].held());
    EXPECT_EQ(segmentGeneration(*p->archive()[0].segment), 1u);
    // play() feeds 1.0 s as ten blocks of 100 ms, so the tolerance of 0.11 lets the retained time
    // fall one block short.
    EXPECT_NEAR(p->archive()[0].segment->ingester->state().retainedProgrammeSeconds, 1.0, 0.11);
    EXPECT_EQ(p->liveArchiveIndex(), 1);
    EXPECT_TRUE(p->programmeHistoryComplete());
}

// A parked programme exists twice: as the suspended owner and as a held copy in the archive.
// Resuming must take the copy out again, or the same 0.5 s would be both archived and running.
// Parking and resuming each raise the archive epoch (1, 2, 3), while the generation stays 1.
TEST(ProgrammeLifecycle, ReleaseThenTheSameLayoutResumesWithoutAParkedCopy) {
    MeterProcessorState m;
    ASSERT_TRUE(m.prepare(48000.0, kStereo));
    play(m, 48000.0, 0.5);
    m.release();
    {
        auto p = m.lockProgramme();
        EXPECT_EQ(p->runningOwner(), nullptr);
        ASSERT_NE(p->suspendedOwner(), nullptr);
        EXPECT_EQ(heldRecords(p->archive()), 1u); // the parked copy
        EXPECT_EQ(p->archiveEpoch(), 2u);
    }
    ASSERT_TRUE(m.prepare(48000.0, kStereo));
    play(m, 48000.0, 0.5);
    auto p = m.lockProgramme();
    EXPECT_EQ(p->liveGeneration(), 1u);
    EXPECT_EQ(p->suspendedOwner(), nullptr);
    EXPECT_EQ(heldRecords(p->archive()), 0u);
    EXPECT_EQ(p->archiveEpoch(), 3u);
}

TEST(ProgrammeLifecycle, ARestoreStopsInsteadOfParking) {
    MeterProcessorState m;
    ASSERT_TRUE(m.prepare(48000.0, kStereo));
    // After this the release stores generation 1 as finished instead of suspending it. The same
    // layout then has nothing to resume and starts generation 2, with generation 1 still held.
    m.forceRestart();
    m.release();
    ASSERT_TRUE(m.prepare(48000.0, kStereo));
    auto p = m.lockProgramme();
    EXPECT_EQ(p->liveGeneration(), 2u);
    EXPECT_EQ(heldRecords(p->archive()), 1u);
}

TEST(ProgrammeLifecycle, AFailedResumeStartsANewGeneration) {
    MeterProcessorState m;
    ASSERT_TRUE(m.prepare(48000.0, kStereo));
    play(m, 48000.0, 0.3);
    m.release();
    // The processor still has this owner down as suspended, so the next prepare tries to resume
    // it. When that fails, it must let the owner go and start generation 2 rather than leave
    // nothing running.
    m.lockProgramme()->suspendedOwner()->stop(); // behind the processor's back: resume must fail
    ASSERT_TRUE(m.prepare(48000.0, kStereo));
    auto p = m.lockProgramme();
    EXPECT_EQ(p->liveGeneration(), 2u);
    EXPECT_EQ(p->suspendedOwner(), nullptr);
}

TEST(ProgrammeLifecycle, TheArchiveLimitCutsTheOldestFirst) {
    MeterProcessorState m;
    m.lockProgramme()->setArchiveLimitSeconds(1.7);
    // The rates alternate so that each prepare sees a new layout and starts a new generation. The
    // fourth rate has no playing time, as its prepare only serves to archive the third programme.
    const double rates[] = {48000.0, 44100.0, 48000.0, 44100.0};
    const double seconds[] = {1.0, 0.6, 0.6};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(m.prepare(rates[i], kStereo));
        play(m, rates[i], seconds[i]);
    }
    {
        auto p = m.lockProgramme();
        EXPECT_EQ(heldRecords(p->archive()), 2u); // 0.6 + 1.0 fit
        EXPECT_FALSE(p->historyDropped());
    }
    // Archives generation 3, which brings the total to 1.0 + 0.6 + 0.6 = 2.2 s against the limit
    // of 1.7 s.
    ASSERT_TRUE(m.prepare(rates[3], kStereo));
    auto p = m.lockProgramme();
    // Newest first: 0.6 + 0.6 fit, the 1.0 s programme goes and its empty record with it.
    ASSERT_EQ(heldRecords(p->archive()), 2u);
    // With the record of generation 1 erased, the later ones move down, so index 0 now means
    // generation 2. An index taken before a cut is not valid after it.
    EXPECT_EQ(segmentGeneration(*p->archive()[0].segment), 2u);
    EXPECT_EQ(segmentGeneration(*p->archive()[1].segment), 3u);
    EXPECT_TRUE(p->historyDropped());
    // A cut by the limit sets only the dropped flag. Completeness is a separate flag, which a
    // failed start clears.
    EXPECT_TRUE(p->programmeHistoryComplete());
}

TEST(ProgrammeLifecycle, PruneRefusesBadLimitsAndEmptiesOtherSources) {
    MeterProcessorState m("plugin:a");
    ASSERT_TRUE(m.prepare(48000.0, kStereo));
    play(m, 48000.0, 0.3);
    ASSERT_TRUE(m.prepare(44100.0, kStereo));
    auto p = m.lockProgramme();
    const std::size_t before = p->archive().size();
    // A negative or NaN limit is refused before anything is touched, so both the record count and
    // the held count stay as they were.
    EXPECT_FALSE(p->pruneProgrammeArchive(-1.0));
    EXPECT_FALSE(p->pruneProgrammeArchive(std::nan("")));
    EXPECT_EQ(p->archive().size(), before);
    EXPECT_EQ(heldRecords(p->archive()), 1u);

    ProgrammeArchive other;
    // archive() gives const access only, so the cast is what lets the test take the held record of
    // "plugin:a" out. The archive of p is not read again after this move.
    other.push_back(std::move(const_cast<ProgrammeArchive&>(p->archive())[0]));
    // The limit of 86400 s leaves ample room for 0.3 s, so the record goes because its source is
    // not "plugin:b". The call returns false here although it did change the archive.
    EXPECT_FALSE(pruneProgrammeArchive(other, "plugin:b", 86400.0));
    EXPECT_TRUE(other.empty());
}

// Erasing the held record in front moves the running programme's record from index 1 to 0, and
// liveArchiveIndex() must follow. With a stale index, the next prepare would not store generation
// 2 in its own record. A limit of 0.0 is valid and removes what is held, but not the record of the
// running programme.
TEST(ProgrammeLifecycle, APruneWhileRunningKeepsTheRunningProgrammesRecord) {
    MeterProcessorState m;
    ASSERT_TRUE(m.prepare(48000.0, kStereo));
    play(m, 48000.0, 0.5);
    ASSERT_TRUE(m.prepare(44100.0, kStereo));
    play(m, 44100.0, 0.5);
    {
        auto p = m.lockProgramme();
        ASSERT_EQ(p->liveArchiveIndex(), 1);
        ASSERT_TRUE(p->pruneProgrammeArchive(0.0)); // the held generation 1 goes
        ASSERT_EQ(p->archive().size(), 1u);
        EXPECT_EQ(p->liveArchiveIndex(), 0);
    }
    ASSERT_TRUE(m.prepare(48000.0, kStereo));
    auto p = m.lockProgramme();
    ASSERT_NE(p->findArchivedGeneration(2), nullptr); // stored in its own record
}

// The 1.0 s programme is over the 0.5 s limit, so the rate change drops it at once and sets the
// flag the reset must clear. The reset discards generation 2, which was running, and goes on with
// 3: numbers are not used again even though the archive is emptied.
TEST(ProgrammeLifecycle, ResetEmptiesTheArchiveClearsTheFlagsAndStartsTheNextGeneration) {
    MeterProcessorState m;
    m.lockProgramme()->setArchiveLimitSeconds(0.5);
    ASSERT_TRUE(m.prepare(48000.0, kStereo));
    play(m, 48000.0, 1.0);
    ASSERT_TRUE(m.prepare(44100.0, kStereo));
    ASSERT_TRUE(m.lockProgramme()->historyDropped());
    const std::uint64_t epoch = m.lockProgramme()->archiveEpoch();
    m.requestReset();
    auto p = m.lockProgramme();
    EXPECT_EQ(heldRecords(p->archive()), 0u);
    EXPECT_FALSE(p->historyDropped());
    EXPECT_TRUE(p->programmeHistoryComplete());
    EXPECT_EQ(p->liveGeneration(), 3u);
    EXPECT_EQ(p->archiveEpoch(), epoch + 2); // the stop and the reset
}

// The reset throws away both the suspended owner and its parked copy. Since nothing was running,
// no generation starts and not even an empty record is left.
TEST(ProgrammeLifecycle, ResetWhileReleasedStartsNothing) {
    MeterProcessorState m;
    ASSERT_TRUE(m.prepare(48000.0, kStereo));
    m.release();
    m.requestReset();
    auto p = m.lockProgramme();
    EXPECT_EQ(p->runningOwner(), nullptr);
    EXPECT_EQ(p->suspendedOwner(), nullptr);
    EXPECT_TRUE(p->archive().empty());
}

TEST(ProgrammeLifecycle, AFailedStartMarksHistoryIncompleteAndMeteringGoesOn) {
    MeterProcessorState m;
    // With no command slots the owner cannot start. prepare still returns true and play() still
    // runs without an owner; the failure shows only in the missing record, the index of -1 and the
    // incomplete flag.
    m.lockProgramme()->setOwnerConfigurer([](owner::Config& c) { c.cmdSlots = 0; });
    ASSERT_TRUE(m.prepare(48000.0, kStereo));
    play(m, 48000.0, 0.2);
    auto p = m.lockProgramme();
    EXPECT_EQ(p->runningOwner(), nullptr);
    EXPECT_EQ(p->liveArchiveIndex(), -1);
    EXPECT_TRUE(p->archive().empty());
    EXPECT_FALSE(p->programmeHistoryComplete());
    EXPECT_EQ(p->nextGeneration(), 2u); // the generation rose all the same
}

} // namespace
} // namespace kirvo::plugin
