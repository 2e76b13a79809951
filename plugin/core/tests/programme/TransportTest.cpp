/*
 * Follows a transport block through three stages, mostly tested apart. The clock compares each
 * block with the one before it and yields a step with a continuity code and a timecode flag. The
 * queue numbers the steps and folds those that do not fit into a single loss slot. The journal
 * merges consecutive slots into spans, whose ordering rules validTransportSpans checks. The queue
 * tests and most journal tests use hand-built steps, and one journal test feeds it real clock
 * output. Order matters throughout: a code depends on the previous block, and the journal stores
 * nothing until prepare has run.
 */
#include "programme/ProgrammeTransportClock.h"
#include "programme/ProgrammeTransportJournal.h"
#include "programme/ProgrammeTransportQueue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace kirvo {
namespace {

// The host position is tied to the capture position by a fixed offset of 1000, so blocks built for
// 0 and 512 with the default length follow on in both counts. Tests start from this valid 25 fps
// block and break one property at a time.
ProgrammeTransportBlock playingBlock(std::int64_t captureBegin, std::int32_t frames = 512) {
    ProgrammeTransportBlock b;
    b.captureBegin = captureBegin;
    b.frames = frames;
    b.hostSampleBegin = 1000 + captureBegin;
    b.hasHostSample = true;
    b.playing = true;
    b.frameRateBase = 25;
    b.editOriginSeconds = 3600.0;
    b.hasEditOrigin = true;
    return b;
}

// One row of the continuity table: change is applied to the second of two blocks that would
// otherwise be continuous, and expected is the code the clock must then report.
struct ContinuityCase {
    const char* name;
    void (*change)(ProgrammeTransportBlock& next);
    std::uint8_t expected;
};

// Several rows break two rules at once to pin their priority: a capture jump with a play change
// gives 3, not 6, and a rate change with a host jump gives 7, not 9. The overflow rows start 10
// below the 64-bit maximum, so adding 512 frames would not fit. The origin rows bracket the
// tolerance: a move of 5e-10 s is ignored and one of 2e-9 s is a break.
TEST(ProgrammeTransportClock, ContinuityCodesFollowTheFirstMatchingRule) {
    const ContinuityCase cases[] = {
        {"continuous", [](ProgrammeTransportBlock&) {}, 1},
        {"zero frames", [](ProgrammeTransportBlock& b) { b.frames = 0; }, 2},
        {"negative capture", [](ProgrammeTransportBlock& b) { b.captureBegin = -1; }, 2},
        {"capture overflow", [](ProgrammeTransportBlock& b) { b.captureBegin = std::numeric_limits<std::int64_t>::max() - 10; }, 2},
        {"host overflow", [](ProgrammeTransportBlock& b) { b.hostSampleBegin = std::numeric_limits<std::int64_t>::max() - 10; }, 2},
        {"origin not finite", [](ProgrammeTransportBlock& b) { b.editOriginSeconds = NAN; }, 2},
        {"capture jump", [](ProgrammeTransportBlock& b) { b.captureBegin += 1; b.playing = false; }, 3},
        {"host sample lost", [](ProgrammeTransportBlock& b) { b.hasHostSample = false; b.playing = false; }, 4},
        {"playing changed", [](ProgrammeTransportBlock& b) { b.playing = false; b.frameRateBase = 30; }, 6},
        {"rate changed", [](ProgrammeTransportBlock& b) { b.frameRateDrop = true; b.hostSampleBegin += 7; }, 7},
        {"origin moved 2e-9", [](ProgrammeTransportBlock& b) { b.editOriginSeconds += 2e-9; }, 8},
        {"origin dropped", [](ProgrammeTransportBlock& b) { b.hasEditOrigin = false; }, 8},
        {"origin moved 5e-10", [](ProgrammeTransportBlock& b) { b.editOriginSeconds += 5e-10; }, 1},
        {"host jump", [](ProgrammeTransportBlock& b) { b.hostSampleBegin += 1; }, 9},
    };
    for (const auto& c : cases) {
        ProgrammeTransportClock clock;
        // The first block a clock sees has nothing to be compared with, hence code 0. A new clock
        // per row keeps one case from affecting the next.
        EXPECT_EQ(clock.accept(playingBlock(0)).continuity, 0) << c.name;
        ProgrammeTransportBlock next = playingBlock(512);
        c.change(next);
        const ProgrammeTransportStep step = clock.accept(next);
        EXPECT_EQ(step.continuity, c.expected) << c.name;
        if (c.expected == 2) {
            EXPECT_FALSE(step.timecodeValid) << c.name;
            // Code 0 rather than 3 shows that the invalid block cleared the remembered state;
            // otherwise the leap to 4096 would count as a capture jump.
            EXPECT_EQ(clock.accept(playingBlock(4096)).continuity, 0) << c.name << ": invalid block forgets";
        }
    }
    // Code 5 needs a previous block without a host sample.
    ProgrammeTransportClock clock;
    ProgrammeTransportBlock first = playingBlock(0);
    first.hasHostSample = false;
    clock.accept(first);
    // The table cannot express this case because it alters only the second block. Here the host
    // sample appears where the previous block had none.
    EXPECT_EQ(clock.accept(playingBlock(512)).continuity, 5);
}

// While stopped, capture time goes on but the host position has to stay put. Block b keeps host
// sample 1000 and is continuous; block c moves it to 1512, which would be right when playing but
// is a host jump (9) here.
TEST(ProgrammeTransportClock, StoppedTransportMustHoldItsHostPosition) {
    ProgrammeTransportClock clock;
    ProgrammeTransportBlock a = playingBlock(0);
    a.playing = false;
    clock.accept(a);
    ProgrammeTransportBlock b = a;
    b.captureBegin = 512;
    EXPECT_EQ(clock.accept(b).continuity, 1);
    ProgrammeTransportBlock c = b;
    c.captureBegin = 1024;
    c.hostSampleBegin += 512;
    EXPECT_EQ(clock.accept(c).continuity, 9);
}

// Each row uses a new clock, so validity comes from that one block. Drop is accepted with pulldown
// at 30 and 60 but refused at 24 and 25; pulldown alone passes at 24 and fails at 25. Bases 48 and
// 0 are refused, and a supported rate still needs both a host sample and an edit origin.
TEST(ProgrammeTransportClock, TimecodeValidity) {
    struct Case { std::uint32_t base; bool pulldown, drop, host, origin, valid; };
    const Case cases[] = {
        {25, false, false, true, true, true},   {25, false, true, true, true, false},
        {30, true, true, true, true, true},     {60, true, true, true, true, true},
        {24, true, false, true, true, true},    {24, false, true, true, true, false},
        {25, true, false, true, true, false},   {50, false, false, true, true, true},
        {48, false, false, true, true, false},  {0, false, false, true, true, false},
        {25, false, false, false, true, false}, {25, false, false, true, false, false},
    };
    for (const auto& c : cases) {
        ProgrammeTransportBlock b = playingBlock(0);
        b.frameRateBase = c.base;
        b.frameRatePulldown = c.pulldown;
        b.frameRateDrop = c.drop;
        b.hasHostSample = c.host;
        b.hasEditOrigin = c.origin;
        ProgrammeTransportClock clock;
        EXPECT_EQ(clock.accept(b).timecodeValid, c.valid) << c.base << " " << c.pulldown << c.drop << c.host << c.origin;
    }
}

// Steps made here skip the clock and claim to be continuous (code 1), so a test that wants a break
// must set another code or leave a hole in the sequence numbers.
ProgrammeTransportStep stepAt(std::int64_t captureBegin, std::int32_t frames = 256) {
    ProgrammeTransportStep s;
    s.captureBegin = captureBegin;
    s.frames = frames;
    s.continuity = 1;
    return s;
}

// A queue of 4096 slots holds 4095 entries. Steps 4095 to 4097 are lost, and step 4098 finds two
// free slots: one for the gap, one for itself. The gap must go in first, or the consumer would see
// step 4098 before learning what was lost ahead of it.
TEST(ProgrammeTransportQueue, OverflowBecomesOneGapQueuedWhenTwoSlotsAreFree) {
    auto q = std::make_unique<ProgrammeTransportQueue<4096>>();
    for (int i = 0; i < 4095; ++i) q->produce(stepAt(i * 256));
    EXPECT_EQ(q->size(), 4095u);
    EXPECT_FALSE(q->gapPending());
    q->produce(stepAt(4095 * 256));  // opens the gap
    q->produce(stepAt(4096 * 256));  // extends it
    ASSERT_TRUE(q->gapPending());

    ProgrammeTransportSlot slot;
    ASSERT_TRUE(q->consume(slot));
    EXPECT_EQ(slot.sequence, 0u);
    q->produce(stepAt(4097 * 256));  // one free slot: still extends the gap
    EXPECT_TRUE(q->gapPending());
    ASSERT_TRUE(q->consume(slot));
    q->produce(stepAt(4098 * 256));  // two free: gap slot then this step
    EXPECT_FALSE(q->gapPending());

    std::vector<ProgrammeTransportSlot> drained;
    while (q->consume(slot)) drained.push_back(slot);
    // Steps 2 to 4094 make 4093 entries; the gap slot and step 4098 bring the total to 4095, so
    // the gap is second to last.
    ASSERT_EQ(drained.size(), 4095u);
    const ProgrammeTransportSlot& gap = drained[drained.size() - 2];
    EXPECT_TRUE(gap.loss);
    EXPECT_EQ(gap.gapFirstSequence, 4095u);
    EXPECT_EQ(gap.gapLastSequence, 4097u);
    // The loss slot carries the number of the last lost step, so sequence numbers still rise and
    // the next step follows with 4098. Its capture range ends at 4098 * 256, the end of lost step
    // 4097.
    EXPECT_EQ(gap.sequence, 4097u);
    EXPECT_EQ(gap.gapCaptureBegin, 4095 * 256);
    EXPECT_EQ(gap.gapCaptureEnd, 4098 * 256);
    EXPECT_EQ(gap.step.captureBegin, 0);
    EXPECT_FALSE(drained.back().loss);
    EXPECT_EQ(drained.back().sequence, 4098u);
}

// Eight slots hold seven steps, so steps 7 and 8 form the gap. With no consumer running, flushGap
// gives up at its deadline and the gap stays readable through pendingGap.
TEST(ProgrammeTransportQueue, FlushAndSwitchOff) {
    auto q = std::make_unique<ProgrammeTransportQueue<8>>();
    for (int i = 0; i < 9; ++i) q->produce(stepAt(i * 256));
    ASSERT_TRUE(q->gapPending());
    EXPECT_FALSE(q->flushGap(std::chrono::steady_clock::now() + std::chrono::milliseconds(3)));
    EXPECT_TRUE(q->pendingGap().loss);
    EXPECT_EQ(q->pendingGap().gapFirstSequence, 7u);
    ProgrammeTransportSlot slot;
    ASSERT_TRUE(q->consume(slot));
    // One free slot is enough here, since no step has to follow the gap, and a deadline that is
    // already due does not prevent the attempt.
    EXPECT_TRUE(q->flushGap(std::chrono::steady_clock::now()));
    q->stopProducer();
    // The flushed gap took the place of the consumed step, so the size is back at 7. After
    // stopProducer, nextSequence holds the kProducerOff marker instead of a step number.
    q->produce(stepAt(10 * 256));
    EXPECT_EQ(q->size(), 7u);
    EXPECT_EQ(q->nextSequence(), ProgrammeTransportQueue<8>::kProducerOff);
}

ProgrammeTransportSlot dataSlot(std::uint64_t sequence, const ProgrammeTransportStep& step) {
    ProgrammeTransportSlot s;
    s.sequence = sequence;
    s.step = step;
    return s;
}

// A span grows only while the step is continuous and its number directly follows the last one. The
// test breaks each condition in turn, then appends a loss slot, which gets a span of its own.
TEST(ProgrammeTransportJournal, ContinuousStepsMergeAndBreaksOpenSpans) {
    ProgrammeTransportJournal journal;
    journal.append(dataSlot(0, stepAt(0)));
    EXPECT_EQ(journal.size(), 0u) << "nothing is stored before prepare";
    EXPECT_FALSE(journal.gapRecorded());
    journal.prepare();

    ProgrammeTransportClock clock;
    std::uint64_t seq = 0;
    // Numbers the slots as the queue would, while the shared clock supplies real continuity codes.
    auto feed = [&](const ProgrammeTransportBlock& b) { journal.append(dataSlot(seq++, clock.accept(b))); };
    for (int i = 0; i < 10; ++i) feed(playingBlock(i * 512));
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal.at(0).captureEnd, 10 * 512);
    EXPECT_EQ(journal.at(0).lastOrdinal, 9u);
    EXPECT_EQ(journal.at(0).boundary, 0);

    ProgrammeTransportBlock moved = playingBlock(10 * 512);
    moved.editOriginSeconds += 2e-9;
    feed(moved);
    ASSERT_EQ(journal.size(), 2u);
    // The span remembers the code that opened it: 0 for the first block, 8 for the moved origin.
    EXPECT_EQ(journal.at(1).boundary, 8);

    ++seq;  // a step number missing from the journal breaks the span even if the step is continuous
    ProgrammeTransportBlock after = moved;
    after.captureBegin += 512;
    after.hostSampleBegin += 512;
    feed(after);
    EXPECT_EQ(journal.size(), 3u);

    ProgrammeTransportSlot gap;
    gap.loss = true;
    // A gap of a single lost step: first, last and slot number are all 13, just after step 12.
    gap.sequence = gap.gapFirstSequence = gap.gapLastSequence = seq++;
    gap.gapCaptureBegin = 12 * 512;
    gap.gapCaptureEnd = 13 * 512;
    journal.append(gap);
    EXPECT_TRUE(journal.gapRecorded());
    EXPECT_FALSE(journal.complete());
    EXPECT_TRUE(journal.at(3).gap);
    EXPECT_TRUE(validTransportSpans(journal.snapshot()));
}

// One span more than the ring can hold pushes out ordinal 0, so index 0 now means ordinal 1.
// Eviction is reported separately from a gap, and the remaining spans stay valid although they
// neither start at zero nor touch.
TEST(ProgrammeTransportJournal, FullRingEvictsTheOldestSpan) {
    ProgrammeTransportJournal journal;
    journal.prepare();
    const std::uint64_t steps = ProgrammeTransportJournal::kSpanCapacity + 1;
    for (std::uint64_t i = 0; i < steps; ++i) {
        ProgrammeTransportStep s = stepAt(static_cast<std::int64_t>(i) * 300);  // 44-sample holes: never continuous
        s.continuity = 3;
        journal.append(dataSlot(i, s));
    }
    EXPECT_EQ(journal.size(), ProgrammeTransportJournal::kSpanCapacity);
    EXPECT_TRUE(journal.spansEvicted());
    EXPECT_FALSE(journal.gapRecorded());
    EXPECT_EQ(journal.at(0).firstOrdinal, 1u);
    EXPECT_EQ(journal.at(journal.size() - 1).firstOrdinal, steps - 1);
    EXPECT_TRUE(validTransportSpans(journal.snapshot()));
}

// Starts from two adjacent spans, captures 0 to 100 and 100 to 200 with ordinals 0 to 3 and 4 to
// 4. Touching at 100 is allowed because the end is exclusive, while a begin of 99 overlaps. A gap
// span may carry neither a playing flag nor a rate.
TEST(ProgrammeTransportJournal, ValidTransportSpansCases) {
    ProgrammeTransportSpan a;
    a.captureBegin = 0;
    a.captureEnd = 100;
    a.firstOrdinal = 0;
    a.lastOrdinal = 3;
    a.frameRateBase = 30;
    a.frameRateDrop = true;
    a.playing = true;
    ProgrammeTransportSpan b = a;
    b.captureBegin = 100;
    b.captureEnd = 200;
    b.firstOrdinal = 4;
    b.lastOrdinal = 4;

    struct Case { const char* name; void (*change)(ProgrammeTransportSpan&, ProgrammeTransportSpan&); bool valid; };
    const Case cases[] = {
        {"adjacent", [](auto&, auto&) {}, true},
        {"ordinals overlap", [](auto&, auto& y) { y.firstOrdinal = 3; }, false},
        {"captures overlap", [](auto&, auto& y) { y.captureBegin = 99; }, false},
        {"negative begin", [](auto& x, auto&) { x.captureBegin = -1; }, false},
        {"reversed span", [](auto& x, auto&) { x.captureEnd = -1; x.captureBegin = 0; }, false},
        {"reversed ordinals", [](auto&, auto& y) { y.firstOrdinal = 5; }, false},
        {"drop without base", [](auto& x, auto&) { x.frameRateBase = 0; }, false},
        {"base above 255", [](auto& x, auto&) { x.frameRateBase = 256; x.frameRateDrop = false; }, false},
        {"gap span playing", [](auto& x, auto&) { x.gap = true; x.frameRateBase = 0; x.frameRateDrop = false; }, false},
        {"gap span clean", [](auto& x, auto&) { x.gap = true; x.frameRateBase = 0; x.frameRateDrop = false; x.playing = false; }, true},
        {"origin not finite", [](auto&, auto& y) { y.hasEditOrigin = true; y.editOriginSeconds = INFINITY; }, false},
    };
    EXPECT_TRUE(validTransportSpans({}));
    for (const auto& c : cases) {
        // Fresh copies per row, so each change acts on the valid pair alone.
        ProgrammeTransportSpan x = a, y = b;
        c.change(x, y);
        EXPECT_EQ(validTransportSpans({x, y}), c.valid) << c.name;
    }
}

} // namespace
} // namespace kirvo
