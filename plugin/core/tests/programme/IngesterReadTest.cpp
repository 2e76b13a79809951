/*
 * Checks what can be read from an ingester and how copies of it are made. Most tests turn a list
 * of core operations into recorded slots, feed those through consume, and then compare pages,
 * state and support rows with numbers worked out from the hop count. Pages are pinned to a
 * revision, so they are requested with the value read after the last slot went in. The later tests
 * take the same rows through compaction, cloning into a reserve and restoring from parts, and
 * expect rows, capacities and eviction figures to survive.
 */
#include "StreamFixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace kirvo {
namespace {

using namespace kirvo::testing;

// Each case spoils an envelope and options that are otherwise valid, and the error must be exactly
// the word of the check that failed. Where two things are wrong, the earlier check decides:
// generation 0 with a sample rate of 1 reports the generation.
TEST(ProgrammeIngesterMake, RefusesWithTheFirstFailingCheck) {
    struct Case {
        const char* name;
        std::function<void(SourceEnvelope&, CapacityOptions&)> change;
        const char* word;
    };
    // Many values sit just past a limit, such as 33 channels, a 33-byte label or a budget one byte
    // below what the rings need. The two byte-string ids are short enough but are not well-formed
    // UTF-8. The duplicate case relies on the fixture's first label being "L".
    const Case cases[] = {
        {"empty id", [](auto& e, auto&) { e.sourceId.clear(); }, "sourceId"},
        {"long id", [](auto& e, auto&) { e.sourceId.assign(129, 'a'); }, "sourceId"},
        {"id with a surrogate", [](auto& e, auto&) { e.sourceId = "a\xED\xA0\x80"; }, "sourceId"},
        {"id overlong", [](auto& e, auto&) { e.sourceId = "\xC0\xAF"; }, "sourceId"},
        {"generation 0 before a bad rate", [](auto& e, auto&) { e.producerGeneration = 0; e.sampleRate = 1; }, "producerGeneration"},
        {"rate", [](auto& e, auto&) { e.sampleRate = 192000.5; }, "sampleRate"},
        {"rate NaN", [](auto& e, auto&) { e.sampleRate = NAN; }, "sampleRate"},
        {"channels", [](auto& e, auto&) { e.channels = 33; }, "channels"},
        {"labels count", [](auto& e, auto&) { e.measurementLabels.pop_back(); }, "labels count"},
        {"label 33 bytes", [](auto& e, auto&) { e.measurementLabels[1].assign(33, 'x'); }, "label"},
        {"label empty", [](auto& e, auto&) { e.measurementLabels[0].clear(); }, "label"},
        {"label duplicate", [](auto& e, auto&) { e.measurementLabels[1] = "L"; }, "label duplicate"},
        {"hops 0", [](auto&, auto& o) { o.hops = 0; }, "capacity"},
        {"losses too many", [](auto&, auto& o) { o.losses = 65537; }, "capacity"},
        {"budget 0", [](auto&, auto& o) { o.maxPayloadBytes = 0; }, "maxPayloadBytes"},
        {"budget above 512 MiB", [](auto&, auto& o) { o.maxPayloadBytes = kMaxPayloadBytes + 1; }, "maxPayloadBytes"},
        {"budget too small", [](auto&, auto& o) { o.maxPayloadBytes = ringPayloadBytes(o.hops, o.mappings, o.losses, o.boundaries) - 1; }, "payload exceeds budget"},
    };
    for (const auto& c : cases) {
        // Built anew for each case, so that one change cannot leak into the next and set off an
        // earlier check.
        SourceEnvelope env = stereoEnvelope();
        CapacityOptions opt = roomyCapacities();
        c.change(env, opt);
        std::string error;
        EXPECT_EQ(ProgrammeIngester::make(env, opt, &error), nullptr) << c.name;
        EXPECT_EQ(error, c.word) << c.name;
    }

    // The accepted side of the limits: 32 channels, labels with unusual content, and a budget that
    // matches the ring sizes to the byte.
    SourceEnvelope wide = stereoEnvelope(44100.0);
    wide.channels = 32;
    wide.measurementLabels.clear();
    for (int i = 0; i < 32; ++i) wide.measurementLabels.push_back("ch" + std::to_string(i));
    // The explicit length of 3 is needed, because a string built from the bare literal would end
    // at the leading NUL and come out empty.
    wide.measurementLabels[5] = std::string("\0\xC3\xA9", 3);  // NUL and é are fine
    CapacityOptions exact = roomyCapacities();
    exact.maxPayloadBytes = ringPayloadBytes(exact.hops, exact.mappings, exact.losses, exact.boundaries);
    auto in = ProgrammeIngester::make(wide, exact);
    ASSERT_TRUE(in);
    // 32 channels fill the 32-bit mask completely, the width at which shifting a 32-bit one by the
    // channel count would no longer be defined.
    EXPECT_EQ(in->channelMask(), 0xFFFFFFFFu);
    // A hop is a tenth of a second, so 44100 / 10 = 4410 frames.
    EXPECT_EQ(in->hopLength(), 4410);
    // The full ring storage is counted from the start, before a single row exists.
    EXPECT_EQ(in->state().payloadBytes, exact.maxPayloadBytes);
    EXPECT_EQ(in->revision(), 1u);
}

// At 48 kHz each run of 4800 frames is exactly one hop, so the number of runs is the number of
// hops and no part of a hop is left over.
std::vector<CoreOp> runningHops(int hops) {
    std::vector<CoreOp> ops;
    for (int i = 0; i < hops; ++i) ops.push_back(run(4800));
    return ops;
}

// The checks on a page request run in a fixed order: count, revision, emptiness, then position.
// Thus a count of 4097 is refused even with a wrong revision, and start 7 on an empty ring reports
// empty rather than past the end.
TEST(ProgrammeIngesterPages, StatusesAndRevisionPins) {
    auto in = makeIngester();
    const std::uint64_t r = in->revision();
    EXPECT_EQ(in->pageHops(0, 0, r).status, kPageBadCount);
    EXPECT_EQ(in->pageHops(0, 4097, r + 5).status, kPageBadCount) << "count is checked before the revision";
    EXPECT_EQ(in->pageHops(0, 1, r + 1).status, kPageRevisionMismatch) << "stale pin on an empty ring";
    EXPECT_EQ(in->pageHops(7, 1, r).status, kPageEmpty);
    EXPECT_EQ(in->pageSupport(0, 1, r).status, kPageEmpty);

    const RecordedStream stream = recordStream(runningHops(10));
    for (const Slot& s : stream.slots) ASSERT_EQ(in->consume(s), 0u);
    const std::uint64_t now = in->revision();
    const Page<HopRow> all = in->pageHops(0, 4096, now);
    EXPECT_EQ(all.status, kPageOk);
    EXPECT_EQ(all.rows.size(), 10u);
    EXPECT_EQ(all.revision, now);
    // Ten rows have indices 0 to 9, so start 10 is past the end. Asking for 5 rows from index 8 is
    // no error and returns the 2 that exist.
    EXPECT_EQ(in->pageHops(10, 1, now).status, kPagePastEnd);
    const Page<HopRow> tail = in->pageHops(8, 5, now);
    ASSERT_EQ(tail.rows.size(), 2u);
    // Hop sequences count from 1, so the row at index 9 carries sequence 10.
    EXPECT_EQ(tail.rows[1].event.sequence, 10u);
    const Page<HopRow> stale = in->pageHops(0, 10, r);
    EXPECT_EQ(stale.status, kPageRevisionMismatch);
    // A mismatch returns no rows but does give the current revision, which a reader can use to ask
    // again.
    EXPECT_EQ(stale.revision, now);
    EXPECT_TRUE(stale.rows.empty());
    EXPECT_EQ(in->pageMappings(0, 10, now).status, kPageOk);
    EXPECT_EQ(in->pageBoundaries(0, 10, now).status, kPageEmpty);
    EXPECT_EQ(in->pageLosses(0, 10, now).status, kPageEmpty);
}

// With room for one hop, five hops leave the fifth retained and four evicted. Positions in a page
// count from the oldest retained row, so index 0 now means hop 5.
TEST(ProgrammeIngesterPages, EvictionMovesTheOldestRow) {
    CapacityOptions small = roomyCapacities();
    small.hops = 1;
    auto in = makeIngester(small);
    const RecordedStream stream = recordStream(runningHops(5));
    for (const Slot& s : stream.slots) ASSERT_EQ(in->consume(s), 0u);
    const IngesterState st = in->state();
    EXPECT_EQ(st.hops.retained, 1u);
    EXPECT_EQ(st.hops.evicted, 4u);
    EXPECT_TRUE(st.hops.evictedAny);
    const Page<HopRow> page = in->pageHops(0, 1, in->revision());
    ASSERT_EQ(page.rows.size(), 1u);
    EXPECT_EQ(page.rows[0].event.sequence, 5u);
    EXPECT_EQ(st.hops.oldestOrdinal, page.rows[0].ordinal);
    EXPECT_LT(st.hops.lastEvictedOrdinal, page.rows[0].ordinal);
    // 4800 frames at 48000 Hz are 0.1 seconds; evicted hops do not count.
    EXPECT_DOUBLE_EQ(st.retainedProgrammeSeconds, 0.1) << "one hop retained";
    // The contiguous mappings merged into one row that keeps its first ordinal, so it reaches
    // further back than the remaining hop. The overall oldest ordinal is taken across the rings.
    EXPECT_EQ(st.oldestRetainedOrdinal, st.mappings.oldestOrdinal) << "the merged mapping row is older";
}

TEST(ProgrammeIngesterSupport, ContiguityAcrossResetsAndLosses) {
    // 35 hops, a reset, 5 hops; then, on a second ingester, the same with the 20th hop lost.
    std::vector<CoreOp> ops = runningHops(35);
    ops.push_back(resetOp());
    for (int i = 0; i < 5; ++i) ops.push_back(run(4800));
    const RecordedStream stream = recordStream(ops);
    auto in = makeIngester();
    for (const Slot& s : stream.slots) ASSERT_EQ(in->consume(s), 0u);
    const auto support = in->currentSupport();
    ASSERT_EQ(support.size(), 40u);
    // Index 2 is the third hop of the chain. eligibleM turns true with the fourth contiguous hop
    // and eligibleS with the thirtieth, hence the pairs at indices 2 and 3 and at 28 and 29.
    EXPECT_EQ(support[2].contiguousHops, 3u);
    EXPECT_FALSE(support[2].eligibleM);
    EXPECT_TRUE(support[3].eligibleM);
    EXPECT_FALSE(support[28].eligibleS);
    EXPECT_TRUE(support[29].eligibleS);
    // This is the 35th hop in a row, yet the count reads 30: it stops rising there.
    EXPECT_EQ(support[34].contiguousHops, 30u);
    EXPECT_EQ(support[35].contiguousHops, 1u) << "a new epoch starts a new chain";
    EXPECT_TRUE(support[35].inputComplete);
    // The single-row lookup has to agree with the full list, including at the reset and where the
    // count has stopped rising.
    for (std::uint64_t i = 0; i < support.size(); ++i) {
        const SupportEligibility one = in->supportAt(i);
        EXPECT_EQ(one.contiguousHops, support[i].contiguousHops) << i;
    }
    const Page<SupportEligibility> page = in->pageSupport(30, 10, in->revision());
    ASSERT_EQ(page.rows.size(), 10u);
    EXPECT_EQ(page.rows[0].ordinal, support[30].ordinal);
    SupportEligibility latest;
    ASSERT_TRUE(in->latestSupport(latest));
    EXPECT_EQ(latest.contiguousHops, 5u);

    // Ends with hop20 at the slot of the 20th hop, not at index 20: mapping slots lie in between,
    // and the counter rises for hops alone.
    std::size_t hop20 = 0;
    for (std::uint64_t seen = 0; hop20 < stream.slots.size(); ++hop20)
        if (stream.slots[hop20].type == kSlotTypeHop && ++seen == 20) break;
    auto lossy = makeIngester();
    for (std::size_t i = 0; i < hop20; ++i) ASSERT_EQ(lossy->consume(stream.slots[i]), 0u);
    // Two slots are dropped, the 20th hop and the mapping that ends at it. Feeding therefore
    // resumes two slots later, and 39 of the 40 hops remain.
    ASSERT_EQ(lossy->consume(makeLossSlot(lossOver(stream.slots, hop20, 2))), 0u);
    for (std::size_t i = hop20 + 2; i < stream.slots.size(); ++i) ASSERT_EQ(lossy->consume(stream.slots[i]), 0u) << i;
    const auto gapped = lossy->currentSupport();
    ASSERT_EQ(gapped.size(), 39u);
    // Indices and sequences part here: index 19 holds hop 21, the first of a new chain. Index 21
    // is then the third in that chain and index 22 the fourth, where eligibleM returns.
    EXPECT_EQ(gapped[19].sequence, 21u);
    EXPECT_EQ(gapped[19].contiguousHops, 1u) << "the hop after a lost hop";
    EXPECT_FALSE(gapped[21].eligibleM);
    EXPECT_TRUE(gapped[22].eligibleM);
    EXPECT_EQ(lossy->state().droppedHops, 1u);
}

// The chain is counted over retained rows. With 29 kept out of 60, even the newest hop finds 29
// contiguous hops and misses the 30 that eligibleS needs. Its sFullSupport flag is true all the
// same, so the two cannot stand in for each other.
TEST(ProgrammeIngesterSupport, ShortTermNeedsThirtyRetainedHops) {
    CapacityOptions small = roomyCapacities();
    small.hops = 29;
    auto in = makeIngester(small);
    for (const Slot& s : recordStream(runningHops(60)).slots) ASSERT_EQ(in->consume(s), 0u);
    for (const auto& s : in->currentSupport()) EXPECT_FALSE(s.eligibleS);
    SupportEligibility latest;
    ASSERT_TRUE(in->latestSupport(latest));
    EXPECT_EQ(latest.contiguousHops, 29u);
    EXPECT_TRUE(latest.sFullSupport);
}

TEST(ProgrammeIngesterCompaction, CopiesKeepRowsCapacitiesAndEvictions) {
    CapacityOptions small = roomyCapacities();
    small.hops = 8;
    auto in = makeIngester(small);
    // A compacted copy pays for the rows it holds and not for its capacity: an empty one has a
    // payload of 0 bytes but still reports room for 8 hops.
    auto emptyCopy = in->cloneCompacted_();
    ASSERT_TRUE(emptyCopy);
    EXPECT_EQ(emptyCopy->state().payloadBytes, 0u);
    EXPECT_EQ(emptyCopy->state().hops.capacity, 8u);

    // Twelve hops into eight places evict four, so the copy below starts from a ring that has
    // wrapped.
    for (const Slot& s : recordStream(runningHops(12)).slots) ASSERT_EQ(in->consume(s), 0u);
    const IngesterState live = in->state();
    auto copy = in->cloneCompacted_();
    ASSERT_TRUE(copy);
    const IngesterState cs = copy->state();
    EXPECT_EQ(cs.hops.retained, 8u);
    EXPECT_EQ(cs.hops.capacity, 8u);
    EXPECT_EQ(cs.hops.evicted, live.hops.evicted);
    EXPECT_EQ(cs.hops.oldestOrdinal, live.hops.oldestOrdinal);
    EXPECT_EQ(cs.revision, live.revision);
    EXPECT_EQ(cs.payloadBytes, 8 * kHopRowBytes + cs.mappings.retained * kMappingRowBytes);
    // The copy keeps the revision, so one pin is valid for both, and the two pages must match row
    // by row.
    const auto a = in->pageHops(0, 8, live.revision);
    const auto b = copy->pageHops(0, 8, live.revision);
    ASSERT_EQ(a.rows.size(), b.rows.size());
    for (std::size_t i = 0; i < a.rows.size(); ++i) EXPECT_EQ(a.rows[i].ordinal, b.rows[i].ordinal);

    ASSERT_TRUE(in->compactForArchive_());
    EXPECT_EQ(in->state().payloadBytes, cs.payloadBytes);
    // Compacting in place lays the wrapped rows out from the start of the storage, oldest first,
    // without changing what a page returns.
    EXPECT_EQ(in->hops().head(), 0u);
    EXPECT_EQ(in->pageHops(0, 8, live.revision).rows[0].ordinal, a.rows[0].ordinal);
}

// A reserve is sized before the copy, and rows may arrive in between: the copy uses it only where
// every row fits, and the result is the same copy either way.
TEST(ProgrammeIngesterCompaction, ACopyIntoAReserveIsThePlainCopyAndOneThatOutgrewItAllocatesItsOwn) {
    CapacityOptions small = roomyCapacities();
    small.hops = 8;
    auto in = makeIngester(small);
    const std::vector<Slot> slots = recordStream(runningHops(12)).slots;
    std::size_t next = 0;
    while (in->rowCounts().hops < 3) ASSERT_EQ(in->consume(slots[next++]), 0u);
    // Sized for the three hops present now, with no spare rows. Later hops make it too small.
    ProgrammeIngester::CloneReserve early = ProgrammeIngester::reserveClone(in->rowCounts(), 0);
    ASSERT_EQ(early.hops.rows(), 3u);
    // The ring wraps meanwhile, so its rows are two runs of its storage.
    for (; next < slots.size(); ++next) ASSERT_EQ(in->consume(slots[next]), 0u);
    // Eight retained hops plus two spare rows give room for 10.
    ProgrammeIngester::CloneReserve fitting = ProgrammeIngester::reserveClone(in->rowCounts(), 2);
    ASSERT_EQ(fitting.hops.rows(), 10u);

    const std::uint64_t revision = in->revision();
    const auto plain = in->cloneCompacted_();
    // The reserve is passed by pointer because the clone may take its storage. One with room is
    // emptied, while one that is too small is left alone and the clone allocates for itself.
    const auto outgrown = in->cloneCompacted_(&early);
    const auto reserved = in->cloneCompacted_(&fitting);
    ASSERT_TRUE(plain && outgrown && reserved);
    EXPECT_EQ(early.hops.rows(), 3u) << "a reserve too small for the rows stays with its owner";
    EXPECT_EQ(fitting.hops.rows(), 0u) << "a reserve with room is taken";
    const auto expected = plain->pageHops(0, 8, revision).rows;
    ASSERT_EQ(expected.size(), 8u);
    EXPECT_EQ(expected.front().ordinal, in->pageHops(0, 1, revision).rows.front().ordinal);
    // Both copies are held against the plain one, so a reserve may change where the rows are
    // stored but not the payload size or the rows themselves. The spare rows of the larger reserve
    // must not show up in the payload.
    for (const auto* copy : {outgrown.get(), reserved.get()}) {
        EXPECT_EQ(copy->state().payloadBytes, plain->state().payloadBytes);
        EXPECT_EQ(copy->state().mappings.retained, plain->state().mappings.retained);
        const auto rows = copy->pageHops(0, 8, revision).rows;
        ASSERT_EQ(rows.size(), expected.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].ordinal, expected[i].ordinal);
            EXPECT_EQ(rows[i].event.programmeEnd, expected[i].event.programmeEnd);
        }
    }
}

} // namespace
} // namespace kirvo

namespace kirvo {
namespace {

using namespace kirvo::testing;

// Reads the rows by position, oldest first, so the result does not depend on where the ring has
// wrapped. The eviction figures are carried separately, as they cannot be worked out from the
// remaining rows.
template <typename Row>
ProgrammeIngester::StoredRing<Row> stored(const RowRing<Row>& ring) {
    ProgrammeIngester::StoredRing<Row> s;
    s.evicted = ring.evicted();
    s.evictedAny = ring.evictedAny();
    s.lastEvictedOrdinal = ring.lastEvictedOrdinal();
    for (std::uint64_t i = 0; i < ring.size(); ++i) s.rows.push_back(ring.at(i));
    return s;
}

TEST(ProgrammeIngesterCompaction, RestoreRebuildsAReadOnlyIngesterFromItsParts) {
    CapacityOptions caps = roomyCapacities();
    caps.hops = 6;
    auto live = makeIngester(caps);
    // Nine whole hops, a reset, then 7000 frames that complete one more hop and leave 2200 over.
    // That makes ten hops for six places, so four are evicted, and one boundary row.
    std::vector<CoreOp> ops;
    for (int i = 0; i < 9; ++i) ops.push_back(run(4800));
    ops.push_back(resetOp());
    ops.push_back(run(7000));
    for (const Slot& s : recordStream(ops).slots) ASSERT_EQ(live->consume(s), 0u);

    // Kept in a variable because the refusal further down reuses these rows with one too many.
    auto hops = stored(live->hops());
    std::string error;
    auto back = ProgrammeIngester::restore(live->envelope(), caps, live->cursor(), live->counters(), hops,
                                           stored(live->mappings()), stored(live->losses()),
                                           stored(live->boundaries()), &error);
    ASSERT_TRUE(back) << error;
    const IngesterState a = live->state(), b = back->state();
    EXPECT_EQ(b.revision, a.revision);
    EXPECT_EQ(b.hops.capacity, 6u);
    EXPECT_EQ(b.hops.evicted, a.hops.evicted);
    EXPECT_EQ(b.hops.oldestOrdinal, a.hops.oldestOrdinal);
    EXPECT_EQ(b.boundaries.retained, 1u);
    EXPECT_EQ(b.retainedProgrammeSeconds, a.retainedProgrammeSeconds);
    // Storage is counted by rows held, as in a compacted copy: six hops, the retained mappings and
    // one boundary. The stream has no losses, so that ring adds nothing.
    EXPECT_EQ(b.payloadBytes, 6 * kHopRowBytes + b.mappings.retained * kMappingRowBytes + kBoundaryRowBytes);
    EXPECT_TRUE(back->readOnly());
    EXPECT_EQ(back->pageHops(5, 1, a.revision).rows.at(0).ordinal, live->pageHops(5, 1, a.revision).rows.at(0).ordinal);

    // A seventh row against a capacity of six. Restoring refuses the whole set and returns null;
    // it does not drop the oldest row as a live ring would.
    hops.rows.push_back(hops.rows.back());
    EXPECT_EQ(ProgrammeIngester::restore(live->envelope(), caps, live->cursor(), live->counters(), hops, {}, {}, {},
                                         &error),
              nullptr);
    EXPECT_EQ(error, "rows exceed capacity");
}

} // namespace
} // namespace kirvo
