/*
 * Checks the JSON that liveSnapshotOpenWire builds from a request's ids and pins and one snapshot
 * record. Two replies, a filled one and an empty prefix, are compared with golden texts. A second
 * test damages the filled record in one way at a time and watches the completeness members change.
 * Both tests start from filledRecord, which returns a new record on each call, so a change made by
 * one case cannot reach the next.
 */
#include "logic/replies/LiveSnapshotWire.h"

#include "GoldenText.h"

#include <gtest/gtest.h>

#include <limits>

namespace kirvo {
namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Must stay free of loss marks, because the second test uses it as the whole snapshot that reads
// complete. The capture range agrees with its seconds: 139200 - (-4800) = 144000 frames, which is
// 3 s at 48000.
ProgrammeLiveSnapshotRecord filledRecord() {
    ProgrammeLiveSnapshotRecord r;
    r.snapshotId = 2;
    r.revision = 9;
    r.selectionRevision = 4;
    r.nextOrdinal = kU64Max;
    r.retainedHops = 30;
    r.hasHops = true;
    r.captureFirst = -4800;
    r.captureLast = 139200;
    r.captureWholeSeconds = 3;
    r.sampleRate = 48000.0;
    r.transportSpans = 1;
    r.livePrefix = true;
    r.restrictionActive = true;
    r.restrictionErasedRanges = 2;
    r.restrictionWindow = {100, 200, 25, false, false, true};
    r.oldestRetainedValid = true;
    r.oldestRetainedOrdinal = 0;
    r.acceptedSlots = 31;
    return r;
}

TEST(ProgrammeWireLiveSnapshot, GoldenTexts) {
    test::expectGolden(liveSnapshotOpenWire("17", "src-a", 3, 5, 0, 0, filledRecord()), "live-snapshot");
    // An empty prefix is a valid reply; pins echo as given.
    ProgrammeLiveSnapshotRecord empty;
    empty.snapshotId = 3;
    empty.revision = kU64Max;
    empty.selectionRevision = 4;
    empty.sampleRate = 44100.0;
    test::expectGolden(liveSnapshotOpenWire("18", "src-a", 3, 5, kU64Max, 4, empty), "live-snapshot-empty");
    const JsonValue reply = liveSnapshotOpenWire("1", "s", 1, 1, 0, 0, filledRecord());
    // The counts fail when a member is added or dropped, even if the golden files were rewritten
    // in the same change.
    EXPECT_EQ(reply.object()->size(), 41u);
    EXPECT_EQ(reply.find("restriction")->object()->size(), 8u);
}

TEST(ProgrammeWireLiveSnapshot, CompleteIsTheOppositeOfTruncated) {
    using Mark = void (*)(ProgrammeLiveSnapshotRecord&);
    // One entry for each mark that alone must make a reply truncated. Lambdas without captures
    // convert to the plain function pointer.
    const Mark losses[] = {
        [](ProgrammeLiveSnapshotRecord& r) { r.evictedHops = 1; },
        [](ProgrammeLiveSnapshotRecord& r) { r.evictedMappings = 1; },
        [](ProgrammeLiveSnapshotRecord& r) { r.evictedLosses = 1; },
        [](ProgrammeLiveSnapshotRecord& r) { r.evictedBoundaries = 1; },
        [](ProgrammeLiveSnapshotRecord& r) { r.droppedHops = 1; },
        [](ProgrammeLiveSnapshotRecord& r) { r.droppedMappings = 1; },
        [](ProgrammeLiveSnapshotRecord& r) { r.transportIncomplete = true; },
        [](ProgrammeLiveSnapshotRecord& r) { r.faulted = true; },
        [](ProgrammeLiveSnapshotRecord& r) { r.unflushedLoss = true; },
    };
    const JsonValue whole = liveSnapshotOpenWire("1", "s", 1, 1, 0, 0, filledRecord());
    EXPECT_EQ(*whole.find("truncated")->boolean(), false);
    EXPECT_EQ(*whole.find("complete")->boolean(), true);
    for (std::size_t i = 0; i < std::size(losses); ++i) {
        // A new record for each mark, so that a failure at index i points to that mark alone.
        ProgrammeLiveSnapshotRecord r = filledRecord();
        losses[i](r);
        const JsonValue reply = liveSnapshotOpenWire("1", "s", 1, 1, 0, 0, r);
        EXPECT_EQ(*reply.find("truncated")->boolean(), true) << i;
        EXPECT_EQ(*reply.find("complete")->boolean(), false) << i;
        EXPECT_EQ(*reply.find("producerTailComplete")->boolean(), false) << i;
        EXPECT_EQ(*reply.find("captureFrontierExact")->boolean(), false) << i;
    }
}

} // namespace
} // namespace kirvo
