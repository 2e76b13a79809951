/*
 * Tests the evidence a clock history gathers about the offset between the reference clock and the
 * host timeline, and the seeding of a new history from a saved one. The first test hands built
 * transport steps straight to the history and reads the evidence back as the steps go wrong one
 * way at a time. The second records ten hops, drains them, seeds a new history at epoch 3 and
 * records on top of what it took over.
 */
#include "ClockTestSupport.h"

#include <gtest/gtest.h>

namespace kirvo::owner {
namespace {

using namespace testing;

constexpr double kRate = 48000.0;

// Builds a playing step of 480 frames whose coordinates agree with each other. For captureBegin 0
// the host sample is 96000, which is 2.0 s, so the reference reads 2.0 + 3600.0 + 1.5 = 3603.5 s.
// A nonzero referenceShift is the way to move a step off the constant offset.
ProgrammeTransportStep step(std::uint64_t clockEpoch, std::int64_t captureBegin, double referenceShift = 0.0) {
    ProgrammeTransportStep s;
    s.captureBegin = captureBegin;
    s.frames = 480;
    s.hostSampleBegin = 96000 + captureBegin;
    s.hasHostSample = true;
    s.playing = true;
    s.editOriginSeconds = 3600.0;
    s.hasEditOrigin = true;
    s.continuity = 1;
    s.coordinatesPresent = true;
    s.hasReferenceSeconds = true;
    s.clockEpoch = clockEpoch;
    // The reference clock runs 1.5 s ahead of the host timeline.
    s.referenceSeconds = static_cast<double>(s.hostSampleBegin) / kRate + 3600.0 + 1.5 + referenceShift;
    return s;
}

TEST(ClockEvidence, StepsProveAConstantOffsetOrBreakIt) {
    auto history = makeHistory(8, false);
    history->observeCoordinates_(step(1, 0), kRate);
    history->observeCoordinates_(step(1, 480), kRate);
    CoordinateEvidence evidence = history->coordinateEvidence();
    EXPECT_TRUE(evidence.observed && evidence.offsetKnown);
    EXPECT_FALSE(evidence.broken || evidence.drifted);
    EXPECT_NEAR(evidence.offsetSeconds, 1.5, 1e-9);
    EXPECT_EQ(evidence.nextCaptureBegin, 960);
    EXPECT_TRUE(evidence.valid());

    // Capture position 960 follows on from 480 + 480, so the shift of one microsecond is the sole
    // reason for the drift.
    history->observeCoordinates_(step(1, 960, 1e-6), kRate);
    EXPECT_TRUE(history->coordinateEvidence().drifted);
    // A gapless step would begin at 1440; the jump to 4000 breaks the evidence, yet
    // nextCaptureBegin still moves on to 4480.
    history->observeCoordinates_(step(1, 4000), kRate);
    EXPECT_TRUE(history->coordinateEvidence().broken);
    // This step starts exactly where the last one ended, so only its epoch can cause it to be
    // ignored. Had it been taken, nextCaptureBegin would be 4960.
    history->observeCoordinates_(step(0, 4480), kRate);
    EXPECT_EQ(history->coordinateEvidence().nextCaptureBegin, 4480) << "an older epoch is ignored";

    history->observeCoordinates_(step(2, 0), kRate);
    evidence = history->coordinateEvidence();
    EXPECT_FALSE(evidence.broken || evidence.drifted) << "a newer epoch starts again";
    EXPECT_EQ(evidence.stepSequence, 2u);

    ProgrammeTransportStep bare = step(2, 480);
    bare.coordinatesPresent = false;
    history->observeCoordinates_(bare, kRate);
    EXPECT_TRUE(history->coordinateEvidence().broken);
    // The bare step breaks the evidence without advancing it: 480 is still the end of the first
    // step of epoch 2.
    EXPECT_EQ(history->coordinateEvidence().nextCaptureBegin, 480);
}

TEST(ClockEvidence, SeedingCarriesTheTimelineIntoANewEpoch) {
    constexpr double kOrigin = 20.0;
    auto saved = makeHistory(64);
    saved->setNextHopFlags(true, true);
    for (std::uint64_t n = 1; n <= 10; ++n) {
        // Hop n lands in the middle of cell n - 1, so ten hops fill cells 0 to 9 and the seeded
        // highCell is 9.
        saved->setPendingCoordinates({true, 0, 4800, true, true, midCell(kOrigin, static_cast<std::int64_t>(n - 1))});
        feed(*saved, 1, n, n);
    }
    drainAll(*saved);

    auto fresh = makeHistory(64);
    ASSERT_TRUE(fresh->seedHistory_(*saved, 3));
    EXPECT_FALSE(fresh->seedHistory_(*saved, 3)) << "only a history with nothing tracked yet";
    const ReplayedHistory* tracked = fresh->tracked();
    EXPECT_EQ(tracked->originSeconds, kOrigin);
    EXPECT_EQ(tracked->highCell, 9);
    EXPECT_EQ(tracked->displayCounter, 0u);
    EXPECT_TRUE(fresh->coordinateEvidence().observed && fresh->coordinateEvidence().broken);

    fresh->setNextHopFlags(true, true);
    // The new epoch records at cell 12, past the seeded cells. Cell 5 must still be observed
    // afterwards, which shows that the append did not reset the grid.
    fresh->setPendingCoordinates({true, 0, 4800, true, true, midCell(kOrigin, 12)});
    feed(*fresh, 3, 1, 1);
    drainAll(*fresh);
    EXPECT_EQ(fresh->replayStatus(), kReplayAppended);
    EXPECT_EQ(fresh->tracked()->cells[12].kind, kHistoryObserved);
    EXPECT_EQ(fresh->tracked()->cells[5].kind, kHistoryObserved);
}

} // namespace
} // namespace kirvo::owner
