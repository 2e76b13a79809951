/*
 * Exercises a fixed-size ring that passes hop and mapping events from one producer to one consumer
 * and replaces what does not fit with a loss descriptor. The queue numbers the offered events
 * itself, so a drained stream must cover the numbers without holes, either as data slots or inside
 * the range of a loss slot. The single-threaded cases fill the ring on purpose and then free one
 * or two slots to see when a pending loss is written. The threaded case leans on the same
 * contiguity check, because its losses depend on timing.
 */
#include "programme/ProgrammeObserverQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace kirvo {
namespace {

// Hop sequences start at one: hop 1 covers samples 0 to 4800, and hop 4 is the first with
// mFullSupport, ending at 4 * 4800 = 19200. They are separate from the slot sequences, which the
// queue assigns from zero.
ProgrammeHopEvent hopEvent(std::uint64_t epoch, std::uint64_t sequence) {
    ProgrammeHopEvent e;
    e.epoch = epoch;
    e.sequence = sequence;
    e.captureBegin = static_cast<std::int64_t>(sequence - 1) * 4800;
    e.captureEnd = e.captureBegin + 4800;
    e.programmeBegin = e.captureBegin;
    e.programmeEnd = e.captureEnd;
    e.channels = 2;
    e.activeSamples = 4800;
    e.mFullSupport = sequence >= 4;
    e.kEnergySum = 1.5;
    e.availability = 3;
    return e;
}

ProgrammeMappingEvent mappingEvent(std::uint64_t epoch, bool resetBoundary) {
    ProgrammeMappingEvent e;
    e.epoch = epoch;
    e.channels = 2;
    e.captureBegin = 100;
    e.captureEnd = 200;
    e.programmeBegin = 100;
    e.programmeEnd = 200;
    e.running = true;
    e.isResetBoundary = resetBoundary;
    e.availability = 3;
    return e;
}

// Keeps both ends attached for the length of a test. The destructor body runs before the member q
// is destroyed, so the flags are cleared in time even when a failed ASSERT leaves the test early.
template <std::size_t N>
struct QueueGuard {
    // The queue asserts that nothing is attached when it is destroyed.
    std::unique_ptr<ProgrammeObserverQueue<N>> q = std::make_unique<ProgrammeObserverQueue<N>>();
    QueueGuard() {
        q->setProducerAttached(true);
        q->setConsumerAttached(true);
    }
    ~QueueGuard() {
        q->setProducerAttached(false);
        q->setConsumerAttached(false);
    }
};

// Checks that consecutive slots carry contiguous sequences and that every loss slot is consistent.
// Returns the number of sequence numbers covered.
std::uint64_t checkContiguous(const std::vector<Slot>& slots) {
    // The count starts at zero, so the slots passed in must begin with the first one the queue
    // ever issued.
    std::uint64_t next = 0;
    for (const Slot& s : slots) {
        if (s.kind == kSlotKindLoss) {
            LossDescriptor d;
            EXPECT_TRUE(readLossPayload(s.payload, d));
            EXPECT_EQ(d.firstDroppedOrdinal, next);
            EXPECT_EQ(s.sequence, d.lastDroppedOrdinal);
            // Both ends of the range are inclusive, hence the added one. Each lost number is
            // counted once, either as a hop or as a mapping.
            EXPECT_EQ(d.hopDropped + d.mappingDropped, d.lastDroppedOrdinal - d.firstDroppedOrdinal + 1);
        } else {
            EXPECT_EQ(s.sequence, next);
        }
        // A loss slot carries its last dropped ordinal as its sequence, so after a loss of 4095 to
        // 4096 the next slot has to start at 4097.
        next = s.sequence + 1;
    }
    return next;
}

TEST(ProgrammeObserverQueue, FullRingFoldsIntoOnePendingLossThatIsQueuedFirst) {
    QueueGuard<4096> g;
    auto& q = *g.q;
    // A ring of 4096 holds 4095 slots, so these events take ordinals 0 to 4094 and leave no room.
    for (std::uint64_t i = 0; i < 4095; ++i) ASSERT_EQ(q.offerHop(hopEvent(1, i + 1)), kOfferQueued) << i;
    EXPECT_EQ(q.offerHop(hopEvent(1, 4096)), kOfferFolded);
    EXPECT_EQ(q.offerMapping(mappingEvent(1, false)), kOfferFolded);
    ASSERT_TRUE(q.lossPending());
    EXPECT_EQ(q.pendingLoss().firstDroppedOrdinal, 4095u);
    EXPECT_EQ(q.pendingLoss().lastDroppedOrdinal, 4096u);
    EXPECT_EQ(q.size(), 4095u);

    std::vector<Slot> drained;
    Slot slot;
    // One free slot: the loss takes it and the offered event starts a new pending loss.
    ASSERT_TRUE(q.tryConsume(slot));
    drained.push_back(slot);
    // The result is the same whether or not the offered event got in; lossPending() tells the two
    // apart. Here the loss of 4095 to 4096 takes the only free slot, and the hop becomes a new
    // loss at ordinal 4097.
    EXPECT_EQ(q.offerHop(hopEvent(1, 4097)), kOfferLossWritten);
    EXPECT_TRUE(q.lossPending());
    EXPECT_EQ(q.pendingLoss().firstDroppedOrdinal, 4097u);
    // Two free slots: the loss and the event are both queued.
    ASSERT_TRUE(q.tryConsume(slot));
    drained.push_back(slot);
    ASSERT_TRUE(q.tryConsume(slot));
    drained.push_back(slot);
    EXPECT_EQ(q.offerHop(hopEvent(1, 4098)), kOfferLossWritten);
    EXPECT_FALSE(q.lossPending());

    while (q.tryConsume(slot)) drained.push_back(slot);
    EXPECT_EQ(checkContiguous(drained), 4099u);
    // The stream ends with the loss of 4095 to 4096, the loss of 4097 alone and the hop at 4098,
    // which puts the first loss third from the end and makes 4099 numbers in total.
    const Slot& firstLoss = drained[drained.size() - 3];
    ASSERT_EQ(firstLoss.kind, kSlotKindLoss);
    LossDescriptor d;
    ASSERT_TRUE(readLossPayload(firstLoss.payload, d));
    EXPECT_EQ(firstLoss.sequence, 4096u);
    EXPECT_EQ(d.hopDropped, 1u);
    EXPECT_EQ(d.mappingDropped, 1u);
    EXPECT_EQ(d.firstEndpoint.kind, 1u);
    EXPECT_EQ(d.lastEndpoint.kind, 2u);
    EXPECT_EQ(drained[drained.size() - 2].kind, kSlotKindLoss);
    EXPECT_EQ(drained.back().kind, kSlotKindData);
    EXPECT_EQ(drained.back().sequence, drained[drained.size() - 2].sequence + 1);
}

TEST(ProgrammeObserverQueue, PendingLossTracksEpochsAndResetBoundaries) {
    QueueGuard<4> g;
    auto& q = *g.q;
    // Three slots fill a ring of 4. Identical hops will do, since the queue numbers slots without
    // regard to the hop sequence.
    for (int i = 0; i < 3; ++i) q.offerHop(hopEvent(1, 1));
    ASSERT_EQ(q.offerMapping(mappingEvent(1, true)), kOfferFolded);
    EXPECT_TRUE(q.pendingLoss().containsResetBoundary) << "the first dropped event counts";
    q.offerHop(hopEvent(1, 7));
    EXPECT_FALSE(q.pendingLoss().spansEpoch);
    const LossEndpoint& hopEnd = q.pendingLoss().lastEndpoint;
    EXPECT_EQ(hopEnd.kind, 1u);
    EXPECT_EQ(hopEnd.hopSequence, 7u);
    // An endpoint made from a hop reports running and a hop boundary, although hopEvent() sets
    // neither.
    EXPECT_TRUE(hopEnd.running && hopEnd.isHopBoundary && !hopEnd.isResetBoundary);
    q.offerMapping(mappingEvent(2, false));
    EXPECT_TRUE(q.pendingLoss().spansEpoch);
    EXPECT_EQ(q.pendingLoss().firstEndpoint.epoch, 1u);
    EXPECT_EQ(q.pendingLoss().mappingDropped, 2u);
    EXPECT_EQ(q.pendingLoss().hopDropped, 1u);
}

TEST(ProgrammeObserverQueue, AdaptersRespectTheAttachFlags) {
    auto q = std::make_unique<ProgrammeObserverQueue<8>>();
    ProgrammeObserverQueue<8>::HopAdapter(q.get(), hopEvent(1, 1));
    EXPECT_EQ(q->nextSequence(), 0u) << "no sequence is used while the producer is detached";
    q->setProducerAttached(true);
    ProgrammeObserverQueue<8>::HopAdapter(q.get(), hopEvent(1, 1));
    ProgrammeObserverQueue<8>::MappingAdapter(q.get(), mappingEvent(1, false));
    EXPECT_EQ(q->nextSequence(), 2u);
    Slot slot;
    // Two slots are waiting at this point, so the refusal comes from the flag and not from an
    // empty ring.
    EXPECT_FALSE(q->tryConsume(slot)) << "the consumer drains only while attached";
    q->setConsumerAttached(true);
    ASSERT_TRUE(q->tryConsume(slot));
    EXPECT_EQ(slot.type, kSlotTypeHop);
    ASSERT_TRUE(q->tryConsume(slot));
    EXPECT_EQ(slot.type, kSlotTypeMapping);
    q->setProducerAttached(false);
    q->setConsumerAttached(false);
}

TEST(ProgrammeObserverQueue, FlushWaitsForRoomUntilTheDeadline) {
    QueueGuard<4096> g;
    auto& q = *g.q;
    EXPECT_TRUE(q.flushPendingLoss(std::chrono::steady_clock::now())) << "nothing pending";
    // The first 4095 hops are queued and the last two are folded into the pending loss.
    for (std::uint64_t i = 0; i < 4097; ++i) q.offerHop(hopEvent(1, i + 1));
    ASSERT_TRUE(q.lossPending());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(q.flushPendingLoss(start + std::chrono::milliseconds(5)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5));
    EXPECT_TRUE(q.lossPending());
    Slot slot;
    ASSERT_TRUE(q.tryConsume(slot));
    // One free slot is enough, even with a deadline that is already due. The loss fills it, which
    // brings the size back to 4095.
    EXPECT_TRUE(q.flushPendingLoss(std::chrono::steady_clock::now()));
    EXPECT_FALSE(q.lossPending());
    EXPECT_EQ(q.size(), 4095u);
}

TEST(ProgrammeObserverQueue, PayloadsUseTheDocumentedOffsets) {
    // The two ends get different epochs, 3 and 4, so that swapped offsets would show and
    // spansEpoch is set.
    LossDescriptor d = LossDescriptor::start(10, LossEndpoint::fromHop(hopEvent(3, 5)));
    d.fold(11, LossEndpoint::fromMapping(mappingEvent(4, true)));
    const Slot s = makeLossSlot(d);
    std::uint64_t lastEpoch = 0;
    std::memcpy(&lastEpoch, s.payload + 104, 8);
    EXPECT_EQ(lastEpoch, 4u);
    std::uint64_t firstEpoch = 0;
    std::memcpy(&firstEpoch, s.payload + 40, 8);
    EXPECT_EQ(firstEpoch, 3u);
    EXPECT_EQ(std::to_integer<int>(s.payload[164]), 1) << "spansEpoch";
    LossDescriptor back;
    ASSERT_TRUE(readLossPayload(s.payload, back));
    EXPECT_EQ(back, d);

    Slot bad = s;
    bad.payload[158] = std::byte{2};  // a bool byte that is neither 0 nor 1
    EXPECT_FALSE(readLossPayload(bad.payload, back));

    const ProgrammeHopEvent hop = hopEvent(2, 9);
    const Slot h = makeHopSlot(0, hop);
    ProgrammeHopEvent hopBack;
    ASSERT_TRUE(readHopPayload(h.payload, hopBack));
    // Encoding the decoded hop again compares the whole payload, so a field lost in reading or a
    // byte written differently the second time would show.
    EXPECT_EQ(std::memcmp(makeHopSlot(0, hopBack).payload, h.payload, kSlotPayloadBytes), 0);
}

TEST(ObserverQueueThreaded, ProducerThreadAgainstDrainingConsumer) {
    QueueGuard<4096> g;
    auto& q = *g.q;
    constexpr std::uint64_t kEvents = 200000;
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (std::uint64_t i = 0; i < kEvents; ++i) {
            if (i % 3 == 2)
                ProgrammeObserverQueue<4096>::MappingAdapter(&q, mappingEvent(1, false));
            else
                ProgrammeObserverQueue<4096>::HopAdapter(&q, hopEvent(1, i + 1));
        }
        done.store(true, std::memory_order_release);
    });
    std::vector<Slot> drained;
    drained.reserve(kEvents);
    Slot slot;
    std::uint64_t spins = 0;
    // The flag is read before the size. Once the acquire load sees true, the producer's last offer
    // is visible, so a size of zero is final.
    while (!done.load(std::memory_order_acquire) || q.size() > 0) {
        if (q.tryConsume(slot))
            drained.push_back(slot);
        else if (++spins % 64 == 0)
            std::this_thread::yield();
    }
    // Joining comes before the flush because the flush writes to the ring from this thread, and
    // the ring takes one producer at a time. A loss still pending at the end has no later event to
    // push it out, so without the flush the count would fall short of kEvents.
    producer.join();
    ASSERT_TRUE(q.flushPendingLoss(std::chrono::steady_clock::now() + std::chrono::seconds(1)));
    while (q.tryConsume(slot)) drained.push_back(slot);
    EXPECT_EQ(checkContiguous(drained), kEvents);
}

} // namespace
} // namespace kirvo
