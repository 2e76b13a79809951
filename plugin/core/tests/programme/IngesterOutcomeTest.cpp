/*
 * Checks how the ingester refuses slots. One recorded stream supplies the material: for each case
 * a slot is picked, the stream before it is replayed into a fresh ingester, and a copy with one
 * thing wrong is offered. The refusal must return the expected code, count it once and leave the
 * state as it was, after which the intact slot must still be accepted. A second test covers the
 * refusal of slots by compacted ingesters, where the slot itself is in order.
 */
#include "StreamFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace kirvo {
namespace {

using namespace kirvo::testing;

// The block lengths 1500, 1511, up to 1819 do not divide the 4800-frame hop, so hops end inside
// blocks and the stream holds mappings that end at a block edge as well as those that end at a
// hop. The reset adds the boundary mapping, and the 12000 frames after it give two more hops.
std::vector<CoreOp> script() {
    std::vector<CoreOp> ops;
    for (int i = 0; i < 30; ++i) ops.push_back(run(1500 + 11 * i));
    ops.push_back(resetOp());
    for (int i = 0; i < 6; ++i) ops.push_back(run(2000));
    return ops;
}

// The edit helpers decode the payload, change named fields and encode it again, so a case needs no
// byte offsets. The payload must be of the matching type, as the result of the read is not
// checked. A value that a decoded field cannot hold, such as a bool byte of 2, has to be written
// into the payload directly.
template <typename F>
void editHop(Slot& s, F f) {
    ProgrammeHopEvent e;
    readHopPayload(s.payload, e);
    f(e);
    writeHopPayload(s.payload, e);
}
template <typename F>
void editMapping(Slot& s, F f) {
    ProgrammeMappingEvent e;
    readMappingPayload(s.payload, e);
    f(e);
    writeMappingPayload(s.payload, e);
}
// Changes the descriptor alone. The slot's own sequence must equal the last dropped ordinal, so a
// case that moves that ordinal and wants to stay consistent sets both.
template <typename F>
void editLoss(Slot& s, F f) {
    LossDescriptor d;
    readLossPayload(s.payload, d);
    f(d);
    writeLossPayload(s.payload, d);
}

// Names the place in the stream and the shape of the slot offered there. The two loss picks fold
// three slots or one slot, starting at that place, into a single loss slot.
enum class Pick { Hop, HopEndMapping, PlainMapping, ResetBoundary, LossOfThree, LossOfOne };

struct OutcomeCase {
    const char* name;
    Pick pick;
    // Gets a slot that would be accepted as it stands and breaks it.
    std::function<void(Slot&)> mutate;
    // Serves both as the value consume must return and as the index into outcomeCounts.
    std::uint32_t expected;
};

// The mapping ring must not be empty, since its newest row is read. That row is compared by itself
// because a merge extends it in place and leaves the ring's retained count as it was.
void expectSameState(const ProgrammeIngester& in, const IngesterState& before, const NormalMappingRow& newestBefore,
                     const char* name) {
    const IngesterState after = in.state();
    EXPECT_EQ(after.revision, before.revision) << name;
    EXPECT_EQ(after.nextSequence, before.nextSequence) << name;
    EXPECT_EQ(after.acceptedSlots, before.acceptedSlots) << name;
    for (auto ring : {&IngesterState::hops, &IngesterState::mappings, &IngesterState::losses, &IngesterState::boundaries}) {
        EXPECT_EQ((after.*ring).retained, (before.*ring).retained) << name;
        EXPECT_EQ((after.*ring).evicted, (before.*ring).evicted) << name;
        EXPECT_EQ((after.*ring).oldestOrdinal, (before.*ring).oldestOrdinal) << name;
    }
    EXPECT_EQ(after.droppedHops, before.droppedHops) << name;
    EXPECT_EQ(after.coalescedMappings, before.coalescedMappings) << name;
    EXPECT_EQ(after.retainedProgrammeSeconds, before.retainedProgrammeSeconds) << name;
    // A refused mapping must not have been merged into the newest row.
    const NormalMappingRow& newest = in.mappings().newest();
    EXPECT_EQ(newest.lastOrdinal, newestBefore.lastOrdinal) << name;
    EXPECT_EQ(newest.eventCount, newestBefore.eventCount) << name;
    EXPECT_EQ(newest.captureEnd, newestBefore.captureEnd) << name;
}

TEST(ProgrammeIngesterOutcomes, EachRefusedSlotGivesItsCodeAndChangesNothing) {
    const RecordedStream stream = recordStream(script());
    const auto& slots = stream.slots;
    auto isHop = [&](std::size_t i) { return slots[i].type == kSlotTypeHop; };
    auto mappingAt = [&](std::size_t i) {
        ProgrammeMappingEvent m;
        readMappingPayload(slots[i].payload, m);
        return m;
    };
    // Starting at slot 40 gives the ingester some history before the refused slot. The slot right
    // after a hop is the mapping that ends at it, which is why the search for a plain mapping
    // begins two further on.
    std::size_t hopIndex = 40;
    while (!isHop(hopIndex)) ++hopIndex;
    std::size_t plainIndex = hopIndex + 2;
    while (isHop(plainIndex) || mappingAt(plainIndex).isHopBoundary || mappingAt(plainIndex).isResetBoundary) ++plainIndex;
    std::size_t resetIndex = 0;
    while (isHop(resetIndex) || !mappingAt(resetIndex).isResetBoundary) ++resetIndex;

    const auto mutateHop = [](auto f) { return [f](Slot& s) { editHop(s, f); }; };
    const auto mutateMapping = [](auto f) { return [f](Slot& s) { editMapping(s, f); }; };
    const auto mutateLoss = [](auto f) { return [f](Slot& s) { editLoss(s, f); }; };
    // The edits keep related fields in step so that the intended check is the one that answers.
    // The short hop lowers programmeEnd together with activeSamples, a late boundary moves its
    // capture and programme positions alike, and the misnumbered loss shifts the first hop by one
    // number and by 4800 frames at both ends.
    const std::vector<OutcomeCase> cases = {
        // sequence
        {"data sequence ahead", Pick::Hop, [](Slot& s) { ++s.sequence; }, 1},
        {"loss starts behind", Pick::LossOfThree, mutateLoss([](LossDescriptor& d) { --d.firstDroppedOrdinal; }), 1},
        // malformed
        {"kind 2", Pick::Hop, [](Slot& s) { s.kind = 2; }, 2},
        {"loss kind with data type", Pick::Hop, [](Slot& s) { s.kind = 1; }, 2},
        {"data type 3", Pick::PlainMapping, [](Slot& s) { s.type = 3; }, 2},
        {"sequence at the limit", Pick::Hop, [](Slot& s) { s.sequence = kSequenceLimit; }, 2},
        {"bool byte 2", Pick::Hop, [](Slot& s) { s.payload[64] = std::byte{2}; }, 2},
        {"loss ordinal at the limit", Pick::LossOfThree,
         [](Slot& s) { editLoss(s, [](LossDescriptor& d) { d.lastDroppedOrdinal = kSequenceLimit; }); s.sequence = kSequenceLimit; }, 2},
        // hop
        {"hop channels", Pick::Hop, mutateHop([](ProgrammeHopEvent& e) { e.channels = 1; }), 3},
        {"hop availability outside mask", Pick::Hop, mutateHop([](ProgrammeHopEvent& e) { e.availability |= 4; }), 3},
        {"hop short", Pick::Hop, mutateHop([](ProgrammeHopEvent& e) { --e.activeSamples; --e.programmeEnd; }), 3},
        {"hop numbered ahead", Pick::Hop, mutateHop([](ProgrammeHopEvent& e) { ++e.sequence; }), 3},
        {"hop energy not finite", Pick::Hop, mutateHop([](ProgrammeHopEvent& e) { e.tpMax = NAN; }), 3},
        {"hop momentary above its max", Pick::Hop, mutateHop([](ProgrammeHopEvent& e) { e.mEnergyEnd = e.maxMEnergy * 2 + 1; }), 3},
        {"hop overs above hop length", Pick::Hop, mutateHop([](ProgrammeHopEvent& e) { e.overCount = 4801; }), 3},
        {"hop skips an epoch", Pick::Hop, mutateHop([](ProgrammeHopEvent& e) { e.epoch += 2; }), 3},
        // mapping
        {"mapping leaves a hole", Pick::PlainMapping, mutateMapping([](ProgrammeMappingEvent& e) { ++e.captureBegin; ++e.captureEnd; }), 4},
        {"hop-end mapping of another hop", Pick::HopEndMapping, mutateMapping([](ProgrammeMappingEvent& e) { ++e.hopSequence; }), 4},
        {"hop boundary without sequence", Pick::PlainMapping, mutateMapping([](ProgrammeMappingEvent& e) { e.isHopBoundary = true; }), 4},
        {"mapping channels", Pick::PlainMapping, mutateMapping([](ProgrammeMappingEvent& e) { e.channels = 3; }), 4},
        {"mapping opens an epoch without boundary", Pick::PlainMapping, mutateMapping([](ProgrammeMappingEvent& e) { ++e.epoch; }), 4},
        // boundary
        {"reset boundary with hop sequence", Pick::ResetBoundary, mutateMapping([](ProgrammeMappingEvent& e) { e.hopSequence = 1; }), 5},
        {"reset boundary ends late", Pick::ResetBoundary, mutateMapping([](ProgrammeMappingEvent& e) { ++e.captureEnd; ++e.programmeEnd; }), 5},
        {"reset boundary starts late", Pick::ResetBoundary, mutateMapping([](ProgrammeMappingEvent& e) { ++e.captureBegin; ++e.programmeBegin; }), 5},
        // loss
        {"loss counts disagree", Pick::LossOfThree, mutateLoss([](LossDescriptor& d) { ++d.hopDropped; }), 6},
        {"loss slot sequence", Pick::LossOfThree, [](Slot& s) { --s.sequence; }, 6},
        {"loss of one with two endpoints", Pick::LossOfOne, mutateLoss([](LossDescriptor& d) { ++d.lastEndpoint.captureEnd; }), 6},
        {"loss spansEpoch wrong", Pick::LossOfThree, mutateLoss([](LossDescriptor& d) { d.spansEpoch = true; }), 6},
        {"loss endpoint kind 3", Pick::LossOfThree, mutateLoss([](LossDescriptor& d) { d.lastEndpoint.kind = 3; }), 6},
        {"loss first hop misnumbered", Pick::LossOfThree,
         mutateLoss([](LossDescriptor& d) { d.firstEndpoint.hopSequence += 1; d.firstEndpoint.programmeEnd += 4800; d.firstEndpoint.programmeBegin += 4800; }), 6},
    };

    for (const OutcomeCase& c : cases) {
        std::size_t at = 0;
        Slot slot;
        switch (c.pick) {
        case Pick::Hop: at = hopIndex; slot = slots[at]; break;
        case Pick::HopEndMapping: at = hopIndex + 1; slot = slots[at]; break;
        case Pick::PlainMapping: at = plainIndex; slot = slots[at]; break;
        case Pick::ResetBoundary: at = resetIndex; slot = slots[at]; break;
        // The loss takes the place of slots at, at + 1 and at + 2, so its first dropped ordinal is
        // the one the ingester expects after the replay.
        case Pick::LossOfThree: at = hopIndex; slot = makeLossSlot(lossOver(slots, at, 3)); break;
        // With one slot lost, the first and last endpoints describe the same event and must be
        // equal, which the case with two endpoints violates.
        case Pick::LossOfOne: at = plainIndex; slot = makeLossSlot(lossOver(slots, at, 1)); break;
        }
        auto in = makeIngester();
        // Stops just before the picked slot, so the next expected sequence is that slot's own and
        // the refusal cannot come from a gap in the replay.
        for (std::size_t i = 0; i < at; ++i) ASSERT_EQ(in->consume(slots[i]), 0u) << c.name;
        const Slot original = slot;
        c.mutate(slot);
        const IngesterState before = in->state();
        // Taken by value: a reference to the row would show a wrongful merge on both sides of the
        // comparison and hide it.
        const NormalMappingRow newestBefore = in->mappings().newest();
        EXPECT_EQ(in->consume(slot), c.expected) << c.name;
        expectSameState(*in, before, newestBefore, c.name);
        // The replay returned 0 throughout, so the single count under this code comes from the
        // mutated slot.
        EXPECT_EQ(in->outcomeCounts()[c.expected], 1u) << c.name;
        // Acceptance at the same position ties the refusal to the edit and shows that the cursor
        // did not move.
        EXPECT_EQ(in->consume(original), 0u) << c.name << ": the unmutated slot still fits";
    }
}

// Slot 1 is the right successor to slot 0 both times, so code 2 here comes from the compacted
// state and not from the slot. The clone is tried first, as compacting in place ends the intake of
// the ingester itself.
TEST(ProgrammeIngesterOutcomes, CompactedIngesterRefusesSlots) {
    const RecordedStream stream = recordStream(script());
    auto in = makeIngester();
    ASSERT_EQ(in->consume(stream.slots[0]), 0u);
    auto copy = in->cloneCompacted_();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->consume(stream.slots[1]), 2u);
    ASSERT_TRUE(in->compactForArchive_());
    EXPECT_EQ(in->consume(stream.slots[1]), 2u);
    // The revision starts at 1 and rises by one with each accepted slot. One was accepted, and the
    // refused one added nothing.
    EXPECT_EQ(in->revision(), 2u);
}

} // namespace
} // namespace kirvo
