/*
 * Checks who may read a programme's results, and when, while it runs, after it parks and after it
 * is archived. Commands go to the running owner under the programme lock, and their results are
 * fetched later by request id, possibly from a buffer or an archived segment. In these tests
 * release parks the programme, whereas preparing at another sample rate stops it and archives its
 * generation. Archive and snapshot reads carry pins such as revision, epoch or a whole key, and a
 * pin that does not match is refused.
 */
#include "ProgrammeTestSupport.h"

#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kirvo::plugin {
namespace {

using test::kStereo;
using test::play;

// A simple command for the owner; the tests care only about its request id, by which the result is
// found again.
owner::Command stateRead(std::uint64_t requestId) {
    owner::Command c;
    c.type = owner::kCommandIngesterState;
    c.requestId = requestId;
    return c;
}

// Both reads answered and collected from the owner into `m`'s buffer.
bool pollUntil(MeterProcessorState& m, std::uint64_t id, owner::OwnedResult& out) {
    // The lock is taken anew for each try and let go in between, so waiting does not hold it
    // throughout.
    return kirvo::test::waitUntil([&] { return m.lockProgramme()->programmePollForLocked_(id, out); });
}

TEST(ProgrammeAccess, PinnedSubmissionsAnswerFiveUnlessEveryPinMatches) {
    MeterProcessorState m("plugin:pins");
    ASSERT_TRUE(m.prepare(48000.0, kStereo));
    m.release(); // parked and resumed: the epoch moved on twice
    ASSERT_TRUE(m.prepare(48000.0, kStereo));
    auto p = m.lockProgramme();
    const ProgrammeArchiveIdentity id = p->programmeArchiveIdentity();
    // Preparing again at the same rate resumes generation 1 instead of starting a second one. Only
    // the epoch has moved, from 1 to 3.
    ASSERT_EQ(id.liveGeneration, 1u);
    ASSERT_EQ(id.archiveEpoch, 3u);
    // The first case matches in full, and every other one differs from it in a single pin. Zero
    // and an empty source are not wildcards: they are refused like any wrong value.
    struct Case {
        const char* name;
        std::string sourceId;
        std::uint64_t epoch, generation;
        std::uint32_t status;
    } cases[] = {
        {"current", id.sourceId, id.archiveEpoch, id.liveGeneration, owner::kSubmitQueued},
        {"old epoch", id.sourceId, id.archiveEpoch - 1, id.liveGeneration, kProgrammeNotLive},
        {"epoch 0", id.sourceId, 0, id.liveGeneration, kProgrammeNotLive},
        {"generation 0", id.sourceId, id.archiveEpoch, 0, kProgrammeNotLive},
        {"other generation", id.sourceId, id.archiveEpoch, 7, kProgrammeNotLive},
        {"empty source", "", id.archiveEpoch, id.liveGeneration, kProgrammeNotLive},
        {"other source", "plugin:x", id.archiveEpoch, id.liveGeneration, kProgrammeNotLive},
    };
    std::uint64_t request = 0;
    for (const auto& c : cases)
        EXPECT_EQ(p->programmeSubmitPinnedLocked_(stateRead(++request), c.sourceId, c.epoch, c.generation), c.status)
            << c.name;
    // A snapshot request treats epoch 0 as malformed and answers kSubmitInvalid, where the
    // submission above answered kProgrammeNotLive.
    EXPECT_EQ(p->programmeRequestLiveSnapshotPinned(99, id.sourceId, 0, id.liveGeneration), owner::kSubmitInvalid);
}

// Covers both ways of having no running programme: never prepared, and prepared but then parked by
// release.
TEST(ProgrammeAccess, WithoutARunningProgrammeSubmissionsAnswerFive) {
    MeterProcessorState m;
    EXPECT_EQ(m.lockProgramme()->programmeSubmit(stateRead(1)), kProgrammeNotLive);
    ASSERT_TRUE(m.prepare(48000.0, kStereo));
    m.release();
    EXPECT_EQ(m.lockProgramme()->programmeSubmit(stateRead(1)), kProgrammeNotLive);
}

TEST(ProgrammeAccess, AnEarlierResultIsBufferedAndHandedOutWithoutTheOwner) {
    MeterProcessorState m;
    ASSERT_TRUE(m.prepare(48000.0, kStereo));
    play(m, 48000.0, 0.3);
    ASSERT_EQ(m.lockProgramme()->programmeSubmit(stateRead(1)), owner::kSubmitQueued);
    ASSERT_EQ(m.lockProgramme()->programmeSubmit(stateRead(2)), owner::kSubmitQueued);
    owner::OwnedResult second, first, none;
    // Asking for 2 first makes the poll collect result 1 on the way. It is put aside in the
    // buffer, not dropped, and the later poll for 1 finds it there.
    ASSERT_TRUE(pollUntil(m, 2, second));
    EXPECT_EQ(second.requestId, 2u);
    auto p = m.lockProgramme();
    EXPECT_FALSE(p->runningOwner()->pollResult(none)); // the owner has nothing left
    ASSERT_TRUE(p->programmePollForLocked_(1, first));
    EXPECT_EQ(first.requestId, 1u);
    EXPECT_FALSE(p->programmePollForLocked_(1, none)); // handed out once
}

TEST(ProgrammeAccess, ARestoreDiscardsBufferedResults) {
    MeterProcessorState m;
    ASSERT_TRUE(m.prepare(48000.0, kStereo));
    ASSERT_EQ(m.lockProgramme()->programmeSubmit(stateRead(1)), owner::kSubmitQueued);
    ASSERT_EQ(m.lockProgramme()->programmeSubmit(stateRead(2)), owner::kSubmitQueued);
    owner::OwnedResult out;
    // Waiting for 2 ensures that result 1 has already been collected and buffered, so the restart
    // has something to discard.
    ASSERT_TRUE(pollUntil(m, 2, out));
    m.forceRestart();
    EXPECT_FALSE(m.lockProgramme()->programmePollForLocked_(1, out));
}

TEST(ProgrammeAccess, StopResultsAreReadFromTheArchiveAfterTheProgrammeStopped) {
    MeterProcessorState m;
    ASSERT_TRUE(m.prepare(48000.0, kStereo));
    {
        // The inner scope gives up the programme lock before prepare runs again.
        auto p = m.lockProgramme();
        ASSERT_EQ(p->programmeSubmit(stateRead(5)), owner::kSubmitQueued);
    }
    ASSERT_TRUE(m.prepare(44100.0, kStereo)); // stops generation 1 with the read unpolled
    owner::OwnedResult out;
    // The programme now running never saw request 5. Its result was kept with the stopped
    // generation and is found there.
    ASSERT_TRUE(m.lockProgramme()->programmePollForLocked_(5, out));
    EXPECT_EQ(out.requestId, 5u);
}

TEST(ProgrammeAccess, SegmentTransportChecksItsLimitRevisionAndOffset) {
    MeterProcessorState m;
    ASSERT_TRUE(m.prepare(48000.0, kStereo));
    play(m, 48000.0, 0.5);
    ASSERT_TRUE(m.prepare(44100.0, kStereo));
    auto p = m.lockProgramme();
    const owner::StoppedProgrammeSegment* segment = p->findArchivedGeneration(1);
    ASSERT_NE(segment, nullptr);
    // Taken from the segment itself, so that the cases can pin the right revision or miss it by
    // one.
    const std::uint64_t revision = segment->ingester->revision();
    const std::size_t count = segment->journal.size();
    ASSERT_GT(count, 0u);
    std::vector<ProgrammeTransportSpan> spans;
    // The limit must lie between 1 and 256, and revision 0 does not mean any revision. An offset
    // equal to the count is a valid, empty last page, while one past it is refused.
    struct Case {
        std::size_t offset, limit;
        std::uint64_t revision;
        bool ok;
        std::size_t got;
    } cases[] = {
        {0, 256, revision, true, std::min<std::size_t>(count, 256)},
        {0, 257, revision, false, 0},
        {0, 0, revision, false, 0},
        {0, 1, 0, false, 0},
        {0, 1, revision + 1, false, 0},
        {count, 10, revision, true, 0},
        {count + 1, 10, revision, false, 0},
    };
    for (const auto& c : cases) {
        // Filled with three stale spans beforehand, so a successful read has to replace them: the
        // empty page must leave 0 spans, not 3.
        spans.assign(3, ProgrammeTransportSpan{});
        EXPECT_EQ(p->programmeArchivedTransport(1, c.offset, c.limit, c.revision, spans), c.ok)
            << c.offset << " " << c.limit;
        if (c.ok) {
            EXPECT_EQ(spans.size(), c.got);
        }
    }
    // Generation 0, a foreign source and a generation that never existed all give null, not the
    // nearest match.
    EXPECT_EQ(p->findArchivedGeneration(0), nullptr);
    EXPECT_EQ(p->findArchivedGeneration(1, "plugin:other"), nullptr);
    EXPECT_EQ(p->findArchivedGeneration(9), nullptr);
}

TEST(ProgrammeAccess, LiveSnapshotKeysMatchOnlyWhole) {
    MeterProcessorState m;
    ASSERT_TRUE(m.prepare(48000.0, kStereo));
    play(m, 48000.0, 0.3);
    auto p = m.lockProgramme();
    const ProgrammeArchiveIdentity id = p->programmeArchiveIdentity();
    ASSERT_EQ(p->programmeRequestLiveSnapshotPinned(11, id.sourceId, id.archiveEpoch, id.liveGeneration),
              owner::kSubmitQueued);
    owner::LiveSnapshotResult ready;
    // Polls the owner directly while p still holds the programme lock, so the owner must be able
    // to finish the snapshot without that lock.
    ASSERT_TRUE(kirvo::test::waitUntil([&] { return p->runningOwner()->pollLiveSnapshotFor(11, ready); }));
    ASSERT_EQ(ready.status, 0u);
    // The finished segment moves into the programme, which holds it from now on and returns the
    // key needed to read or release it.
    const ProgrammeLiveSnapshotKey key = p->installLiveSnapshot(std::move(*ready.segment));
    EXPECT_EQ(key.snapshotId, 1u);
    EXPECT_TRUE(p->liveSnapshotKeyMatchesLocked_(key));
    std::vector<ProgrammeTransportSpan> spans;
    EXPECT_TRUE(p->programmeLiveSnapshotTransport(key, 0, 16, spans));

    ProgrammeLiveSnapshotKey other = key;
    // One changed field is enough to make the key foreign for the match, for both reads and for
    // the release.
    other.prefixSelectionRevision += 1;
    EXPECT_FALSE(p->liveSnapshotKeyMatchesLocked_(other));
    EXPECT_FALSE(p->programmeLiveSnapshotTransport(other, 0, 16, spans));
    ProgrammeQuery::TimelinePage page;
    EXPECT_TRUE(p->programmeLiveSnapshotTimeline(key, 0, 10, page));
    EXPECT_EQ(page.status, ProgrammeQuery::kPageFilled);
    EXPECT_FALSE(p->programmeLiveSnapshotTimeline(other, 0, 10, page));
    // Releasing with a foreign key does nothing, so a late caller cannot drop a snapshot that is
    // not its own.
    p->programmeReleaseLiveSnapshot(other);
    EXPECT_NE(p->heldLiveSnapshot(), nullptr);
    p->programmeReleaseLiveSnapshot(key);
    EXPECT_EQ(p->heldLiveSnapshot(), nullptr);
}

TEST(ProgrammeAccess, AReadStillAwaitedIsRetiredWhenTheProgrammeParks) {
    MeterProcessorState m;
    ASSERT_TRUE(m.prepare(48000.0, kStereo));
    {
        auto p = m.lockProgramme();
        // The slot is filled by hand as a timeline read in progress would leave it: active, with a
        // command id that is really submitted, and a revolution other than the idle one.
        ProgrammeTimelineReadSlot& slot = p->readSlot();
        slot.active = true;
        slot.commandId = p->nextReadCommandId();
        slot.revolution = 300;
        ASSERT_EQ(p->programmeSubmit(stateRead(slot.commandId)), owner::kSubmitQueued);
    }
    m.release();
    auto p = m.lockProgramme();
    // Parking does not free the slot. It stays active and is marked retired, since the result it
    // waits for will not come.
    EXPECT_TRUE(p->readSlot().active);
    EXPECT_TRUE(p->readSlot().retired);
    owner::OwnedResult out;
    EXPECT_FALSE(p->programmePollForLocked_(p->readSlot().commandId, out)); // its result is gone
    p->readSlot().answered = true;
    // With the slot answered, reaping frees it and puts the revolution back from 300 to its idle
    // value.
    p->reapTimelineReadLocked_();
    EXPECT_FALSE(p->readSlot().active);
    EXPECT_EQ(p->readSlot().revolution, ProgrammeTimelineReadSlot::kIdleRevolution);
}

TEST(ProgrammeAccess, ArchivedGenerationsAnswerPagesSummaryAndInfo) {
    MeterProcessorState m;
    ASSERT_TRUE(m.prepare(48000.0, kStereo));
    play(m, 48000.0, 1.0);
    // The new rate ends generation 1 and archives it; generation 2 runs from here.
    ASSERT_TRUE(m.prepare(44100.0, kStereo));
    auto p = m.lockProgramme();
    const owner::StoppedProgrammeSegment* segment = p->findArchivedGeneration(1);
    ASSERT_NE(segment, nullptr);
    const std::uint64_t revision = segment->ingester->revision();
    // A second revision, separate from the ingester's. The summary and the timeline need both, the
    // hop and support pages only the first.
    const std::uint64_t selection = segment->query->selection().revision();

    Page<HopRow> hops;
    ASSERT_TRUE(p->programmeArchivedHops(1, 0, 4, revision, hops));
    EXPECT_EQ(hops.rows.size(), 4u);
    EXPECT_FALSE(p->programmeArchivedHops(2, 0, 4, revision, hops)); // the running one is not archived
    Page<SupportEligibility> support;
    EXPECT_TRUE(p->programmeArchivedSupport(1, 0, 4, revision, support));
    Selection::Checkpoint checkpoint;
    // The revision may be left out here, but one that is given has to match, as the next call
    // shows.
    EXPECT_TRUE(p->programmeArchivedSelection(1, checkpoint));
    EXPECT_FALSE(p->programmeArchivedSelection(1, checkpoint, {}, revision + 1));
    // Starts at 99 so that the 0 expected below must have been written by the call.
    std::uint32_t status = 99;
    ProgrammeQuery::Summary summary;
    ASSERT_TRUE(p->programmeArchivedSummary(1, revision, selection, status, summary));
    EXPECT_EQ(status, 0u);
    ProgrammeQuery::TimelinePage timeline;
    ASSERT_TRUE(p->programmeArchivedTimeline(1, 0, 10, revision, selection, timeline));
    EXPECT_EQ(timeline.status, ProgrammeQuery::kPageFilled);

    ProgrammeArchiveInfo info;
    std::string error;
    ASSERT_TRUE(ProgrammeLifecycle::programmeSegmentInfo(*segment, info, error)) << error;
    EXPECT_EQ(info.envelope.producerGeneration, 1u);
    EXPECT_TRUE(info.hasHops);
    EXPECT_EQ(info.captureFirst, 0);
    // One second was played from capture sample 0, which makes one whole second.
    EXPECT_EQ(info.captureWholeSeconds, 1);
    // A default segment holds no programme to describe; the call fails and puts the reason in
    // error.
    EXPECT_FALSE(ProgrammeLifecycle::programmeSegmentInfo(owner::StoppedProgrammeSegment{}, info, error));
    EXPECT_EQ(error, "invalid-segment");
}

TEST(ProgrammeAccess, TheSessionSummaryMergesHeldSegmentsOfThisSource) {
    MeterProcessorState m("plugin:session");
    ASSERT_TRUE(m.prepare(48000.0, kStereo));
    ProgrammeQuery::Summary summary;
    {
        auto p = m.lockProgramme();
        // Nothing has been played yet, so there is no summary even though epoch and source are
        // right. The scope also ends the lock before play and prepare.
        EXPECT_FALSE(p->programmeSessionSummaryLocked(p->archiveEpoch(), 0, nullptr, summary, "plugin:session"));
    }
    play(m, 48000.0, 3.0);
    // Archives the three seconds as generation 1, so the summary has a held segment to merge while
    // the new programme is still empty.
    ASSERT_TRUE(m.prepare(44100.0, kStereo));
    auto p = m.lockProgramme();
    const std::uint64_t epoch = p->archiveEpoch();
    // The summary is tied to the current epoch and to the source: an older epoch or another source
    // is refused, not answered with an empty summary.
    EXPECT_FALSE(p->programmeSessionSummaryLocked(epoch - 1, 0, nullptr, summary, "plugin:session"));
    EXPECT_FALSE(p->programmeSessionSummaryLocked(epoch, 0, nullptr, summary, "plugin:other"));
    ASSERT_TRUE(p->programmeSessionSummaryLocked(epoch, 0, nullptr, summary, "plugin:session"));
    EXPECT_TRUE(std::isfinite(summary.g10));
}

} // namespace
} // namespace kirvo::plugin
