/*
 * Runs the sink on one thread and the drain on another over 60000 hops, and checks that published
 * coordinates stay consistent and that lost hops are counted. Each value fed is computed from the
 * hop's sequence, so the worker can check a read without sharing anything more than the history
 * and a finish flag.
 */
#include "ClockTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kirvo::owner {
namespace {

using namespace testing;

// The audio side feeds hops while the worker drains and reads the published coordinates; every
// read must be a consistent set of one hop's coordinates and no hop may be lost uncounted.
TEST(ClockHistoryThreaded, SinkAndDrainRunConcurrently) {
    constexpr std::uint64_t kHops = 60000;
    auto history = makeHistory(1024);
    std::atomic<bool> done{false};

    std::thread producer([&] {
        for (std::uint64_t s = 1; s <= kHops; ++s) {
            history->setPendingCoordinates({true, static_cast<std::int64_t>(s - 1) * kHop, 4800, true, false, 0.0});
            ClockHistory::sink(history.get(), makeHop(1, s));
            if (s % 256 == 0) std::this_thread::yield();
        }
        done.store(true, std::memory_order_release);
    });

    std::uint64_t drained = 0;
    std::uint64_t lastSequence = 0;
    std::uint64_t torn = 0;
    std::uint64_t goingBack = 0;
    std::uint64_t reads = 0;
    for (;;) {
        // The flag is read before draining: once it is seen set, every hop is already in the
        // history, so an empty drain afterwards really means the end. Read after the drain, it
        // could hide hops fed in between.
        const bool finished = done.load(std::memory_order_acquire);
        drained += history->drain(300);
        RawFrontier frontier;
        if (history->rawFrontier(1, frontier) == kFrontierOk) {
            ++reads;
            // With every hop counted, counter and sequence are equal and captureEnd is sequence *
            // kHop; a read mixing two hops would break one of these.
            if (frontier.displayCounter != frontier.sequence ||
                frontier.captureEnd != static_cast<std::int64_t>(frontier.sequence) * kHop)
                ++torn;
            if (frontier.sequence < lastSequence) ++goingBack;
            lastSequence = frontier.sequence;
        }
        if (finished && history->drain(1) == 0) break;
    }
    producer.join();
    drainAll(*history);

    EXPECT_EQ(torn, 0u);
    EXPECT_EQ(goingBack, 0u);
    EXPECT_GT(reads, 0u);
    EXPECT_EQ(history->rowCount() + history->evictedRows() + history->droppedClockHops(), kHops);
    // The last round reads the frontier after the producer has finished, so it must see the final
    // hop.
    EXPECT_EQ(lastSequence, kHops);
    const ClockRow& newest = history->row(history->rowCount() - 1);
    EXPECT_EQ(newest.rawSampleBegin, static_cast<std::int64_t>(newest.sequence - 1) * kHop);
}

} // namespace
} // namespace kirvo::owner
