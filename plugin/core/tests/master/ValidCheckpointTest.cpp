/*
 * Tests Records::validCheckpoint by altering a valid fixture checkpoint and comparing the verdict
 * with the expected one. Each table row starts from a checkpoint of its own, so no change carries
 * over to the next row. Rows about the clock history take their tail from tailWith, which decodes
 * the fixture's tail, alters the stored clock state and encodes it again, so the validator meets
 * an encoded image rather than patched bytes. The second test pins the limit on spans summed over
 * the segments.
 */
#include "CheckpointFixture.h"

#include "codec/ClockHistoryStateAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace kirvo::master_testing {
namespace {

using Records = RerovevMasterProgrammeRecords;

// One table row: change edits a checkpoint in place, valid is the verdict expected afterwards, and
// name is printed when the two differ.
struct Rule {
    const char* name;
    std::function<void(Checkpoint&)> change;
    bool valid;
};

// NaN compares false with every number, so a check written as seconds < 0 would let it through,
// and positive infinity passes that check too. Each therefore needs its own row.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

/// The fixture's tail with its clock history changed through its stored state.
Bytes tailWith(const std::function<void(codec::ClockSectionData&)>& change) {
    const Bytes tail = tailImage();
    std::unique_ptr<owner::StoppedProgrammeSegment> segment;
    // A failed decode gives an empty tail, as a failed encode does below. The table would notice:
    // with a clock edit an empty tail is rejected where rows expect true, and without one it is
    // accepted where rows expect false.
    if (ProgrammeSessionCodec::decode(tail.data(), tail.size(), segment) != ProgrammeSessionCodec::kDecodeOk) return {};
    const codec::ClockSectionView view = owner::ClockHistoryStateAccess::read(*segment->clockHistory);
    codec::ClockSectionData data;
    // Assigning through the base class copies only the values that view and data share. The rows
    // and the tracked history have to be copied separately.
    static_cast<codec::ClockSectionValues&>(data) = view;
    for (std::uint64_t i = 0; i < view.rowCount(); ++i) data.rows.push_back(view.row(i));
    // A copy of its own, so that change can edit it freely and it outlives the history that is
    // replaced below.
    if (view.tracked != nullptr) data.tracked = std::make_unique<owner::ReplayedHistory>(*view.tracked);
    change(data);
    // The view was read from the object replaced here, so whatever is needed from it must have
    // been copied by now.
    segment->clockHistory = owner::ClockHistoryStateAccess::install(std::move(data));
    Bytes out;
    if (ProgrammeSessionCodec::encode(*segment, out) != ProgrammeSessionCodec::kEncodeOk) return {};
    return out;
}

/// A tail whose tracked history is cropped to a window.
Bytes croppedTail() {
    // Relies on the fixture's tail having a tracked history, because tracked is dereferenced
    // directly.
    return tailWith([](codec::ClockSectionData& d) {
        d.tracked->cropActive = true;
        d.tracked->cropFirst = 10;
        d.tracked->cropLast = 500;
    });
}

/// A tail with an edited base (a cleared base standing at the tracked history's base).
Bytes editedTail() {
    return tailWith([](codec::ClockSectionData& d) {
        owner::ReplayedHistory& t = *d.tracked;
        // One frontier serves as the tracked base, the edited origin and the edited base, so the
        // three agree. The edited history's epoch, counter, sequence and capture end repeat the
        // same values.
        const owner::RawFrontier base{t.epoch, 1, 1, kHop};
        t.hasBase = true;
        t.base = base;
        d.edited = std::make_unique<owner::ReplayedHistory>();
        owner::ReplayedHistory& e = *d.edited;
        e.epoch = t.epoch;
        e.displayCounter = 1;
        e.sequence = 1;
        e.captureEnd = kHop;
        e.hasOrigin = true;
        e.origin = base;
        e.hasBase = true;
        e.base = base;
        d.editBase = 1;
    });
}

TEST(ValidCheckpoint, EachRuleDecidesAlone) {
    // Some limits are pinned from both sides, such as 128 and 129 bytes for the room id. Minus
    // zero passes because it compares equal to zero. The mapping row holds 0 to 15 and then 5 to
    // 14: the first values rise but the last ones fall, and that is enough for rejection.
    const Rule rules[] = {
        {"fixture", [](Checkpoint&) {}, true},
        {"not measured, no clock edit", [](Checkpoint& c) { c.measured = false; }, false},
        {"clock edit without measured audio",
         [](Checkpoint& c) {
             // The row above clears measured alone and fails; a clock edit makes up for the
             // missing audio.
             c.measured = false;
             c.healClockEdited = true;
         },
         true},
        {"empty source id", [](Checkpoint& c) { c.sourceId.clear(); }, false},
        {"room id of 128 bytes", [](Checkpoint& c) { c.roomId.assign(128, 'r'); }, true},
        {"room id of 129 bytes", [](Checkpoint& c) { c.roomId.assign(129, 'r'); }, false},
        {"session serial 0", [](Checkpoint& c) { c.sessionSerial = 0; }, false},
        {"session serial all ones", [](Checkpoint& c) { c.sessionSerial = UINT64_MAX; }, false},
        {"seconds minus zero", [](Checkpoint& c) { c.seconds = -0.0; }, true},
        {"seconds negative", [](Checkpoint& c) { c.seconds = -0.5; }, false},
        {"archived seconds NaN", [](Checkpoint& c) { c.archivedSeconds = kNaN; }, false},
        {"archived seconds infinite", [](Checkpoint& c) { c.archivedSeconds = kInf; }, false},
        {"no segments", [](Checkpoint& c) { c.archive.clear(); }, false},
        {"history revision 0", [](Checkpoint& c) { c.historyRevision = 0; }, false},
        {"timeline total below rows", [](Checkpoint& c) { c.savedTimeline.total = 2; }, false},
        {"timeline rule ignored without a timeline",
         [](Checkpoint& c) {
             // The total is even lower than in the rejected row above, but it counts only while
             // hasTimeline is set.
             c.savedTimeline.total = 0;
             c.hasTimeline = false;
         },
         true},
        {"generation 0", [](Checkpoint& c) { c.archive[0].generation = 0; }, false},
        {"sample rate 7,999", [](Checkpoint& c) { c.archive[0].sampleRate = 7999.0; }, false},
        {"sample rate infinite", [](Checkpoint& c) { c.archive[1].sampleRate = kInf; }, false},
        {"no labels", [](Checkpoint& c) { c.archive[0].labels.clear(); }, false},
        {"17 labels", [](Checkpoint& c) { c.archive[0].labels.assign(17, "x"); }, false},
        {"empty label", [](Checkpoint& c) { c.archive[1].labels[1].clear(); }, false},
        {"bases out of order", [](Checkpoint& c) { c.archive[1].base = 2000; }, false},
        {"newest base at ordinalBase", [](Checkpoint& c) { c.ordinalBase = 2000; }, false},
        {"trimmed beyond the rows", [](Checkpoint& c) { c.archive[0].lossTrimmed = 2; }, false},
        {"trimmed prefix is not checked",
         [](Checkpoint& c) {
             // Hop 0 is now far out of order, yet hopTrimmed = 1 puts it in the trimmed prefix,
             // which the order check skips.
             c.archive[0].hops[0].ordinal = 999999;
             c.archive[0].hopTrimmed = 1;
         },
         true},
        {"hop ordinals repeat", [](Checkpoint& c) { c.archive[0].hops[1].ordinal = 10; }, false},
        {"mapping ordered by first, not last",
         [](Checkpoint& c) { c.archive[0].mappings = {mappingRow(0, 15), mappingRow(5, 14)}; }, false},
        {"loss ordinal at the segment's span", [](Checkpoint& c) { c.archive[2].losses[0].ordinal = 1000; }, false},
        {"boundary ordinals fall", [](Checkpoint& c) { c.archive[1].boundaries[1].ordinal = 39; }, false},
        {"spans overlap", [](Checkpoint& c) { c.archive[0].spans[1].captureBegin = 100; }, false},
        {"65,537 spans in one segment",
         [](Checkpoint& c) {
             auto& spans = c.archive[0].spans;
             spans.clear();
             // Unit spans that follow one another without overlap, so only their number is at
             // fault: 65,537 is one more than a segment may hold.
             for (std::uint64_t k = 0; k < 65537; ++k) spans.push_back(span(k, k + 1, k, k, 1));
         },
         false},
        {"offset without known coordinates",
         [](Checkpoint& c) {
             // All but the offset is cleared, so the offset left by the fixture decides. The next
             // row clears that as well and passes.
             c.coordinatesKnown = false;
             c.coordinatesDrift = false;
             c.coordinateTolerance = 0.0;
         },
         false},
        {"cleared coordinates", [](Checkpoint& c) {
             c.coordinatesKnown = false;
             c.coordinatesDrift = false;
             c.coordinateOffset = 0.0;
             c.coordinateTolerance = 0.0;
         },
         true},
        {"negative tolerance", [](Checkpoint& c) { c.coordinateTolerance = -0.1; }, false},
        {"drift alone, without known coordinates",
         [](Checkpoint& c) {
             // Here drift is the one coordinate field left as the fixture set it.
             c.coordinatesKnown = false;
             c.coordinateOffset = 0.0;
             c.coordinateTolerance = 0.0;
         },
         false},
        {"a cropped tracked history with a clock edit and its window",
         [](Checkpoint& c) {
             // A crop needs both a clock edit and a heal window; the next two rows each take one
             // of them away.
             c.tail = croppedTail();
             c.healClockEdited = true;
         },
         true},
        {"a cropped tracked history without a clock edit", [](Checkpoint& c) { c.tail = croppedTail(); }, false},
        {"a cropped tracked history without a heal window",
         [](Checkpoint& c) {
             c.tail = croppedTail();
             c.healClockEdited = true;
             c.hasHealWindow = false;
         },
         false},
        {"an edited base with a clock edit",
         [](Checkpoint& c) {
             c.tail = editedTail();
             c.healClockEdited = true;
         },
         true},
        {"an edited base without a clock edit", [](Checkpoint& c) { c.tail = editedTail(); }, false},
        {"heal window empty", [](Checkpoint& c) { c.healWindow.endFrame = c.healWindow.firstFrame; }, false},
        {"invalid window ignored when absent",
         [](Checkpoint& c) {
             c.healWindow.base = 7;
             c.hasHealWindow = false;
         },
         true},
        {"clock edit with an empty tail",
         [](Checkpoint& c) {
             // An empty tail is accepted by itself, as the next row shows. It is the clock edit
             // that requires one.
             c.healClockEdited = true;
             c.tail.clear();
         },
         false},
        {"empty tail without clock edit", [](Checkpoint& c) { c.tail.clear(); }, true},
        {"tail of another generation", [](Checkpoint& c) { c.tail = tailImage(1); }, false},
        {"tail after a different newest rate", [](Checkpoint& c) { c.archive[2].sampleRate = 44100.0; }, false},
    };
    for (const Rule& rule : rules) {
        auto c = makeCheckpoint();
        rule.change(*c);
        // EXPECT instead of ASSERT lets the remaining rows run after a mismatch.
        EXPECT_EQ(Records::validCheckpoint(*c), rule.valid) << rule.name;
    }
}

TEST(ValidCheckpoint, SpanLimitCountsAllSegments) {
    auto c = makeCheckpoint();
    // 65,536 spans in each of two segments pass; one more anywhere fails.
    for (int k = 0; k < 2; ++k) {
        auto& spans = c->archive[static_cast<std::size_t>(k)].spans;
        spans.clear();
        for (std::uint64_t n = 0; n < 65536; ++n) spans.push_back(span(n, n + 1, n, n, 1));
    }
    // The two full segments already make 131,072 spans, the most allowed in total, so any span
    // left here would exceed it.
    c->archive[2].spans.clear();
    EXPECT_TRUE(Records::validCheckpoint(*c));
    // This segment holds a single span, far below its own limit of 65,536; the total of 131,073 is
    // what fails.
    c->archive[2].spans.push_back(span(0, 1, 0, 0, 0));
    EXPECT_FALSE(Records::validCheckpoint(*c));
}

} // namespace
} // namespace kirvo::master_testing
