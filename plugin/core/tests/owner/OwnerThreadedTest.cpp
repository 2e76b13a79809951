/*
 * Races the programme owner's worker against other threads: one metering audio, callers submitting
 * commands or snapshot requests, a stop in the middle of them, and a reader of the memory
 * estimate. Accepted requests are tracked by id and matched with what was polled or left in the
 * stop report. Sets and counters filled by several threads are compared only after those threads
 * have been joined. The submitting loops also poll, because the command and result rings are small
 * and a caller that only retried could wait on a full ring.
 */
#include "OwnerTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace kirvo::owner {
namespace {

using testing::validConfig;

// The audio thread meters while the test thread queries, cancels and copies; after stop the stored
// programme measures exactly what the core measured.
TEST(ProgrammeOwnerThreaded, QueriesAndSnapshotsWhileTheCoreRuns) {
    constexpr int kBlock = 480;
    constexpr int kBlocks = 2000;  // 20 s of audio, whole hops only
    MeterCore core(testing::kRate, testing::kChannels);
    Config config = validConfig();
    config.clockHistory = true;
    config.cmdSlots = 8;
    config.resultSlots = 4;
    auto owner = ProgrammeOwner::make(core, config);
    ASSERT_NE(owner, nullptr);
    ASSERT_EQ(owner->start().code, 0u);

    std::atomic<bool> audioDone{false};
    std::atomic<std::uint64_t> snapshots{0};
    std::thread audio([&] {
        testing::Tone tone;
        for (int b = 0; b < kBlocks; ++b) {
            // However the threads are scheduled, at least one snapshot is copied while the core runs.
            if (b == kBlocks - 1) {
                EXPECT_TRUE(test::waitUntil([&] { return snapshots.load() > 0; }));
            }
            core.running = true;
            // Read before process, which moves the capture position on: the step has to begin
            // where this block began, and transportStep marks the one at 0 as the first.
            const std::int64_t at = core.capturePosition;
            core.process(tone.next(kBlock), kBlock);
            owner->pushTransport(testing::transportStep(at, kBlock));
            if (b % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        audioDone.store(true, std::memory_order_release);
    });

    std::uint64_t nextId = 1;
    std::uint32_t watermark = 0;
    std::uint64_t answers = 0, cancelled = 0, expectedCancelled = 0;
    std::uint64_t lastRetainedHops = 0;
    std::set<std::uint64_t> mustCancel;
    auto check = [&](const OwnedResult& r) {
        ++answers;
        EXPECT_FALSE(r.faulted);
        if (r.status == kResultCancelled) {
            // Reads queued before a raise may be cancelled too; the ones pinned below it must be.
            ++cancelled;
            EXPECT_LT(r.cancelSequence, watermark);
            mustCancel.erase(r.requestId);
            return;
        }
        EXPECT_EQ(mustCancel.count(r.requestId), 0u) << "a read pinned below the watermark ran";
        ASSERT_EQ(r.status, kResultOk) << "type " << r.type;
        if (r.type == kCommandPage && r.kind == kKindHopRows && r.pageStatus == kPageOk) {
            // Rows are oldest first and contiguous in ordinal order.
            for (std::size_t i = 1; i < r.hops.size(); ++i) EXPECT_LT(r.hops[i - 1].ordinal, r.hops[i].ordinal);
        }
        if (r.type == kCommandIngesterState) {
            EXPECT_GE(r.state.hops.retained, lastRetainedHops) << "nothing is evicted in 20 s";
            lastRetainedHops = r.state.hops.retained;
        }
    };
    // Takes the command by value to stamp the next id and, where cancelSequence is 0, the current
    // watermark. Zero therefore means unset here, so a read that is meant to be stale cannot go
    // through this lambda: in round 4 its sequence is 0 and would be raised to 1.
    auto submit = [&](Command c) {
        c.requestId = nextId++;
        if (c.cancelSequence == 0) c.cancelSequence = watermark;
        std::uint32_t a;
        // Polling while waiting matters: no other thread takes answers, and with four result slots
        // the untaken ones can keep the rings from moving.
        while ((a = owner->submit(c)) == kSubmitBusy || a == kSubmitRingFull) {
            OwnedResult r;
            if (owner->pollResult(r)) check(r);
            std::this_thread::yield();
        }
        EXPECT_EQ(a, kSubmitQueued);
    };

    int round = 0;
    while (!audioDone.load(std::memory_order_acquire)) {
        ++round;
        Command page;
        page.type = kCommandPage;
        page.pageKind = kPageHops;
        page.count = 64;
        submit(page);
        Command summary;
        summary.type = kCommandSummary;
        submit(summary);
        Command state;
        state.type = kCommandIngesterState;
        submit(state);
        if (round % 4 == 0) {
            // Raise the watermark first: a read pinned below it must come back cancelled.
            owner->cancel(++watermark);
            // Submitted by hand with the sequence just outdated. In round 8 the watermark goes
            // from 1 to 2 and this read carries 1.
            Command stale;
            stale.type = kCommandSummary;
            stale.cancelSequence = watermark - 1;
            stale.requestId = nextId++;
            std::uint32_t a;
            while ((a = owner->submit(stale)) == kSubmitBusy || a == kSubmitRingFull) {
                OwnedResult r;
                if (owner->pollResult(r)) check(r);
            }
            ASSERT_EQ(a, kSubmitQueued);
            // Noted only after the submit, which is early enough: answers are taken on this thread
            // alone, so check cannot have seen this id yet.
            mustCancel.insert(stale.requestId);
            ++expectedCancelled;
        }
        if (owner->requestLiveSnapshot(round) == 0) {
            LiveSnapshotResult live;
            ASSERT_TRUE(test::waitUntil([&] { return owner->pollLiveSnapshotFor(round, live); }));
            ASSERT_EQ(live.status, 0u);
            ASSERT_NE(live.segment, nullptr);
            EXPECT_FALSE(live.segment->empty());
            EXPECT_TRUE(live.segment->livePrefix);
            EXPECT_NE(live.segment->clockHistory, nullptr);
            ++snapshots;
        }
        OwnedResult r;
        while (owner->pollResult(r)) check(r);
    }
    audio.join();

    StopReport report = owner->stop();
    ASSERT_EQ(report.status, 0u);
    for (const OwnedResult& r : report.outbox) {
        if (r.status == kResultClosed) {
            mustCancel.erase(r.requestId);  // never reached the worker
            continue;
        }
        check(r);
    }
    EXPECT_GE(cancelled, expectedCancelled);
    EXPECT_TRUE(mustCancel.empty());
    EXPECT_GT(answers, 0u);
    EXPECT_GT(snapshots.load(), 0u);
    EXPECT_FALSE(report.fault.faulted);
    EXPECT_FALSE(report.pendingLoss);

    StoppedProgrammeSegment segment = owner->takeStoppedSegment();
    ASSERT_FALSE(segment.empty());
    EXPECT_TRUE(segment.compacted);
    EXPECT_FALSE(segment.livePrefix);
    // 2000 blocks of 480 frames make 960000 frames, or 200 hops of 4800, well under the 4000 the
    // configuration has room for.
    EXPECT_EQ(segment.ingester->state().hops.retained, static_cast<std::uint64_t>(kBlocks * kBlock / 4800));
    EXPECT_GT(segment.journal.size(), 0u);
    ProgrammeQuery::Summary summary;
    ASSERT_EQ(segment.query->summarySelected(segment.ingester->revision(), segment.query->selection().revision(),
                                             summary),
              0u);
    // The two values are compared without a tolerance, so the stored hops must lead to the very
    // number the core computed.
    EXPECT_EQ(summary.g10, core.integrated());
    EXPECT_TRUE(owner->takeStoppedSegment().empty()) << "a second call finds nothing";
}

// Two callers keep submitting while another thread stops the owner: every command that submit
// accepted is answered, either polled or in the stop report's outbox. A submit that passed its first
// closed-check just before the stop began must look again once it holds the lock.
TEST(ProgrammeOwnerThreaded, CommandsAcceptedWhileStoppingAreAllAnswered) {
    constexpr int kCallers = 2;
    for (int round = 0; round < 40; ++round) {
        MeterCore core(testing::kRate, testing::kChannels);
        Config config = validConfig();
        config.cmdSlots = 8;
        config.resultSlots = 4;
        auto owner = ProgrammeOwner::make(core, config);
        ASSERT_NE(owner, nullptr);
        ASSERT_EQ(owner->start().code, 0u);

        // One set per caller, so that no two threads write the same one. A caller may poll the
        // other's answer, which is why the sets are compared only after merging.
        std::set<std::uint64_t> accepted[kCallers], answered[kCallers];
        std::vector<std::thread> callers;
        for (int k = 0; k < kCallers; ++k) {
            callers.emplace_back([&, k] {
                Command c;
                c.type = kCommandIngesterState;
                for (std::uint64_t n = 1;; ++n) {
                    // Ids never overlap between the callers: caller 0 uses 2, 4, 6 and so on,
                    // caller 1 uses 3, 5, 7.
                    c.requestId = n * kCallers + static_cast<std::uint64_t>(k);
                    std::uint32_t a;
                    while ((a = owner->submit(c)) == kSubmitBusy || a == kSubmitRingFull) {
                        OwnedResult r;
                        if (owner->pollResult(r)) answered[k].insert(r.requestId);
                    }
                    // Busy and ring-full were retried above, so this is a refusal such as the one
                    // a closed owner gives, and it ends the endless loop.
                    if (a != kSubmitQueued) return;
                    accepted[k].insert(c.requestId);
                }
            });
        }
        // Delays of 0, 200, 400, 600 and 800 microseconds, eight rounds each, move the stop to
        // different points of the callers' work.
        std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 5)));
        StopReport report = owner->stop();
        for (std::thread& t : callers) t.join();
        ASSERT_EQ(report.status, 0u);
        std::set<std::uint64_t> allAccepted, allAnswered;
        for (int k = 0; k < kCallers; ++k) {
            allAccepted.insert(accepted[k].begin(), accepted[k].end());
            allAnswered.insert(answered[k].begin(), answered[k].end());
        }
        for (const OwnedResult& r : report.outbox) allAnswered.insert(r.requestId);
        OwnedResult r;
        while (owner->pollResult(r)) allAnswered.insert(r.requestId);
        EXPECT_EQ(allAccepted, allAnswered) << "round " << round;
    }
}

// memory() may be asked from any thread while the worker heals and clears with clock edits, which
// replace the clock history's replayed histories: its figures are those fixed at make.
TEST(ProgrammeOwnerThreaded, MemoryEstimateWhileClockEditsReplaceTheHistories) {
    MeterCore core(testing::kRate, testing::kChannels);
    Config config = validConfig();
    config.clockHistory = true;
    auto owner = ProgrammeOwner::make(core, config);
    ASSERT_NE(owner, nullptr);
    const MemoryEstimate fixed = owner->memory();
    ASSERT_EQ(owner->start().code, 0u);
    testing::Tone tone;
    testing::meterOnTheHostTimeline(core, *owner, tone, 30); // 10 s to 13 s
    OwnedResult now;
    // The worker ingests hops in its own time, so the command is repeated until its answer shows
    // all 30. That answer also supplies the revisions the heals are pinned to.
    ASSERT_TRUE(
        testing::runUntil(*owner, Command{}, now, [](const OwnedResult& r) { return r.state.hops.retained == 30; }));

    // Whatever ends the test, the reader stops before the owner does.
    struct Reader {
        std::atomic<bool> editing{true};
        std::atomic<int> moved{0};
        std::thread thread;
        ProgrammeOwner* owner = nullptr;
        // A failed ASSERT returns from the test early, so the thread is joined here while fixed
        // and owner still exist: reader is declared after both and is therefore destroyed first.
        ~Reader() {
            editing.store(false);
            if (thread.joinable()) thread.join();
            owner->stop();
        }
    } reader;
    reader.owner = owner.get();
    reader.thread = std::thread([&] {
        while (reader.editing.load()) {
            const MemoryEstimate m = owner->memory();
            if (m.residentBytes != fixed.residentBytes || m.copyPeakBytes != fixed.copyPeakBytes)
                reader.moved.fetch_add(1);
            std::this_thread::yield();
        }
    });
    // The second heal has to be pinned to the selection as the first clear left it, so this value
    // is carried from round to round. The programme revision is taken from now both times, as no
    // more audio is metered.
    std::uint64_t selectionRevision = now.selectionRevision;
    for (std::uint64_t round = 0; round < 2; ++round) {
        Command heal;
        heal.type = kCommandHeal;
        heal.revision = now.revision;
        heal.selectionRevision = selectionRevision;
        // The first two figures count in 25ths of a second: 275 / 25 is 11 s and 325 / 25 is 13 s.
        // The second round starts at 280, or 11.2 s, and so heals a shorter window.
        heal.healWindow = {275 + 5 * round, 325, 25, false, false, true}; // about 11 s to 13 s
        OwnedResult healed;
        ASSERT_TRUE(testing::runUntil(*owner, heal, healed, [](const OwnedResult& r) { return r.healCommitted; }))
            << "plan " << healed.planStatus << ", clock edit " << healed.clockEditStatus;
        EXPECT_EQ(healed.clockEditStatus, 1u);
        const OwnedResult cleared = testing::answerTo(*owner, testing::clearAfter(healed));
        ASSERT_TRUE(cleared.cleared);
        EXPECT_EQ(cleared.clearEditStatus, 1u);
        selectionRevision = cleared.selectionRevision;
    }
    reader.editing.store(false);
    reader.thread.join();
    EXPECT_EQ(reader.moved.load(), 0) << "the estimate moved with the clock edits";
}

// The same for live snapshots: a request accepted while the owner stops is still answered.
TEST(ProgrammeOwnerThreaded, SnapshotRequestedWhileStoppingIsAnswered) {
    for (int round = 0; round < 20; ++round) {
        MeterCore core(testing::kRate, testing::kChannels);
        auto owner = ProgrammeOwner::make(core, validConfig());
        ASSERT_NE(owner, nullptr);
        ASSERT_EQ(owner->start().code, 0u);

        std::uint64_t pending = 0;  // id of an accepted request not yet polled
        std::thread caller([&] {
            for (std::uint64_t id = 1;; ++id) {
                std::uint32_t a;
                // Answers 1 and 2 are both asked again. Polling in between collects the earlier
                // snapshot, which must carry the pending id.
                while ((a = owner->requestLiveSnapshot(id)) == 1 || a == 2) {
                    LiveSnapshotResult r;
                    if (owner->pollLiveSnapshot(r)) {
                        EXPECT_EQ(r.requestId, pending);
                        pending = 0;
                    }
                }
                if (a != 0) return;
                pending = id;
            }
        });
        std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 5)));
        const std::uint32_t stopped = owner->stop().status;
        // pending is a plain integer written by the caller, so it may be read here only after this
        // join.
        caller.join();
        ASSERT_EQ(stopped, 0u);
        if (pending == 0) continue;
        // Stop has joined the worker: the answer is there now or never.
        LiveSnapshotResult r;
        ASSERT_TRUE(owner->pollLiveSnapshot(r)) << "round " << round;
        EXPECT_EQ(r.requestId, pending);
    }
}

} // namespace
} // namespace kirvo::owner
