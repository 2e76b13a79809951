/*
 * Checks how an owner behaves after its ingester has refused a slot. The fixture starts an owner
 * with a clock history and both update callbacks, offers one refused hop and waits for the faulted
 * state, so each test begins with the fault already in place. From there commands, snapshots,
 * suspend and stop are tried. The worker keeps making passes and answering, but programme updates
 * cease, later slots are only counted, and the fault travels with each answer, snapshot and
 * stopped segment.
 */
#include "OwnerTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

namespace kirvo::owner {
namespace {

using testing::validConfig;

// The callbacks run on the owner's side while the test reads the counters, hence the atomics. The
// fixture passes itself as the callback context, so it must outlive the owner's passes.
class OwnerFault : public ::testing::Test {
protected:
    void SetUp() override {
        Config config = validConfig();
        config.clockHistory = true;
        config.programmeUpdated = [](void* context, const ProgrammeIngester&, const ProgrammeQuery&,
                                     const ProgrammeTransportJournal&) {
            static_cast<OwnerFault*>(context)->programmeCalls.fetch_add(1);
        };
        config.programmeUpdatedContext = this;
        config.clockUpdated = [](void* context, const ClockHistory&) {
            static_cast<OwnerFault*>(context)->clockCalls.fetch_add(1);
        };
        config.clockUpdatedContext = this;
        owner = ProgrammeOwner::make(core, config);
        ASSERT_NE(owner, nullptr);
        // A fatal failure in SetUp skips the test body, so the tests can rely on a running owner
        // that has faulted.
        ASSERT_EQ(owner->start().code, 0u);
        // The core is idle, so the test may feed the queue itself: a hop the ingester refuses.
        ASSERT_EQ(owner->observerQueue().offerHop(testing::refusedHop()), kOfferQueued);
        ASSERT_TRUE(test::waitUntil([&] { return owner->state() == kOwnerFaulted; }));
    }
    // SetUp can fail before an owner exists, hence the null check. Stopping here matters because
    // members are destroyed in reverse order: the counters would go before the owner whose
    // callbacks use them. A repeated stop is harmless and answers 1.
    void TearDown() override {
        if (owner) owner->stop();
    }

    // Takes the next answer without comparing request ids, so it must be used for one command at a
    // time with no other answer outstanding.
    OwnedResult run(Command c) {
        OwnedResult r;
        EXPECT_EQ(testing::submitRetrying(*owner, c), kSubmitQueued);
        EXPECT_TRUE(testing::pollOne(*owner, r));
        return r;
    }

    MeterCore core{testing::kRate, testing::kChannels};
    std::unique_ptr<ProgrammeOwner> owner;
    std::atomic<int> programmeCalls{0};
    std::atomic<int> clockCalls{0};
};

TEST_F(OwnerFault, PassesGoOnWithoutProgrammeUpdates) {
    // The pass that faulted already skipped the call; no later pass makes it.
    const int programme = programmeCalls.load();
    const int clock = clockCalls.load();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(run(Command{}).status, kResultOk);
    // The clock callback serves as the heartbeat. Without proof of three more passes, the
    // unchanged programme count would show nothing.
    ASSERT_TRUE(test::waitUntil([&] { return clockCalls.load() >= clock + 3; })) << "passes go on";
    EXPECT_EQ(programmeCalls.load(), programme);
}

TEST_F(OwnerFault, EveryAnswerCarriesTheFaultAndClockCommandsAnswerFaulted) {
    // Later slots are counted, never ingested.
    owner->observerQueue().offerHop(testing::refusedHop());
    ASSERT_TRUE(test::waitUntil([&] { return owner->droppedAfterFault() == 1; }));

    Command state;
    state.type = kCommandIngesterState;
    const OwnedResult s = run(state);
    EXPECT_EQ(s.status, kResultOk);
    EXPECT_EQ(s.state.acceptedSlots, 0u) << "the refused slot changed nothing";
    // The fault status doubles as the index into the outcome counts, so the refused slot is found
    // there exactly once although no slot was accepted.
    EXPECT_EQ(s.state.outcomeCounts[s.faultStatus], 1u);

    Command retain;
    retain.type = kCommandRetainRange;
    retain.range = {0, 10};
    // The revisions come from the answer just received, so the request matches the owner's current
    // state and can be answered with kResultOk.
    retain.revision = s.revision;
    retain.selectionRevision = s.selectionRevision;
    Command summary;
    summary.type = kCommandSummary;
    Command statistics;
    statistics.type = kCommandHistoryStatistics;
    statistics.expectedGeneration = owner->producerGeneration();
    statistics.selectionRevision = s.selectionRevision;
    // Copied from statistics to keep the generation and selection revision; only the type differs.
    Command radar = statistics;
    radar.type = kCommandSourceStreamRadar;

    for (const Command& c : {state, retain, summary, statistics, radar}) {
        const OwnedResult r = run(c);
        EXPECT_TRUE(r.faulted) << "type " << c.type;
        // The refused hop was the first slot of the queue, so its ordinal is 0. The second one
        // offered above must not replace it.
        EXPECT_EQ(r.faultOrdinal, 0u);
        EXPECT_EQ(r.faultStatus, static_cast<std::uint32_t>(kIngestHopRejected));
        // Relies on the numbering of the commands: types from kCommandTrackedRadar upwards count
        // as clock commands. A new command type has to be placed on the right side of that limit.
        const bool clock = c.type >= kCommandTrackedRadar;
        EXPECT_EQ(r.status, clock ? kResultFaulted : kResultOk) << "type " << c.type;
        if (clock) {
            EXPECT_EQ(r.kind, kKindNone);
        }
    }

    // Snapshots are still made and carry the fault too.
    ASSERT_EQ(testing::requestSnapshotRetrying(*owner, 8), 0u);
    LiveSnapshotResult live;
    ASSERT_TRUE(test::waitUntil([&] { return owner->pollLiveSnapshot(live); }));
    ASSERT_EQ(live.status, 0u);
    EXPECT_TRUE(live.segment->fault.faulted);
    EXPECT_EQ(owner->suspend().status, 2u) << "a faulted owner is not suspended";
}

// Stop must hand over the cause of the fault twice, in its report and in the segment, and must not
// turn the faulted state into stopped.
TEST_F(OwnerFault, StopKeepsTheFaultAndTheSegmentHoldsIt) {
    const StopReport report = owner->stop();
    EXPECT_EQ(report.status, 0u);
    EXPECT_EQ(owner->state(), kOwnerFaulted) << "a faulted owner stays faulted through stop";
    ASSERT_TRUE(report.fault.faulted);
    EXPECT_EQ(report.fault.rejectedSequence, 0u);
    EXPECT_EQ(report.fault.rejectedStatus, static_cast<std::uint32_t>(kIngestHopRejected));
    // Builds the slot that the queue must have held: sequence 0 and the same hop. The comparison
    // covers each byte of the Slot, padding included, so refusedHop has to give identical content
    // on each call.
    const Slot expected = makeHopSlot(0, testing::refusedHop());
    EXPECT_EQ(std::memcmp(&report.fault.rejectedSlot, &expected, sizeof(Slot)), 0) << "the whole refused slot";
    EXPECT_EQ(report.droppedAfterFault, 1u) << "the detach mapping of stop";

    // The segment is still available after a fault, with the clock history that SetUp asked for.
    StoppedProgrammeSegment segment = owner->takeStoppedSegment();
    ASSERT_FALSE(segment.empty());
    EXPECT_TRUE(segment.fault.faulted);
    EXPECT_EQ(segment.fault.rejectedSequence, 0u);
    EXPECT_EQ(segment.fault.rejectedStatus, report.fault.rejectedStatus);
    EXPECT_EQ(std::memcmp(&segment.fault.rejectedSlot, &expected, sizeof(Slot)), 0);
    EXPECT_NE(segment.clockHistory, nullptr);
    EXPECT_EQ(owner->stop().status, 1u);
}

} // namespace
} // namespace kirvo::owner
