// The producer side runs on the audio thread: it must neither allocate nor block. Allocation is
// counted here through the global operator new while a flag on the calling thread is set.
#include "StreamFixture.h"

#include "programme/ProgrammeObserverQueue.h"
#include "programme/ProgrammeTransportClock.h"
#include "programme/ProgrammeTransportJournal.h"
#include "programme/ProgrammeTransportQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

// Sanitizer runtimes bring their own operator new; there the count is left to the plain build.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define KIRVO_TEST_COUNTS_NEW 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
// Left at 0, the replacement operators below are not compiled, and the allocation test skips
// itself instead of passing on a counter that never moves.
#define KIRVO_TEST_COUNTS_NEW 0
#endif
#endif
#ifndef KIRVO_TEST_COUNTS_NEW
#define KIRVO_TEST_COUNTS_NEW 1
#endif

namespace {
// Both variables are per thread, so what other threads allocate stays out of the count and the
// counter needs no atomics.
thread_local bool countAllocations = false;
thread_local std::uint64_t allocations = 0;
}  // namespace

#if KIRVO_TEST_COUNTS_NEW
// Replacing both halves keeps new and delete matched; GCC cannot see that across the replacement.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (countAllocations) ++allocations;
    // malloc may return null for a size of zero, which would look like exhausted memory here, so
    // one byte is requested instead.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
#endif

namespace kirvo {
namespace {

using namespace kirvo::testing;

TEST(ProgrammeAudioThread, ProducerSideNeverAllocates) {
    if (!KIRVO_TEST_COUNTS_NEW) GTEST_SKIP() << "the sanitizer runtime owns operator new";
    using Queue = ProgrammeObserverQueue<4096>;
    auto queue = std::make_unique<Queue>();
    auto transport = std::make_unique<ProgrammeTransportQueue<4096>>();
    ProgrammeTransportClock clock;
    MeterCore core(48000.0, 2);
    queue->setProducerAttached(true);
    ASSERT_EQ(core.attachProgrammeObserver(&Queue::HopAdapter, &Queue::MappingAdapter, queue.get()), 0);
    ToneSource tone(2, 48000.0);
    // Proves that the replaced operator new is in use: without this probe, the zero expected at
    // the end would also hold if nothing were being counted.
    countAllocations = true;
    auto probe = std::make_unique<int>(1);  // the counter itself works
    countAllocations = false;
    ASSERT_EQ(allocations, 1u);

    std::int64_t capture = 0;
    allocations = 0;
    // Nothing drains either queue. Block lengths run from 100 to 999 frames, and the 5000 blocks
    // make 5000 offers to a transport queue sized 4096.
    for (int i = 0; i < 5000; ++i) {  // enough to overflow both rings
        const int frames = 100 + (i * 37) % 900;
        const float* const* data = tone.next(frames);  // the tone allocates; the measured part must not
        countAllocations = true;
        // Flips every 250 blocks: 0 to 249 run, 250 to 499 are stopped. The capture position
        // advances through both, so stopped blocks are measured too.
        core.running = (i / 250) % 2 == 0;
        core.process(data, frames);
        ProgrammeTransportBlock b;
        b.captureBegin = capture;
        b.frames = frames;
        b.playing = core.running;
        transport->produce(clock.accept(b));
        countAllocations = false;
        capture += frames;
    }
    countAllocations = true;
    core.detachProgrammeObserver();
    countAllocations = false;
    EXPECT_EQ(allocations, 0u);
    // Losses still pending on both queues show that the zero above covers the overflow path as
    // well as the ordinary one.
    EXPECT_TRUE(queue->lossPending());
    EXPECT_TRUE(transport->gapPending());
    queue->setProducerAttached(false);
}

TEST(TransportQueueThreaded, ProducerThreadIntoJournal) {
    auto queue = std::make_unique<ProgrammeTransportQueue<64>>();
    ProgrammeTransportJournal journal;
    journal.prepare();
    constexpr int kSteps = 100000;
    std::atomic<bool> producing{true};
    std::thread audio([&] {
        ProgrammeTransportClock clock;
        for (int i = 0; i < kSteps; ++i) {
            ProgrammeTransportBlock b;
            b.captureBegin = static_cast<std::int64_t>(i) * 64;
            b.frames = 64;
            b.hostSampleBegin = b.captureBegin;
            b.hasHostSample = true;
            b.playing = true;
            queue->produce(clock.accept(b));
        }
        // Stored after the last produce call, with release, so a consumer that reads false with
        // acquire also sees what was produced before it.
        producing.store(false, std::memory_order_release);
    });
    ProgrammeTransportSlot slot;
    std::uint64_t next = 0;
    std::uint64_t taken = 0;
    auto take = [&] {
        // A loss slot stands for the whole range from gapFirstSequence to sequence. After ordinals
        // 0 to 9, a loss of 10 to 14 must start at 10 and moves next to 15.
        const std::uint64_t first = slot.loss ? slot.gapFirstSequence : slot.sequence;
        EXPECT_EQ(first, next);
        next = slot.sequence + 1;
        journal.append(slot);
        ++taken;
    };
    while (producing.load(std::memory_order_acquire)) {
        if (queue->consume(slot))
            take();
        else
            std::this_thread::yield();
    }
    // The order matters from here on. Joining ends the producer's use of the queue, the first
    // drain makes room, and the flush then publishes a gap that no later block would carry out.
    // The last drain collects it.
    audio.join();
    while (queue->consume(slot)) take();
    ASSERT_TRUE(queue->flushGap(std::chrono::steady_clock::now() + std::chrono::seconds(1)));
    while (queue->consume(slot)) take();
    EXPECT_EQ(next, static_cast<std::uint64_t>(kSteps));
    EXPECT_TRUE(validTransportSpans(journal.snapshot()));
    const auto spans = journal.snapshot();
    std::uint64_t covered = 0;
    // Span ends are inclusive, so 0 to 9 covers 10 ordinals. The sum equals kSteps when lost
    // blocks are covered by spans just as delivered ones are.
    for (const auto& s : spans) covered += s.lastOrdinal - s.firstOrdinal + 1;
    EXPECT_EQ(covered, static_cast<std::uint64_t>(kSteps));
}

} // namespace
} // namespace kirvo
