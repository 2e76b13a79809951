/*
 * Tests that a stopped programme segment survives encoding to an image and decoding back, and that
 * bad images and bad segments are refused with the right code. Fixture segments go through encode,
 * decode and encode again, with the fields compared in between and the two images compared at the
 * end. Hand-built images from minimalImage cover older versions and the content rules that a
 * normal encode would not produce. Both directions share one contract: on failure the caller's
 * output stays as it was, which is why many tests fill it with a marker value first.
 */
#include "SegmentFixture.h"

#include "codec/ClockHistoryStateAccess.h"
#include "codec/SegmentRecords.h"

#include <gtest/gtest.h>

namespace kirvo::codec::testing {
namespace {

using Codec = ProgrammeSessionCodec;
using owner::StoppedProgrammeSegment;

// Compares rows through their stored form, read in ring order with at(i). Struct padding and the
// physical place of a row in the ring therefore do not matter, but a field that putRow does not
// write goes unnoticed.
template <typename Row>
Image rowBytes(const RowRing<Row>& ring) {
    Writer w(1u << 30);
    for (std::uint64_t i = 0; i < ring.size(); ++i) putRow(w, ring.at(i));
    return w.bytes();
}

// Serialises the whole clock section, so two histories can be compared in one step, including
// fields that no single expectation names.
Image clockBytes(const owner::ClockHistory& history) {
    Writer w(1u << 30);
    writeClockSection(w, owner::ClockHistoryStateAccess::read(history));
    return w.bytes();
}

// Field-for-field comparison of the programme parts of two segments.
void expectSameProgramme(const StoppedProgrammeSegment& a, const StoppedProgrammeSegment& b) {
    // The order of the arguments matters: b must be the decoded segment, because only its ingester
    // is required to be read-only. Both segments need an ingester and a query, which are
    // dereferenced without a test.
    const ProgrammeIngester& x = *a.ingester;
    const ProgrammeIngester& y = *b.ingester;
    EXPECT_EQ(x.envelope().sourceId, y.envelope().sourceId);
    EXPECT_EQ(x.envelope().producerGeneration, y.envelope().producerGeneration);
    EXPECT_EQ(x.envelope().sampleRate, y.envelope().sampleRate);
    EXPECT_EQ(x.envelope().measurementLabels, y.envelope().measurementLabels);
    EXPECT_EQ(x.maxPayloadBytes(), y.maxPayloadBytes());
    EXPECT_EQ(x.payloadBytes(), y.payloadBytes());
    EXPECT_EQ(x.hops().capacity(), y.hops().capacity());
    EXPECT_EQ(x.boundaries().capacity(), y.boundaries().capacity());
    EXPECT_EQ(x.revision(), y.revision());
    EXPECT_EQ(x.nextSequence(), y.nextSequence());
    EXPECT_EQ(x.cursor().epoch, y.cursor().epoch);
    EXPECT_EQ(x.cursor().lastCaptureEnd, y.cursor().lastCaptureEnd);
    EXPECT_EQ(x.acceptedSlots(), y.acceptedSlots());
    EXPECT_EQ(x.retainedActiveSamples(), y.retainedActiveSamples());
    EXPECT_EQ(x.outcomeCounts(), y.outcomeCounts());
    EXPECT_EQ(rowBytes(x.hops()), rowBytes(y.hops()));
    EXPECT_EQ(rowBytes(x.mappings()), rowBytes(y.mappings()));
    EXPECT_EQ(rowBytes(x.losses()), rowBytes(y.losses()));
    EXPECT_EQ(rowBytes(x.boundaries()), rowBytes(y.boundaries()));
    EXPECT_TRUE(y.readOnly());
    EXPECT_EQ(a.query->selection().checkpoint(), b.query->selection().checkpoint());
    // Sizes must agree before the loop indexes both journals. A failed ASSERT leaves only this
    // helper, so the calling test carries on with its next line.
    ASSERT_EQ(a.journal.size(), b.journal.size());
    for (std::size_t i = 0; i < a.journal.size(); ++i) {
        EXPECT_EQ(a.journal.at(i).captureBegin, b.journal.at(i).captureBegin);
        EXPECT_EQ(a.journal.at(i).captureEnd, b.journal.at(i).captureEnd);
        EXPECT_EQ(a.journal.at(i).hostSampleBegin, b.journal.at(i).hostSampleBegin);
        EXPECT_EQ(a.journal.at(i).boundary, b.journal.at(i).boundary);
        EXPECT_EQ(a.journal.at(i).lastOrdinal, b.journal.at(i).lastOrdinal);
    }
    EXPECT_EQ(a.journal.spansEvicted(), b.journal.spansEvicted());
    EXPECT_EQ(a.journal.gapRecorded(), b.journal.gapRecorded());
    EXPECT_EQ(a.livePrefix, b.livePrefix);
    EXPECT_EQ(a.pendingLoss, b.pendingLoss);
    EXPECT_EQ(a.pendingLossDescriptor, b.pendingLossDescriptor);
    EXPECT_EQ(a.fault.faulted, b.fault.faulted);
    EXPECT_EQ(a.fault.rejectedSequence, b.fault.rejectedSequence);
    EXPECT_EQ(a.fault.rejectedStatus, b.fault.rejectedStatus);
    // The rejected slot is compared as raw bytes over its full size, since it is kept as evidence
    // of what arrived and not as parsed fields.
    EXPECT_EQ(std::memcmp(&a.fault.rejectedSlot, &b.fault.rejectedSlot, kSlotBytes), 0);
}

TEST(SegmentCodec, StoppedSegmentWithoutClockRoundTripsAsVersion3) {
    const auto segment = programmeSegment();
    // These preconditions keep the comparison meaningful: with empty rings or an empty journal,
    // the row and span checks would pass without testing anything.
    ASSERT_GT(segment->ingester->hops().size(), 2900u);
    ASSERT_GT(segment->ingester->boundaries().size(), 0u);
    ASSERT_EQ(segment->journal.size(), 2u);

    Image image;
    ASSERT_EQ(Codec::encode(*segment, image), Codec::kEncodeOk);
    // Byte 8 follows the 8-byte magic and is the low byte of the little-endian version number.
    EXPECT_EQ(image[8], 3u) << "no clock history: version 3";

    std::unique_ptr<StoppedProgrammeSegment> decoded;
    ASSERT_EQ(Codec::decode(image.data(), image.size(), decoded), Codec::kDecodeOk);
    ASSERT_NE(decoded, nullptr);
    expectSameProgramme(*segment, *decoded);
    EXPECT_TRUE(decoded->compacted);
    EXPECT_EQ(decoded->clockHistory, nullptr);
    // The storage shrinks to the rows present, while capacity() still reports the original limit,
    // as expectSameProgramme has just checked. Code that sizes anything by capacity must not
    // assume that much storage exists.
    EXPECT_EQ(decoded->ingester->hops().storageSize(), decoded->ingester->hops().size())
        << "a decoded ring holds only its rows";

    // Encoding the decoded segment again also covers stored values that the comparison above does
    // not name.
    Image again;
    ASSERT_EQ(Codec::encode(*decoded, again), Codec::kEncodeOk);
    EXPECT_EQ(again, image);

    // The decoded programme answers queries like the original.
    ProgrammeQuery::Summary s1;
    ProgrammeQuery::Summary s2;
    // Each query is asked at the revisions of its own ingester and selection, and the two statuses
    // must agree.
    ASSERT_EQ(segment->query->summarySelected(segment->ingester->revision(), segment->query->selection().revision(), s1),
              decoded->query->summarySelected(decoded->ingester->revision(), decoded->query->selection().revision(), s2));
}

TEST(SegmentCodec, NativeClockHealWindowNeedsAClockHistory) {
    auto segment = programmeSegment(100);
    Selection::Checkpoint checkpoint = segment->query->selection().checkpoint();
    checkpoint.healMode = 1;
    // The last flag is nativeClock, the one that ties the heal window to a clock history.
    checkpoint.healWindow = {0, 100, 25, false, false, true};
    checkpoint.healRestriction = {{30, 60}};
    // The selection itself accepts this checkpoint, so the refusal that follows comes from the
    // encoder, which sees the whole segment and finds no clock history beside the flag.
    ASSERT_EQ(segment->query->selection().restore(checkpoint), kSelectionOk);
    Image image = {1, 2, 3};
    EXPECT_EQ(Codec::encode(*segment, image), Codec::kEncodeInvalid);
    EXPECT_EQ(image, (Image{1, 2, 3})) << "output untouched on failure";

    // Nothing else changes between the two encodes, which shows that the missing history was the
    // only reason for the refusal.
    segment->clockHistory = trackedClockHistory();
    ASSERT_EQ(Codec::encode(*segment, image), Codec::kEncodeOk);
    std::unique_ptr<StoppedProgrammeSegment> decoded;
    ASSERT_EQ(Codec::decode(image.data(), image.size(), decoded), Codec::kDecodeOk);
    EXPECT_TRUE(decoded->query->selection().healWindow().nativeClock);
}

TEST(SegmentCodec, ClockHistoryRoundTripsAsVersion14) {
    auto segment = programmeSegment();
    // Taken before the history is built, because the edited cells are tied to this selection
    // revision; editBase() must return the same number after decoding.
    const std::uint64_t revision = segment->query->selection().revision();
    segment->clockHistory = editedClockHistory(revision);
    const owner::ClockHistory& live = *segment->clockHistory;
    // The optional parts must all be present in the source. Otherwise the comparisons below would
    // dereference null or compare one absent part with another.
    ASSERT_NE(live.tracked(), nullptr);
    ASSERT_NE(live.edited(), nullptr);
    ASSERT_NE(live.rawStatistics(), nullptr);
    ASSERT_TRUE(live.plainRmsPresent());
    ASSERT_TRUE(live.coordinateEvidence().offsetKnown);

    Image image;
    ASSERT_EQ(Codec::encode(*segment, image), Codec::kEncodeOk);
    EXPECT_EQ(image[8], 14u);
    std::unique_ptr<StoppedProgrammeSegment> decoded;
    ASSERT_EQ(Codec::decode(image.data(), image.size(), decoded), Codec::kDecodeOk);
    expectSameProgramme(*segment, *decoded);

    const owner::ClockHistory& back = *decoded->clockHistory;
    EXPECT_EQ(back.rowCount(), live.rowCount());
    EXPECT_EQ(back.epoch(), 1u);
    EXPECT_EQ(back.evictedRows(), live.evictedRows());
    ASSERT_NE(back.tracked(), nullptr);
    ASSERT_NE(back.edited(), nullptr);
    EXPECT_EQ(back.tracked()->cells, live.tracked()->cells);
    EXPECT_EQ(back.edited()->cells, live.edited()->cells);
    EXPECT_EQ(back.tracked()->base, live.tracked()->base);
    EXPECT_EQ(back.editBase(), revision);
    EXPECT_EQ(back.replayStatus(), live.replayStatus());
    ASSERT_NE(back.rawStatistics(), nullptr);
    EXPECT_EQ(back.rawStatistics()->momentaryCount, live.rawStatistics()->momentaryCount);
    // One bin is a spot check that gives a readable failure; the comparison of the clock sections
    // further down is the broad one.
    EXPECT_EQ(back.rawStatistics()->momentaryBins[4700].powerSum, live.rawStatistics()->momentaryBins[4700].powerSum);
    EXPECT_EQ(back.plainRmsStatus(), live.plainRmsStatus());
    EXPECT_EQ(back.plainRmsReading().db, live.plainRmsReading().db);
    EXPECT_EQ(back.coordinateEvidence().offsetSeconds, live.coordinateEvidence().offsetSeconds);
    owner::RawFrontier a;
    owner::RawFrontier b;
    ASSERT_EQ(live.rawFrontier(1, a), owner::kFrontierOk);
    ASSERT_EQ(back.rawFrontier(1, b), owner::kFrontierOk);
    EXPECT_EQ(a, b);
    EXPECT_EQ(clockBytes(back), clockBytes(live));

    // The decoded history answers statistics like the live one.
    owner::StatisticsSnapshot x;
    owner::StatisticsSnapshot y;
    ASSERT_EQ(live.historyStatistics(1, x), back.historyStatistics(1, y));
    EXPECT_EQ(x.integrated, y.integrated);

    Image again;
    ASSERT_EQ(Codec::encode(*decoded, again), Codec::kEncodeOk);
    EXPECT_EQ(again, image);
}

TEST(SegmentCodec, EncodeLiveWritesACompactedPrefix) {
    const auto stream = kirvo::testing::recordStream({kirvo::testing::run(48000 * 3)});
    auto ingester = kirvo::testing::makeIngester();
    // Each slot has to be accepted, or the ingester would hold less than the recorded stream and
    // the size comparisons would prove little.
    for (const Slot& slot : stream.slots) ASSERT_EQ(ingester->consume(slot), kIngestAccepted);
    Image image;
    ASSERT_EQ(Codec::encodeLive(*ingester, image), Codec::kEncodeOk);
    EXPECT_EQ(image[8], 3u);
    std::unique_ptr<StoppedProgrammeSegment> decoded;
    ASSERT_EQ(Codec::decode(image.data(), image.size(), decoded), Codec::kDecodeOk);
    // encodeLive is given only an ingester, so the image is marked as a live prefix and has no
    // pending loss and no journal spans. The ring is compacted, yet its capacity is still that of
    // the live ingester.
    EXPECT_TRUE(decoded->livePrefix);
    EXPECT_FALSE(decoded->pendingLoss);
    EXPECT_TRUE(decoded->journal.empty());
    EXPECT_EQ(decoded->ingester->hops().size(), ingester->hops().size());
    EXPECT_EQ(decoded->ingester->hops().capacity(), ingester->hops().capacity());
}

TEST(SegmentCodec, EmptySegmentIsInvalid) {
    owner::StoppedProgrammeSegment empty;
    // The marker byte shows that a refused encode does not clear or replace an image the caller
    // already holds.
    Image image = {9};
    EXPECT_EQ(Codec::encode(empty, image), Codec::kEncodeInvalid);
    EXPECT_EQ(image, Image{9});
}

// Minimal hand-written images of every version decode with the defaults of what they lack; an image
// holds exactly its version's sections, so a reader expecting one field more or less fails here.
TEST(SegmentCodec, OlderVersionsDecodeWithDefaults) {
    struct Case {
        std::uint32_t version;
        bool clockRow;  // sections from version 4 on: one row of epoch 3, or none
    };
    // These two add clock sections without rows; the loop then adds versions 1 to 14, with one
    // clock row from version 4 on, which makes 16 cases.
    std::vector<Case> cases = {Case{4, false}, Case{7, false}};
    for (std::uint32_t version = 1; version <= 14; ++version) cases.push_back({version, version >= 4});
    for (const Case c : cases) {
        SCOPED_TRACE(c.version);
        const Image image = minimalImage(c.version, {}, c.clockRow);
        std::unique_ptr<StoppedProgrammeSegment> decoded;
        ASSERT_EQ(Codec::decode(image.data(), image.size(), decoded), Codec::kDecodeOk);
        EXPECT_TRUE(decoded->journal.empty());
        EXPECT_FALSE(decoded->journal.spansEvicted());
        EXPECT_EQ(decoded->query->selection().healMode(), 0u);
        EXPECT_TRUE(decoded->query->selection().retainIsAll());
        // The revision is always one more than the number of accepted slots, so an image without
        // any slots starts at 1.
        EXPECT_EQ(decoded->ingester->revision(), 1u);
        EXPECT_EQ(decoded->ingester->hops().capacity(), 100u);
        if (c.version < 4) {
            EXPECT_EQ(decoded->clockHistory, nullptr);
            continue;
        }
        const owner::ClockHistory* h = decoded->clockHistory.get();
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->hasEpoch(), c.clockRow) << "a version-4 epoch comes from the last row";
        EXPECT_EQ(h->epoch(), c.clockRow ? 3u : 0u);
        // The minimal images leave these parts out even in version 14, so one set of expectations
        // holds for each version with a clock section.
        EXPECT_EQ(h->tracked(), nullptr);
        EXPECT_EQ(h->rawStatistics(), nullptr);
        EXPECT_EQ(h->plainRmsStatus(), owner::kStatisticsUnattested);
        EXPECT_FALSE(h->plainRmsPresent());
        if (c.clockRow) {
            const owner::ClockRow& row = h->row(0);
            EXPECT_EQ(row.displayCounter, 1u);
            EXPECT_FALSE(row.hasTp);
            EXPECT_FALSE(row.hasRun);
            EXPECT_FALSE(row.hasRms);
            // With hasRms false the level must still be a defined number, and -144 is the one that
            // marks no reading.
            EXPECT_EQ(row.rmsDb, -144.0f);
            EXPECT_TRUE(row.stable);
        }
        // Whatever version was read, the segment is written again in the newest layout.
        Image again;
        // Versions 1 to 3 have already left the loop at the continue. The rest have a clock
        // history, and even one without rows makes the encoder choose version 14 over 3.
        ASSERT_EQ(Codec::encode(*decoded, again), Codec::kEncodeOk);
        EXPECT_EQ(again[8], 14u);
    }
}

// A hand-written image is pinned as a whole: decoding it and encoding the result again must give the
// same bytes, so every field is read from and written to its documented place. Neighbouring fields
// hold different values (capacities, ring header, heal window flags).
TEST(SegmentCodec, HandWrittenImagesReEncodeToTheirOwnBytes) {
    MinimalOptions o;
    o.faulted = true;
    // The mapping ring gets 101 and the loss ring 102, while the hop ring holds 100, so a swap of
    // two capacities changes the bytes.
    o.otherCapacity = 101;
    o.evicted = 5;
    o.healWindow = ProgrammeHealWindow{100, 250, 30, true, false, false};
    const Image hand = minimalImage(3, o);
    std::unique_ptr<StoppedProgrammeSegment> decoded;
    ASSERT_EQ(Codec::decode(hand.data(), hand.size(), decoded), Codec::kDecodeOk);
    EXPECT_EQ(decoded->query->selection().checkpoint().healWindow, o.healWindow);
    EXPECT_EQ(decoded->ingester->mappings().capacity(), 101u);
    EXPECT_EQ(decoded->ingester->losses().capacity(), 102u);
    EXPECT_EQ(decoded->ingester->hops().evicted(), 5u);
    // Five evicted rows had ordinals 0 to 4, so the last evicted one is 4.
    EXPECT_EQ(decoded->ingester->hops().lastEvictedOrdinal(), 4u);
    Image again;
    ASSERT_EQ(Codec::encode(*decoded, again), Codec::kEncodeOk);
    EXPECT_EQ(again, hand);

    // The newest layout, with a clock row and the heal window's native-clock flag.
    o.healWindow.nativeClock = true;
    // The flag needs a clock history, so it could not be part of the version 3 image above; here
    // the clock row supplies one.
    const Image newest = minimalImage(14, o, true);
    ASSERT_EQ(Codec::decode(newest.data(), newest.size(), decoded), Codec::kDecodeOk);
    EXPECT_EQ(decoded->query->selection().checkpoint().healWindow, o.healWindow);
    ASSERT_EQ(Codec::encode(*decoded, again), Codec::kEncodeOk);
    EXPECT_EQ(again, newest);
}

TEST(SegmentCodec, ResultCodesFollowTheCheckOrder) {
    auto good = [](const MinimalOptions& o = {}) { return minimalImage(3, o); };
    // Edits the finished image and leaves the header alone, so a change in the payload fails at
    // the CRC unless the case also calls refixHeader.
    auto patched = [&](auto fn) {
        Image image = good();
        fn(image);
        return image;
    };
    struct Case {
        const char* name;
        Image image;
        std::size_t claimedLength;  // 0: the image's length
        int expected;
    };
    MinimalOptions labels33;
    labels33.labelCount = 33;
    MinimalOptions slot199;
    slot199.faulted = true;
    slot199.slotBytes = 199;
    MinimalOptions slot200;
    slot200.faulted = true;
    MinimalOptions hopRingOverCapacity;
    // The ring may hold one row and the image lists two.
    hopRingOverCapacity.hops = 1;
    hopRingOverCapacity.hopRingRows = 2;
    MinimalOptions overlapping;
    overlapping.deleted = {{1, 5}, {3, 8}};
    MinimalOptions canonical;
    canonical.deleted = {{1, 5}, {6, 8}};
    MinimalOptions tightBudget;
    // The clock row counts against the payload budget, and the limit is inclusive: 246432 bytes
    // are accepted and 246431 are refused.
    tightBudget.maxPayloadBytes = 246288 + 144 - 1;
    MinimalOptions exactBudget;
    exactBudget.maxPayloadBytes = 246288 + 144;
    // Rows against each other and against a cursor that has accepted ten slots.
    auto withRows = [](auto change) {
        MinimalOptions o;
        // Three numbers depend on each other: with ten accepted slots the revision must be 11, and
        // stored rows must have ordinals below the next sequence, 10. The pending loss is not
        // ingested yet, so it may begin at 10.
        o.nextSequence = 10;
        o.acceptedSlots = 10;
        o.revision = 11;
        HopRow hop{};
        hop.event.channels = 2;
        hop.ordinal = 3;
        o.hopRows = {hop, hop};
        o.hopRows[1].ordinal = 4;
        NormalMappingRow mapping{};
        mapping.eventCount = 1;
        mapping.channels = 2;
        o.mappingRows = {mapping, mapping};
        o.mappingRows[0].firstOrdinal = 1;  // ordered by lastOrdinal, not by firstOrdinal
        o.mappingRows[0].lastOrdinal = 5;
        o.mappingRows[1].firstOrdinal = 0;
        o.mappingRows[1].lastOrdinal = 6;
        BoundaryRow boundary{};
        boundary.ordinal = 7;
        boundary.kind = kBoundaryReset;
        o.boundaryRows = {boundary};
        o.pendingLoss = true;
        o.pendingLossDescriptor.firstDroppedOrdinal = 10;
        o.pendingLossDescriptor.lastDroppedOrdinal = 11;
        // Runs last so that a case can override any value of the valid baseline. The image is
        // framed afterwards, so its header matches and a refusal comes from the content rules.
        change(o);
        return minimalImage(3, o);
    };
    // Frame failures fold into fewer codes here: a short image and a bad magic both give
    // kDecodeBadImage, while a wrong length or CRC gives kDecodeContent, like a broken content
    // rule. Most cases change one thing, so the named rule decides the result.
    const std::vector<Case> cases = {
        {"intact", good(), 0, Codec::kDecodeOk},
        {"rows in order", withRows([](MinimalOptions&) {}), 0, Codec::kDecodeOk},
        {"equal hop ordinals", withRows([](MinimalOptions& o) { o.hopRows[1].ordinal = 3; }), 0,
         Codec::kDecodeContent},
        {"a hop row at the next sequence", withRows([](MinimalOptions& o) { o.hopRows[1].ordinal = 10; }), 0,
         Codec::kDecodeContent},
        {"a hop row with the envelope's channels plus one",
         withRows([](MinimalOptions& o) { o.hopRows[0].event.channels = 3; }), 0, Codec::kDecodeContent},
        {"mapping rows whose lastOrdinal falls",
         withRows([](MinimalOptions& o) { o.mappingRows[1].lastOrdinal = 5; }), 0, Codec::kDecodeContent},
        {"a backwards pending loss",
         withRows([](MinimalOptions& o) { o.pendingLossDescriptor.firstDroppedOrdinal = 12; }), 0,
         Codec::kDecodeContent},
        {"boundary kind 2", withRows([](MinimalOptions& o) { o.boundaryRows[0].kind = kBoundaryIrregular; }), 0,
         Codec::kDecodeOk},
        {"boundary kind 3", withRows([](MinimalOptions& o) { o.boundaryRows[0].kind = 3; }), 0,
         Codec::kDecodeContent},
        {"boundary kind 0", withRows([](MinimalOptions& o) { o.boundaryRows[0].kind = 0; }), 0,
         Codec::kDecodeContent},
        {"revision not acceptedSlots + 1", withRows([](MinimalOptions& o) { o.revision = 12; }), 0,
         Codec::kDecodeContent},
        {"intact with a fault block", good(slot200), 0, Codec::kDecodeOk},
        {"too short", patched([](Image& v) { v.resize(23); }), 0, Codec::kDecodeBadImage},
        {"too large before the magic", patched([](Image& v) { v[0] = 'X'; }), 0x30000001u, Codec::kDecodeTooLarge},
        {"bad magic", patched([](Image& v) { v[7] = '2'; }), 0, Codec::kDecodeBadImage},
        {"unknown version", patched([](Image& v) { v[8] = 15; }), 0, Codec::kDecodeBadVersion},
        {"version 0", patched([](Image& v) { v[8] = 0; }), 0, Codec::kDecodeBadVersion},
        {"wrong length", patched([](Image& v) { v[12] ^= 1; }), 0, Codec::kDecodeContent},
        {"wrong CRC", patched([](Image& v) { v[30] ^= 0x10; }), 0, Codec::kDecodeContent},
        {"one trailing byte", patched([](Image& v) {
             // Without the repaired header, the frame's length check would refuse the image first,
             // with the same code, and the decoder's own test for leftover bytes would not be
             // reached.
             v.push_back(0);
             refixHeader(v);
         }),
         0, Codec::kDecodeContent},
        {"label count 33", good(labels33), 0, Codec::kDecodeContent},
        {"fault slot size 199", good(slot199), 0, Codec::kDecodeContent},
        {"a hop ring one row above its capacity", good(hopRingOverCapacity), 0, Codec::kDecodeContent},
        {"overlapping dropped ranges", good(overlapping), 0, Codec::kDecodeContent},
        {"canonical dropped ranges", good(canonical), 0, Codec::kDecodeOk},
        {"a budget too small for a clock row", minimalImage(4, tightBudget, true), 0, Codec::kDecodeContent},
        {"a budget that holds one clock row", minimalImage(4, exactBudget, true), 0, Codec::kDecodeOk},
        {"a bool byte of 2", patched([](Image& v) {
             // This is the first payload byte. The header is repaired so that the CRC passes and
             // the bool itself is what fails.
             v[24] = 2;  // livePrefix
             refixHeader(v);
         }),
         0, Codec::kDecodeContent},
    };
    for (const Case& c : cases) {
        // Starts with a real segment, so a failed decode that resets or replaces the output shows
        // up as a changed pointer.
        auto out = std::make_unique<StoppedProgrammeSegment>();
        StoppedProgrammeSegment* before = out.get();
        const std::size_t length = c.claimedLength ? c.claimedLength : c.image.size();
        EXPECT_EQ(Codec::decode(c.image.data(), length, out), c.expected) << c.name;
        if (c.expected != Codec::kDecodeOk) {
            EXPECT_EQ(out.get(), before) << c.name << ": output untouched";
        }
    }
    std::unique_ptr<StoppedProgrammeSegment> out;
    EXPECT_EQ(Codec::decode(nullptr, 100, out), Codec::kDecodeBadImage);
}

// Overlapping spans are refused by the decoder; the encoder must refuse them as well rather than
// write a project that can never be read back.
TEST(SegmentCodec, JournalWithOverlappingSpansIsRefusedOnTheWayIn) {
    auto segment = programmeSegment(100);
    ASSERT_GE(segment->journal.size(), 2u);
    std::vector<ProgrammeTransportSpan> spans = segment->journal.snapshot();
    Image image;
    // Encoding works before the change, so the later refusal is caused by the overlap alone.
    ASSERT_EQ(Codec::encode(*segment, image), Codec::kEncodeOk);
    spans[1].captureBegin = spans[0].captureEnd - 1;
    ASSERT_FALSE(validTransportSpans(spans));
    // The journal takes the spans as given, which leaves the encoder as the place where the
    // overlap is caught.
    segment->journal.restore(std::move(spans), false);
    image = {7};
    EXPECT_EQ(Codec::encode(*segment, image), Codec::kEncodeInvalid);
    EXPECT_EQ(image, Image{7});
}

TEST(SegmentCodec, PendingLossWithFirstAfterLastIsRefused) {
    auto segment = programmeSegment(100);
    // The smallest reversed range, first being one above last. The decoder's table has the same
    // case with 12 and 11.
    segment->pendingLossDescriptor.firstDroppedOrdinal = segment->pendingLossDescriptor.lastDroppedOrdinal + 1;
    // Refused on the way in, so no archive is ever written that its own reader refuses.
    Image image = {7};
    EXPECT_EQ(Codec::encode(*segment, image), Codec::kEncodeInvalid);
    EXPECT_EQ(image, Image{7});
}

}  // namespace
}  // namespace kirvo::codec::testing
