/*
 * Walks owners through start, submit, snapshot, suspend, resume, stop and segment hand-over, and
 * checks the answer and the state left behind. A table crosses lifecycle states with calls; the
 * tests after it cover what needs a sequence, such as unwinding a refused start, the order of
 * answers at stop, an expired suspend and the snapshot slots. A worker runs beside the test
 * thread, so tests wait on conditions or pass counts instead of sleeping for a fixed time. A
 * started owner must be stopped before it is destroyed, which the final death test confirms.
 */
#include "OwnerTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>

namespace kirvo::owner {
namespace {

using testing::validConfig;

// The enumerators of Setup and Call index the name arrays below, so both must keep the same order.
enum Setup { Created, Running, Faulted, Suspended, Stopped, Failed };
enum Call { Start, Submit, RequestLive, RequestHost, Suspend, Resume, Stop, TakeSegment };

const char* setupName(Setup s) {
    static const char* names[] = {"Created", "Running", "Faulted", "Suspended", "Stopped", "Failed"};
    return names[s];
}
const char* callName(Call c) {
    static const char* names[] = {"Start",   "Submit", "RequestLive", "RequestHost",
                                  "Suspend", "Resume", "Stop",        "TakeSegment"};
    return names[c];
}

// An owner brought into one lifecycle state.
struct OwnerInState {
    // Declared before the owner so that it is destroyed after it; the owner works on this core.
    MeterCore core{testing::kRate, testing::kChannels};
    std::unique_ptr<ProgrammeOwner> owner;

    // Takes the shortest real path to each state. Its checks are EXPECT because a constructor
    // cannot use the fatal ASSERT macros.
    explicit OwnerInState(Setup setup) {
        owner = ProgrammeOwner::make(core, validConfig());
        if (setup == Failed) {
            // Audio since the last boundary: the core refuses the programme observer.
            testing::Tone tone;
            // The audio has to be processed before start, since it is start that gets refused:
            // code 5, with the core's own status -3 beside it.
            core.process(tone.next(480), 480);
        }
        // Leaves before start, so the owner remains as make returned it.
        if (setup == Created) return;
        const StartOutcome started = owner->start();
        if (setup == Failed) {
            EXPECT_EQ(started.code, 5u);
            EXPECT_EQ(started.coreStatus, -3);
            return;
        }
        EXPECT_EQ(started.code, 0u);
        if (setup == Faulted) {
            // The fault is raised when the worker reads the hop, not when it is offered, so the
            // wait below is needed before the table's call is made.
            EXPECT_EQ(owner->observerQueue().offerHop(testing::refusedHop()), kOfferQueued);
            EXPECT_TRUE(test::waitUntil([&] { return owner->state() == kOwnerFaulted; }));
        }
        if (setup == Suspended) {
            EXPECT_EQ(owner->suspend().status, 0u);
        }
        if (setup == Stopped) {
            EXPECT_EQ(owner->stop().status, 0u);
        }
    }
    // Runs for each state, including never started, failed and already stopped, where stop merely
    // answers a non-zero status. Without it a running owner would reach its destructor and trip
    // the debug assertion.
    ~OwnerInState() { owner->stop(); }
};

// One table cell: the call made in a given state, its answer and the state that must follow.
// Refused calls must leave the state as it was.
struct Expect {
    Setup setup;
    Call call;
    std::uint32_t answer;     // the call's code (bools as 0/1; TakeSegment: 1 when a segment came)
    std::uint32_t stateAfter;
};

class OwnerStateTable : public ::testing::TestWithParam<Expect> {};

// Builds a new core and owner for each cell, so no cell depends on an earlier one.
TEST_P(OwnerStateTable, CallAnswersAndLeavesState) {
    const Expect& e = GetParam();
    OwnerInState s(e.setup);
    ProgrammeOwner& o = *s.owner;
    // A value that no row expects, so a call missing from the switch fails instead of passing as
    // 0.
    std::uint32_t answer = 99;
    switch (e.call) {
    case Start: answer = o.start().code; break;
    case Submit: answer = testing::submitRetrying(o, Command{}); break;
    case RequestLive: answer = testing::requestSnapshotRetrying(o, 1); break;
    // The last argument selects the host snapshot instead of the live one.
    case RequestHost: answer = testing::requestSnapshotRetrying(o, 1, true); break;
    case Suspend: answer = o.suspend().status; break;
    case Resume: answer = o.resume() ? 1 : 0; break;
    case Stop: answer = o.stop().status; break;
    case TakeSegment: answer = o.takeStoppedSegment().empty() ? 0 : 1; break;
    }
    EXPECT_EQ(answer, e.answer);
    EXPECT_EQ(o.state(), e.stateAfter);
}

// Rows: the calls; columns: created, running, faulted, suspended, stopped, failed.
const Expect kTable[] = {
    {Created, Start, 0, kOwnerRunning}, {Running, Start, 1, kOwnerRunning}, {Faulted, Start, 1, kOwnerFaulted},
    {Suspended, Start, 1, kOwnerSuspended}, {Stopped, Start, 1, kOwnerStopped}, {Failed, Start, 1, kOwnerFailed},

    {Created, Submit, 5, kOwnerCreated}, {Running, Submit, 0, kOwnerRunning}, {Faulted, Submit, 0, kOwnerFaulted},
    {Suspended, Submit, 3, kOwnerSuspended}, {Stopped, Submit, 3, kOwnerStopped}, {Failed, Submit, 5, kOwnerFailed},

    {Created, RequestLive, 4, kOwnerCreated}, {Running, RequestLive, 0, kOwnerRunning},
    {Faulted, RequestLive, 0, kOwnerFaulted}, {Suspended, RequestLive, 3, kOwnerSuspended},
    {Stopped, RequestLive, 3, kOwnerStopped}, {Failed, RequestLive, 4, kOwnerFailed},

    {Created, RequestHost, 4, kOwnerCreated}, {Running, RequestHost, 0, kOwnerRunning},
    {Suspended, RequestHost, 3, kOwnerSuspended}, {Stopped, RequestHost, 3, kOwnerStopped},

    {Created, Suspend, 2, kOwnerCreated}, {Running, Suspend, 0, kOwnerSuspended}, {Faulted, Suspend, 2, kOwnerFaulted},
    {Suspended, Suspend, 1, kOwnerSuspended}, {Stopped, Suspend, 2, kOwnerStopped}, {Failed, Suspend, 2, kOwnerFailed},

    {Created, Resume, 0, kOwnerCreated}, {Running, Resume, 0, kOwnerRunning}, {Faulted, Resume, 0, kOwnerFaulted},
    {Suspended, Resume, 1, kOwnerRunning}, {Stopped, Resume, 0, kOwnerStopped}, {Failed, Resume, 0, kOwnerFailed},

    {Created, Stop, 2, kOwnerCreated}, {Running, Stop, 0, kOwnerStopped}, {Faulted, Stop, 0, kOwnerFaulted},
    {Suspended, Stop, 0, kOwnerStopped}, {Stopped, Stop, 1, kOwnerStopped}, {Failed, Stop, 2, kOwnerFailed},

    {Created, TakeSegment, 0, kOwnerCreated}, {Running, TakeSegment, 0, kOwnerRunning},
    {Faulted, TakeSegment, 0, kOwnerFaulted}, {Suspended, TakeSegment, 0, kOwnerSuspended},
    {Stopped, TakeSegment, 1, kOwnerStopped}, {Failed, TakeSegment, 0, kOwnerFailed},
};

// State and call together form the test name, for example CreatedStart, so each pair may appear
// only once in the table.
INSTANTIATE_TEST_SUITE_P(Table, OwnerStateTable, ::testing::ValuesIn(kTable), [](const auto& info) {
    return std::string(setupName(info.param.setup)) + callName(info.param.call);
});

// A refused start must release what it attached itself and nothing that belongs to someone else.
// Three refusals or successes follow each other on the same core, so anything left attached would
// show up in the next start.
TEST(OwnerLifecycle, StartRefusalsUnwindOnlyWhatTheOwnerAttached) {
    MeterCore core(testing::kRate, testing::kChannels);

    // Another producer holds the queue: nothing is attached, and the other's flag stays.
    auto claimed = ProgrammeOwner::make(core, validConfig());
    // Sets the flag by hand to imitate another producer; the owner must then refuse with code 3
    // before it reaches the core, whose status stays 0.
    claimed->observerQueue().setProducerAttached(true);
    const StartOutcome busyQueue = claimed->start();
    EXPECT_EQ(busyQueue.code, 3u);
    EXPECT_EQ(busyQueue.coreStatus, 0);
    EXPECT_EQ(claimed->state(), kOwnerFailed);
    EXPECT_TRUE(claimed->observerQueue().producerAttached());
    EXPECT_FALSE(claimed->observerQueue().consumerAttached());
    claimed->observerQueue().setProducerAttached(false); // the other producer goes away

    // A clock projection holds the core's clock observer: the next owner attaches its programme
    // observer, is refused the clock one, and must detach the first again.
    auto projection = ProgrammeOwner::makeClockProjection(core, validConfig());
    ASSERT_EQ(projection->start().code, 0u);
    Config withClock = validConfig();
    // This makes the owner want both observers. The programme one is free, the clock one is taken,
    // so start fails halfway with code 6.
    withClock.clockHistory = true;
    auto refused = ProgrammeOwner::make(core, withClock);
    EXPECT_EQ(refused->start().code, 6u);
    EXPECT_EQ(refused->state(), kOwnerFailed);
    // The flags alone would not prove that the core let go of the observer; the start of the next
    // owner does.
    EXPECT_FALSE(refused->observerQueue().producerAttached());
    EXPECT_FALSE(refused->observerQueue().consumerAttached());
    auto next = ProgrammeOwner::make(core, validConfig());
    EXPECT_EQ(next->start().code, 0u) << "the programme observer is free again";

    // Only these two owners got as far as running, so only they need a stop before destruction.
    next->stop();
    projection->stop();
}

// Stop on an owner that never ran answers 2 and leaves the state at created, yet it still closes
// the owner: the next stop answers 1 and start is refused.
TEST(OwnerLifecycle, StopNeverStartedThenAgain) {
    OwnerInState s(Created);
    EXPECT_EQ(s.owner->stop().status, 2u);
    EXPECT_EQ(s.owner->stop().status, 1u);
    EXPECT_EQ(s.owner->start().code, 1u) << "stopped for good: nothing may attach any more";
    EXPECT_EQ(s.owner->state(), kOwnerCreated);
    EXPECT_EQ(s.owner->submit(Command{}), kSubmitClosed);
    EXPECT_TRUE(s.owner->takeStoppedSegment().empty());
}

// Counts worker passes, so that a test can wait until the worker has looked at its rings twice.
struct PassCounter {
    // Must be declared before the owner that uses it, so that it is still there while the worker
    // calls back.
    std::atomic<int> passes{0};
    static void onPass(void* context, const ProgrammeIngester&, const ProgrammeQuery&,
                       const ProgrammeTransportJournal&) {
        static_cast<PassCounter*>(context)->passes.fetch_add(1);
    }
    // One more pass would not be enough, because the pass in progress may have looked at the rings
    // before the count was read. With 7 read, callback 8 can belong to that old pass, while the
    // pass behind callback 9 began its look afterwards.
    void waitTwoPasses() {
        const int from = passes.load();
        EXPECT_TRUE(test::waitUntil([&] { return passes.load() >= from + 2; }));
    }
};

// Fills each place where a command or answer can rest, then checks that stop returns them all in
// order. With two result slots and four command slots that makes 2 + 1 held back + 4 = 7 entries.
TEST(OwnerLifecycle, StopDeliversQueuedAnswersOldestFirstThenClosedOnes) {
    MeterCore core(testing::kRate, testing::kChannels);
    PassCounter counter;
    Config config = validConfig();
    config.cmdSlots = 4;
    config.resultSlots = 2;
    config.programmeUpdated = &PassCounter::onPass;
    config.programmeUpdatedContext = &counter;
    auto owner = ProgrammeOwner::make(core, config);
    ASSERT_NE(owner, nullptr);
    ASSERT_EQ(owner->start().code, 0u);

    // Ids count up from 1 so that the position in the outbox can be checked against the id.
    auto stateCommand = [](std::uint64_t id) {
        Command c;
        c.type = kCommandIngesterState;
        c.requestId = id;
        return c;
    };
    // Two answers fill the result ring and the third is held back.
    for (std::uint64_t id = 1; id <= 3; ++id)
        ASSERT_EQ(testing::submitRetrying(*owner, stateCommand(id)), kSubmitQueued);
    counter.waitTwoPasses();
    // With an answer held back nothing more runs: these wait in the command ring, which then is full.
    for (std::uint64_t id = 4; id <= 7; ++id)
        ASSERT_EQ(testing::submitRetrying(*owner, stateCommand(id)), kSubmitQueued);
    // Gives the worker the chance to take a command by mistake. If it did, the ring would have
    // room and command 8 would be accepted.
    counter.waitTwoPasses();
    EXPECT_EQ(testing::submitRetrying(*owner, stateCommand(8)), kSubmitRingFull);

    StopReport report = owner->stop();
    ASSERT_EQ(report.status, 0u);
    // Command 8 was refused, so its submitter already has the answer and it must not appear here.
    ASSERT_EQ(report.outbox.size(), 7u);
    for (std::size_t i = 0; i < report.outbox.size(); ++i) {
        const OwnedResult& r = report.outbox[i];
        EXPECT_EQ(r.requestId, i + 1);
        EXPECT_EQ(r.type, kCommandIngesterState);
        // Entries 0 to 2 were executed before the stop and keep their result. Entries 3 to 6 were
        // still waiting, so they come back as closed, with no payload.
        EXPECT_EQ(r.status, i < 3 ? kResultOk : kResultClosed) << "answer " << i;
        EXPECT_EQ(r.kind, i < 3 ? kKindIngesterState : kKindNone) << "answer " << i;
    }
    OwnedResult none;
    EXPECT_FALSE(owner->pollResult(none)) << "the rings were emptied into the report";
}

// Shows that an answer nobody polled is not lost by a suspend: it comes back in the report. It
// also checks which calls work only while suspended.
TEST(OwnerLifecycle, SuspendCollectsOutboxAndResumeRunsOn) {
    MeterCore core(testing::kRate, testing::kChannels);
    auto owner = ProgrammeOwner::make(core, validConfig());
    ASSERT_EQ(owner->start().code, 0u);
    Command c;
    c.requestId = 41;
    ASSERT_EQ(testing::submitRetrying(*owner, c), kSubmitQueued);
    // A pass answers snapshot requests before commands, and the command was queued first: once the
    // snapshot is out, the command has been (or is being) executed in a pass that began unsuspended.
    ASSERT_EQ(testing::requestSnapshotRetrying(*owner, 5), 0u);
    LiveSnapshotResult live;
    ASSERT_TRUE(test::waitUntil([&] { return owner->pollLiveSnapshot(live); }));
    EXPECT_EQ(live.requestId, 5u);
    EXPECT_EQ(live.status, 0u);
    ASSERT_NE(live.segment, nullptr);
    EXPECT_TRUE(live.segment->livePrefix);

    SuspendReport report = owner->suspend();
    ASSERT_EQ(report.status, 0u);
    ASSERT_EQ(report.outbox.size(), 1u);
    EXPECT_EQ(report.outbox[0].requestId, 41u);
    EXPECT_EQ(report.outbox[0].status, kResultOk);
    // Snapshots of a suspended owner bypass the worker's request slots. The same call answers 2
    // once the owner has been resumed.
    EXPECT_EQ(owner->snapshotSuspended(9).status, 0u);
    GraphWindow window;
    EXPECT_EQ(owner->previewClockGraphSuspended(0.0, 1.0, window), 6u) << "programme owners do no clock edits";

    EXPECT_TRUE(owner->resume(&report));
    EXPECT_EQ(owner->state(), kOwnerRunning);
    EXPECT_EQ(owner->snapshotSuspended(9).status, 2u);
    ASSERT_EQ(testing::submitRetrying(*owner, c), kSubmitQueued);
    OwnedResult r;
    ASSERT_TRUE(testing::pollOne(*owner, r));
    EXPECT_EQ(r.requestId, 41u);
    EXPECT_EQ(owner->stop().status, 0u);
}

// With the worker held and the queue full, suspend cannot finish its flush. It must give up at
// once, answer 3 and return the owner to running instead of leaving it half suspended.
TEST(OwnerLifecycle, SuspendWithZeroDeadlineAndFullQueueExpiresAndRunsOn) {
    MeterCore core(testing::kRate, testing::kChannels);
    // Declared before the owner, whose callbacks use it until stop.
    testing::WorkerGate gate;
    Config config = validConfig();
    config.flushDeadlineMs = 0;
    config.programmeUpdated = &testing::WorkerGate::onPass;
    config.programmeUpdatedContext = &gate;
    auto owner = ProgrammeOwner::make(core, config);
    ASSERT_EQ(owner->start().code, 0u);
    gate.hold.store(true);
    // Waiting for held is essential: before that the worker could still drain hops and the ring
    // might never fill.
    ASSERT_TRUE(test::waitUntil([&] { return gate.held.load(); }));

    // The core is idle, so the test thread may play the producer: overfill the ring.
    ProgrammeOwner::ObserverQueue& q = owner->observerQueue();
    // Two offers more than the ring can hold, so some hops are certainly turned away and the queue
    // has a loss to report that has no slot yet.
    for (std::size_t i = 0; i < ProgrammeOwner::ObserverQueue::capacity() + 2; ++i) q.offerHop(testing::refusedHop());
    ASSERT_TRUE(q.lossPending());

    const SuspendReport report = owner->suspend();
    EXPECT_EQ(report.status, 3u);
    EXPECT_EQ(owner->state(), kOwnerRunning);
    // Released only after suspend has answered, since a moving worker could make room and let the
    // flush succeed. It has to happen before the waits below, which need the worker to drain the
    // ring.
    gate.hold.store(false);
    EXPECT_EQ(testing::submitRetrying(*owner, Command{}), kSubmitQueued) << "the owner keeps running";

    // The worker now drains the ring (the first hop faults the owner); stop then finds room for the loss.
    ASSERT_TRUE(test::waitUntil([&] { return q.size() == 0; }));
    const StopReport stopped = owner->stop();
    EXPECT_EQ(stopped.status, 0u);
    EXPECT_FALSE(stopped.pendingLoss);
    // 4,094 hops after the refused one, the loss slot and the core's detach mapping.
    EXPECT_EQ(stopped.droppedAfterFault, ProgrammeOwner::ObserverQueue::capacity());
    EXPECT_TRUE(stopped.fault.faulted);
}

// There is one live slot and one host slot. Each is taken from the request until its result is
// polled or cancelled, and a second request meanwhile answers 2.
TEST(OwnerLifecycle, CancelledLiveSnapshotFreesTheSlot) {
    MeterCore core(testing::kRate, testing::kChannels);
    auto owner = ProgrammeOwner::make(core, validConfig());
    ASSERT_EQ(owner->start().code, 0u);
    ASSERT_EQ(testing::requestSnapshotRetrying(*owner, 3), 0u);
    EXPECT_EQ(testing::requestSnapshotRetrying(*owner, 4), 2u);
    // The cancel can meet the request while it waits, while the snapshot is being made, or when it
    // is ready. The slot need not be free at once, so the next request is repeated until it is
    // accepted.
    owner->cancelLiveSnapshot(3);
    LiveSnapshotResult out;
    // Whatever stage the cancel met, nothing for 3 is ever delivered and the slot comes free.
    ASSERT_TRUE(test::waitUntil([&] { return owner->requestLiveSnapshot(4) == 0u; }));
    ASSERT_TRUE(test::waitUntil(
        [&] { return owner->pollLiveSnapshotFor(4, out) || owner->pollLiveSnapshotFor(99, out); }));
    EXPECT_EQ(out.requestId, 4u) << "a poll for another id leaves the result in place";
    // A result is handed out once; the successful poll above has emptied the slot.
    EXPECT_FALSE(owner->pollLiveSnapshotFor(4, out));

    // The host slot is independent of the live one.
    ASSERT_EQ(testing::requestSnapshotRetrying(*owner, 6, true), 0u);
    // Accepted while host request 6 is still uncollected, which is what shows that the two slots
    // are separate.
    ASSERT_EQ(testing::requestSnapshotRetrying(*owner, 7), 0u);
    LiveSnapshotResult host;
    ASSERT_TRUE(test::waitUntil([&] { return owner->pollHostSnapshot(host); }));
    EXPECT_EQ(host.requestId, 6u);
    EXPECT_EQ(host.status, 0u);
    EXPECT_FALSE(host.segment->empty());
    EXPECT_EQ(testing::requestSnapshotRetrying(*owner, 8, true), 0u) << "taking the result frees the slot";
    // Live request 7 and host request 8 are uncollected at this point; stop does not need them to
    // be polled first.
    owner->stop();
}

} // namespace
} // namespace kirvo::owner

namespace kirvo::owner {
namespace {

// A clock projection feeds only its clock history and leaves the programme side empty. The test
// records rows, edits the clock while suspended, stops, and then uses the stopped history to start
// a projection on another core.
TEST(OwnerClockProjection, KeepsOnlyTheClockAndResumesASavedHistory) {
    MeterCore first(testing::kRate, testing::kChannels);
    auto projection = ProgrammeOwner::makeClockProjection(first, validConfig());
    ASSERT_NE(projection, nullptr);
    ASSERT_EQ(projection->start().code, 0u);
    testing::Tone tone;
    // 100 blocks of 480 frames make 48000 frames. The wait below expects 10 rows from them, one
    // for each 4800 frames.
    for (int i = 0; i < 100; ++i) first.process(tone.next(480), 480);
    ClockHistory* clock = projection->clockHistory();
    // Each try sends a command and takes its answer, so no answers pile up between tries. Success
    // needs all 10 clock rows together with a programme side that has accepted nothing.
    ASSERT_TRUE(test::waitUntil([&] {
        OwnedResult r;
        Command c;
        return testing::submitRetrying(*projection, c) == kSubmitQueued && testing::pollOne(*projection, r) &&
               r.state.acceptedSlots == 0 && clock->rowCount() == 10;
    }));

    ASSERT_EQ(projection->suspend().status, 0u);
    GraphWindow window;
    // An owner made with make answers 6 here, as the suspend test shows. Any other status means
    // that the projection took the clock request up.
    EXPECT_NE(projection->previewClockGraphSuspended(0.0, 1.0, window), 6u);
    EXPECT_EQ(projection->editClockSuspended(0.0, 0.0, true, false), 1u) << "a forced clear is always prepared";
    EXPECT_NE(clock->edited(), nullptr);
    ASSERT_TRUE(projection->resume());
    ASSERT_EQ(projection->stop().status, 0u);
    StoppedProgrammeSegment saved = projection->takeStoppedSegment();
    ASSERT_NE(saved.clockHistory, nullptr);
    // The ingester object exists in the segment all the same, so its state can be read; it has
    // simply received no slots.
    EXPECT_EQ(saved.ingester->state().acceptedSlots, 0u) << "the programme observer was never attached";

    // A fresh core (after a configure, so not in its first epoch) takes the saved history as its seed.
    MeterCore fresh(testing::kRate, testing::kChannels);
    fresh.process(tone.next(480), 480);
    // The configure after the audio is what makes this core count as fresh again. A core that has
    // only processed audio is refused with a saved history, as the OwnerBudget test shows.
    fresh.configure(testing::kChannels, nullptr);
    std::string error;
    // The segment keeps ownership and only a plain pointer is passed. Because saved is declared
    // before resumed, the history remains alive for as long as the resumed owner exists.
    auto resumed = ProgrammeOwner::makeClockProjection(fresh, validConfig(), &error, saved.clockHistory.get());
    ASSERT_NE(resumed, nullptr) << error;
    EXPECT_TRUE(resumed->clockHistory()->trackedPresent());
    ASSERT_EQ(resumed->start().code, 0u) << "the epoch probe left the core attachable";
    resumed->stop();
}

} // namespace
} // namespace kirvo::owner

namespace kirvo::owner {
namespace {

// The DeathTest ending of the suite name makes GoogleTest run it before the ordinary suites, while
// few threads exist.
TEST(OwnerLifecycleDeathTest, DestroyingAStartedOwnerWithoutStopIsCaught) {
#ifdef NDEBUG
    // With NDEBUG defined, assert expands to nothing, so there would be no death to observe.
    GTEST_SKIP() << "the check is a debug-build assertion";
#else
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The block runs in a child process, so the started owner never exists in the parent. The
    // threadsafe style reruns the test binary for that child, which suits code that starts a
    // worker. The last argument is matched against the child's error output, so the assertion text
    // must keep these words.
    EXPECT_DEATH(
        {
            MeterCore core(testing::kRate, testing::kChannels);
            auto owner = ProgrammeOwner::make(core, validConfig());
            owner->start();
            owner.reset();
        },
        "must be stopped");
#endif
}

} // namespace
} // namespace kirvo::owner
