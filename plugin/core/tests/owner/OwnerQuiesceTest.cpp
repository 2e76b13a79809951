#include "OwnerTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>

#include <unistd.h>

namespace kirvo::owner {
namespace {

using testing::validConfig;

// An owner whose worker is held at the end of a pass while the test thread, playing the audio
// thread (the core stays idle), fills the queues past their capacity. Stop and suspend then meet
// full queues with records still pending in the producer.
class OwnerQuiesce : public ::testing::Test {
protected:
    void SetUp() override {
        Config config = validConfig();
        config.flushDeadlineMs = flushDeadlineMs;
        config.programmeUpdated = &testing::WorkerGate::onPass;
        config.programmeUpdatedContext = &gate;
        owner = ProgrammeOwner::make(core, config);
        ASSERT_NE(owner, nullptr);
        ASSERT_EQ(owner->start().code, 0u);
        ASSERT_TRUE(gate.close());
    }
    void TearDown() override {
        gate.hold.store(false);
        if (releaser.joinable()) releaser.join();
        owner->stop();
    }

    // Fills the transport ring; the last `pending` steps become one pending gap.
    void overfillTransport(std::int64_t pending) {
        const auto steps = static_cast<std::int64_t>(ProgrammeOwner::TransportQueue::capacity()) - 1 + pending;
        for (std::int64_t b = 0; b < steps; ++b) owner->pushTransport(testing::transportStep(b * 480));
    }
    // Releases the worker from another thread once `ready` holds.
    template <typename F>
    void releaseWhen(F ready) {
        releaser = std::thread([this, ready] {
            EXPECT_TRUE(test::waitUntil(ready));
            gate.hold.store(false);
        });
    }
    // True while the test thread sleeps in the kernel. Once stop has switched the producers off it
    // takes no lock anyone holds and sleeps nowhere but in joining the worker, which it does only
    // after asking it to stop: a worker let go then drains as a stopping worker, however late.
    bool stopWaitsForTheWorker() const {
        std::ifstream stat("/proc/self/task/" + std::to_string(testThread) + "/stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t name = line.rfind(')'); // the state follows the parenthesised name
        return name != std::string::npos && name + 2 < line.size() && line[name + 2] == 'S';
    }

    std::uint32_t flushDeadlineMs = 0; // one try per flush: full queues keep their records pending
    const pid_t testThread = gettid();
    MeterCore core{testing::kRate, testing::kChannels};
    testing::WorkerGate gate;
    std::unique_ptr<ProgrammeOwner> owner;
    std::thread releaser;
};

TEST_F(OwnerQuiesce, StopReportsThePendingLossAndCountsWhatItDrained) {
    ProgrammeOwner::ObserverQueue& q = owner->observerQueue();
    for (std::size_t i = 0; i < ProgrammeOwner::ObserverQueue::capacity() + 2; ++i) q.offerHop(testing::refusedHop());
    ASSERT_TRUE(q.lossPending());
    const std::uint64_t queued = q.size();
    // Once stop has given up on the loss it detaches the producer and goes on to join the worker.
    releaseWhen([&] { return !q.producerAttached() && stopWaitsForTheWorker(); });

    const StopReport report = owner->stop();
    ASSERT_EQ(report.status, 0u);
    EXPECT_TRUE(report.pendingLoss);
    EXPECT_GE(report.pendingLossDescriptor.hopDropped, 3u);
    EXPECT_EQ(report.drainedAfterStop, queued) << "every queued slot was drained after stop was asked";

    const StoppedProgrammeSegment segment = owner->takeStoppedSegment();
    EXPECT_TRUE(segment.pendingLoss);
    EXPECT_EQ(segment.pendingLossDescriptor, report.pendingLossDescriptor);
}

TEST_F(OwnerQuiesce, StopDrainsEveryTransportStepAndKeepsTheGapInTheJournal) {
    overfillTransport(4);
    const std::int64_t queued = static_cast<std::int64_t>(owner->transportQueue().size());
    // Stop switches the producer off, tries the gap once and then waits for the worker: let it go only
    // after that one try, so that the gap stays pending.
    releaseWhen([&] {
        return owner->transportQueue().nextSequence() == ProgrammeOwner::TransportQueue::kProducerOff &&
               stopWaitsForTheWorker();
    });

    ASSERT_EQ(owner->stop().status, 0u);
    owner->pushTransport(testing::transportStep((queued + 4) * 480));
    EXPECT_EQ(owner->transportQueue().size(), 0u) << "the producer is off for good";

    const StoppedProgrammeSegment segment = owner->takeStoppedSegment();
    ASSERT_EQ(segment.journal.size(), 2u);
    const ProgrammeTransportSpan& steps = segment.journal.at(0);
    EXPECT_FALSE(steps.gap);
    EXPECT_EQ(steps.firstOrdinal, 0u);
    EXPECT_EQ(steps.lastOrdinal, static_cast<std::uint64_t>(queued - 1)) << "drained to the last queued step";
    const ProgrammeTransportSpan& gap = segment.journal.at(1);
    EXPECT_TRUE(gap.gap);
    EXPECT_EQ(gap.firstOrdinal, static_cast<std::uint64_t>(queued));
    EXPECT_EQ(gap.lastOrdinal, static_cast<std::uint64_t>(queued + 3));
    EXPECT_EQ(gap.captureBegin, queued * 480);
}

class OwnerSuspendFlush : public OwnerQuiesce {
protected:
    // Suspend waits for the worker to make room for the gap: a bound only a hang reaches.
    OwnerSuspendFlush() {
        flushDeadlineMs = static_cast<std::uint32_t>(std::chrono::milliseconds(test::kHangBound).count());
    }
};

TEST_F(OwnerSuspendFlush, SuspendFlushesTheGapAndAnswersSnapshotsItMeetsWithoutASegment) {
    overfillTransport(3);
    const std::int64_t queued = static_cast<std::int64_t>(owner->transportQueue().size());
    // Requested while the worker is held past the point where a pass takes requests: the next pass,
    // the first one of the suspension, answers them.
    ASSERT_EQ(owner->requestLiveSnapshot(1), 0u);
    ASSERT_EQ(owner->requestHostSnapshot(2), 0u);
    // Suspension has begun once the requests are refused as such.
    releaseWhen([&] { return owner->requestHostSnapshot(3) == 3u; });

    SuspendReport report = owner->suspend();
    ASSERT_EQ(report.status, 0u);
    LiveSnapshotResult live, host;
    ASSERT_TRUE(owner->pollLiveSnapshot(live));
    ASSERT_TRUE(owner->pollHostSnapshot(host));
    EXPECT_EQ(live.requestId, 1u);
    EXPECT_EQ(live.status, 2u);
    EXPECT_EQ(live.segment, nullptr);
    EXPECT_EQ(host.requestId, 2u);
    EXPECT_EQ(host.status, 2u);
    EXPECT_EQ(host.segment, nullptr);

    const LiveSnapshotResult copy = owner->snapshotSuspended(4);
    ASSERT_EQ(copy.status, 0u);
    const ProgrammeTransportJournal& journal = copy.segment->journal;
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal.at(0).lastOrdinal, static_cast<std::uint64_t>(queued - 1));
    EXPECT_TRUE(journal.at(1).gap) << "the gap reached the journal before the worker parked";
    EXPECT_EQ(journal.at(1).lastOrdinal, static_cast<std::uint64_t>(queued + 2));
    EXPECT_TRUE(owner->resume(&report));
}

} // namespace
} // namespace kirvo::owner
