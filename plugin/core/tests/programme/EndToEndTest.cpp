#include "StreamFixture.h"

#include "WaitUntil.h"
#include "programme/ProgrammeObserverQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

namespace kirvo {
namespace {

using namespace kirvo::testing;

using Queue = ProgrammeObserverQueue<4096>;

// Counts the hops the core emits before handing them to the queue's adapter, and the offers of
// either kind that have returned.
struct CountingObserver {
    Queue* queue = nullptr;
    std::atomic<std::uint64_t> hops{0};
    std::atomic<std::uint64_t> offered{0};
    static void hop(void* context, const ProgrammeHopEvent& e) noexcept {
        auto* self = static_cast<CountingObserver*>(context);
        self->hops.fetch_add(1, std::memory_order_relaxed);
        Queue::HopAdapter(self->queue, e);
        self->offered.fetch_add(1, std::memory_order_release);
    }
    static void mapping(void* context, const ProgrammeMappingEvent& e) noexcept {
        auto* self = static_cast<CountingObserver*>(context);
        Queue::MappingAdapter(self->queue, e);
        self->offered.fetch_add(1, std::memory_order_release);
    }
};

// Feeds drained slots to the ingester and checks that consecutive slots carry contiguous ordinals.
struct Sink {
    ProgrammeIngester& ingester;
    std::uint64_t next = 0;
    std::uint64_t slots = 0;
    std::uint64_t lossSlots = 0;
    std::uint32_t firstFailure = 0;
    void take(const Slot& s) {
        std::uint64_t first = s.sequence;
        if (s.kind == kSlotKindLoss) {
            LossDescriptor d;
            readLossPayload(s.payload, d);
            first = d.firstDroppedOrdinal;
            ++lossSlots;
        }
        EXPECT_EQ(first, next) << "slot " << slots;
        next = s.sequence + 1;
        const std::uint32_t outcome = ingester.consume(s);
        if (outcome != 0 && firstFailure == 0) {
            firstFailure = outcome;
            ADD_FAILURE() << "slot " << slots << " (sequence " << s.sequence << ") refused with " << outcome;
        }
        ++slots;
    }
};

// Where the core's running flag flips, where it is reset: chosen once from a seeded generator.
struct Script {
    std::vector<std::int64_t> toggles;
    std::vector<std::int64_t> resets;
};

Script makeScript(std::int64_t totalFrames, std::mt19937& rng, int toggles, int resets) {
    std::uniform_int_distribution<std::int64_t> at(1, totalFrames - 1);
    Script s;
    for (int i = 0; i < toggles; ++i) s.toggles.push_back(at(rng));
    for (int i = 0; i < resets; ++i) s.resets.push_back(at(rng));
    std::sort(s.toggles.begin(), s.toggles.end());
    std::sort(s.resets.begin(), s.resets.end());
    return s;
}

// Runs the core over the script with random block sizes (1..maxBlock), calling `afterBlock` after each.
template <typename AfterBlock>
void drive(MeterCore& core, const Script& script, std::int64_t totalFrames, std::mt19937& rng, int maxBlock,
           AfterBlock afterBlock) {
    ToneSource tone(2, 48000.0);
    std::uniform_int_distribution<int> blockSize(1, maxBlock);
    std::size_t toggle = 0, reset = 0;
    std::int64_t done = 0;
    bool running = true;
    while (done < totalFrames) {
        const int frames = static_cast<int>(std::min<std::int64_t>(blockSize(rng), totalFrames - done));
        while (toggle < script.toggles.size() && script.toggles[toggle] <= done) {
            running = !running;
            ++toggle;
        }
        while (reset < script.resets.size() && script.resets[reset] <= done) {
            core.reset();
            ++reset;
        }
        core.running = running;
        core.process(tone.next(frames), frames);
        done += frames;
        afterBlock();
    }
}

TEST(ProgrammeEndToEnd, TenMinutesOfStereoThroughQueueAndIngester) {
    constexpr std::int64_t kFrames = 48000LL * 600;
    std::mt19937 rng(20261216);
    const Script script = makeScript(kFrames, rng, 20, 3);

    auto queue = std::make_unique<Queue>();
    CountingObserver observer;
    observer.queue = queue.get();
    CapacityOptions caps = roomyCapacities();
    caps.hops = 8000;
    auto ingester = makeIngester(caps);
    Sink sink{*ingester};

    MeterCore core(48000.0, 2);
    queue->setProducerAttached(true);
    queue->setConsumerAttached(true);
    ASSERT_EQ(core.attachProgrammeObserver(&CountingObserver::hop, &CountingObserver::mapping, &observer), 0);
    // A configure at the epoch start: the capture clock restarts at 0, which is where it stands.
    core.configure(2, nullptr);
    Slot slot;
    auto drain = [&] {
        while (queue->tryConsume(slot)) sink.take(slot);
    };
    drive(core, script, kFrames, rng, 4096, drain);
    core.detachProgrammeObserver();
    EXPECT_TRUE(queue->flushPendingLoss(std::chrono::steady_clock::now()));
    queue->setProducerAttached(false);
    drain();
    queue->setConsumerAttached(false);

    EXPECT_EQ(sink.lossSlots, 0u);
    EXPECT_EQ(sink.slots, queue->nextSequence());
    const IngesterState st = ingester->state();
    EXPECT_EQ(st.acceptedSlots, sink.slots);
    EXPECT_EQ(st.revision, sink.slots + 1);
    EXPECT_EQ(st.hops.retained, observer.hops.load());
    EXPECT_EQ(st.hops.evicted, 0u);
    EXPECT_GT(observer.hops.load(), 2000u);
    EXPECT_GE(st.boundaries.retained, 4u) << "configure and three resets";
    EXPECT_LT(st.mappings.retained, 200u) << "contiguous mappings merge";
}

TEST(ProgrammeEndToEnd, ConfigureInsideAProgrammeRestartsTheCaptureClockAndIsRefused) {
    // The capture clock never moves back inside one programme: a configure after audio must be
    // preceded by stopping the programme.
    std::vector<CoreOp> ops{run(9600), {CoreOp::Configure, 0, true}, run(4800)};
    const RecordedStream stream = recordStream(ops);
    auto in = makeIngester();
    std::size_t i = 0;
    std::uint32_t outcome = 0;
    while (i < stream.slots.size() && (outcome = in->consume(stream.slots[i])) == 0) ++i;
    ASSERT_LT(i, stream.slots.size());
    EXPECT_EQ(outcome, kIngestHopRejected);
    ProgrammeHopEvent refused;
    ASSERT_TRUE(readHopPayload(stream.slots[i].payload, refused));
    EXPECT_EQ(refused.captureBegin, 0);
    EXPECT_EQ(refused.epoch, 2u);
    EXPECT_EQ(in->boundaries().size(), 1u);
}

TEST(ProgrammeEndToEndThreaded, AudioThreadAgainstSlowConsumer) {
    constexpr std::int64_t kFrames = 48000LL * 60;
    std::mt19937 rng(42);
    const Script script = makeScript(kFrames, rng, 6, 2);

    auto queue = std::make_unique<Queue>();
    CountingObserver observer;
    observer.queue = queue.get();
    auto ingester = makeIngester();
    Sink sink{*ingester};
    MeterCore core(48000.0, 2);
    queue->setProducerAttached(true);
    queue->setConsumerAttached(true);
    ASSERT_EQ(core.attachProgrammeObserver(&CountingObserver::hop, &CountingObserver::mapping, &observer), 0);

    std::atomic<bool> producing{true};
    std::thread audio([&] {
        drive(core, script, kFrames, rng, 256, [] {});  // small blocks: many slots
        core.detachProgrammeObserver();
        producing.store(false, std::memory_order_release);
    });
    // Stall now and then until the ring is full and the producer has offered into it twice more (the
    // first may be the offer that filled it), so that a loss is folded and travels through the queue
    // however fast either side runs.
    auto stallUntilFull = [&] {
        auto wait = [&](auto done) {
            EXPECT_TRUE(test::waitUntil([&] { return !producing.load(std::memory_order_acquire) || done(); }));
        };
        wait([&] { return queue->size() >= Queue::capacity() - 1; });
        const std::uint64_t before = observer.offered.load(std::memory_order_acquire);
        wait([&] { return observer.offered.load(std::memory_order_acquire) >= before + 2; });
    };
    Slot slot;
    std::uint64_t taken = 0;
    stallUntilFull();
    while (producing.load(std::memory_order_acquire)) {
        if (queue->tryConsume(slot)) {
            sink.take(slot);
            if (++taken % 5000 == 0) stallUntilFull();
        } else {
            std::this_thread::yield();
        }
    }
    audio.join();
    while (queue->tryConsume(slot)) sink.take(slot);
    ASSERT_TRUE(queue->flushPendingLoss(std::chrono::steady_clock::now() + std::chrono::seconds(1)));
    queue->setProducerAttached(false);
    while (queue->tryConsume(slot)) sink.take(slot);
    queue->setConsumerAttached(false);

    EXPECT_EQ(sink.next, queue->nextSequence());
    const IngesterState st = ingester->state();
    EXPECT_EQ(st.acceptedSlots, sink.slots);
    EXPECT_EQ(st.hops.retained + st.droppedHops, observer.hops.load());
    EXPECT_EQ(st.losses.retained, sink.lossSlots);
    EXPECT_GT(sink.lossSlots, 0u);
}

} // namespace
} // namespace kirvo
