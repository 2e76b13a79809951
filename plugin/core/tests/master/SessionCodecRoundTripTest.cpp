/*
 * Checks that encoding and decoding are exact inverses for all that the image stores, and that the
 * stored layout stays fixed. Encoder and decoder agreeing with each other would not reveal a
 * mistake they share, so the layout test also compares with ImageWriter's independent bytes. Later
 * tests cover rows left out by trimming and images of versions 1 to 7, whose absent sections must
 * come back as defaults.
 */
#include "CheckpointFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kirvo::master_testing {
namespace {

using Codec = RerovevMasterSessionCodec;

// A refused checkpoint is reported as a failure but does not stop the test; the caller then gets
// an empty image.
Bytes encoded(const Checkpoint& c) {
    Bytes image;
    EXPECT_EQ(Codec::encode(c, image), Codec::kEncodeOk);
    return image;
}

// The pointer is never null, even when the result differs from the expected one, so callers may
// dereference it straight away.
std::unique_ptr<Checkpoint> decoded(const Bytes& image, int expected = Codec::kDecodeOk) {
    auto out = std::make_unique<Checkpoint>();
    EXPECT_EQ(Codec::decode(image.data(), image.size(), *out), expected);
    return out;
}

TEST(MasterSessionCodec, FixtureIsValidAndCarriesATail) {
    const auto c = makeCheckpoint();
    ASSERT_FALSE(c->tail.empty()) << "the segment encoder refused the tail fixture";
    // The tail is checked by itself before the whole checkpoint, so a broken tail is told apart
    // from a fault elsewhere in the fixture.
    EXPECT_TRUE(RerovevMasterProgrammeRecords::validCheckpointTail(*c));
    EXPECT_TRUE(RerovevMasterProgrammeRecords::validCheckpoint(*c));
}

TEST(MasterSessionCodec, RoundTripKeepsEveryStoredField) {
    const auto c = makeCheckpoint();
    const Bytes image = encoded(*c);
    ASSERT_GT(image.size(), codec::kHeaderBytes);
    EXPECT_EQ(readLe(image, 8, 4), Codec::kVersion);

    const auto back = decoded(image);
    // Re-encoding the decoded checkpoint reproduces the image byte for byte.
    EXPECT_EQ(encoded(*back), image);

    // Equal bytes alone would not reveal a field that the encoder never writes, so the values are
    // compared with the fixture's as well.
    EXPECT_EQ(back->sourceId, "master-a");
    EXPECT_EQ(back->roomId, "local");
    EXPECT_EQ(back->generation, 3);
    EXPECT_EQ(back->sessionSerial, 41u);
    EXPECT_EQ(back->truePeakDb, -1.0);
    EXPECT_TRUE(back->incomplete);
    // Has no place in the stored layout, so it comes back as the default.
    EXPECT_FALSE(back->paused);
    EXPECT_EQ(back->ordinalBase, 3000u);
    EXPECT_EQ(back->evictedBoundaries, 8u);
    EXPECT_EQ(back->historyRevision, 9u);
    EXPECT_EQ(back->archivedTruePeakDb, -3.0);
    EXPECT_EQ(back->evidence.evidence.g10, -23.0);
    EXPECT_EQ(back->evidence.evidence.distribution[3], 7u);
    EXPECT_TRUE(back->evidence.evidence.multipleEpochs);
    EXPECT_EQ(back->evidence.evidence.momentary.binPower[0], 1.5);
    EXPECT_EQ(back->evidence.evidence.shortTerm.binCount[9999], 42u);
    EXPECT_EQ(back->evidence.evidence.tpMax, 0.9);
    // makeCheckpoint() leaves g8 at its default, which is infinite, so this shows that non-finite
    // numbers survive storage.
    EXPECT_TRUE(std::isinf(back->evidence.evidence.g8));

    ASSERT_EQ(back->archive.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        const Segment& s = back->archive[k];
        const Segment& expected = c->archive[k];
        EXPECT_EQ(s.base, expected.base);
        EXPECT_EQ(s.generation, expected.generation);
        EXPECT_EQ(s.labels, kLabels);
        ASSERT_EQ(s.hops.size(), 5u);
        // The fifth hop: ordinal 9 + 5 = 14, and in the next line energy 0.25 × 5 = 1.25.
        EXPECT_EQ(s.hops[4].ordinal, 14u);
        EXPECT_EQ(s.hops[4].event.kEnergySum, 1.25);
        EXPECT_EQ(s.mappings[1].lastOrdinal, 20u);
        EXPECT_EQ(s.losses[0].descriptor, expected.losses[0].descriptor);
        EXPECT_EQ(s.boundaries[1].kind, kBoundaryIrregular);
        ASSERT_EQ(s.spans.size(), 2u);
        EXPECT_EQ(s.spans[1].boundary, 9);
        EXPECT_EQ(s.transportIncomplete, k == 1);
    }

    ASSERT_TRUE(back->hasTimeline);
    EXPECT_EQ(back->savedTimeline, c->savedTimeline);  // marks 0x1D and 0xFF survive whole
    EXPECT_EQ(back->tail, c->tail);
    EXPECT_TRUE(back->coordinatesKnown);
    EXPECT_FALSE(back->coordinatesMissing);
    EXPECT_TRUE(back->coordinatesDrift);
    EXPECT_EQ(back->coordinateTolerance, 0.01);
    ASSERT_TRUE(back->hasHealWindow);
    EXPECT_EQ(back->healWindow, c->healWindow);
}

// The whole image is pinned against bytes written by hand from the stored layout (CheckpointFixture's
// ImageWriter): the encoder must write exactly them, and decoding them must give back every stored
// field. Neighbouring fields hold different values, so swapping any two of them on both sides fails.
TEST(MasterSessionCodec, ImageKeepsItsStoredLayout) {
    auto c = makeCheckpoint();
    // Now differs from measured, its neighbour in the image; in the plain fixture both are true
    // and a swap would go unseen.
    c->incomplete = false;
    c->healWindow = ProgrammeHealWindow{100, 250, 30, true, false, true};
    // Gives each evidence field its own value, since most of them are left at shared defaults by
    // makeCheckpoint().
    c->evidence.evidence =
        testing::distinctRecord<ProgrammeQuery::Evidence>([](auto& v, auto& e) { evidenceFields(v, e); });
    TimelineRow& row =
        c->savedTimeline.rows[1] = testing::distinctRecord<TimelineRow>([](auto& v, auto& r) { timelineRowFields(v, r); });
    row.clock.pulldown = 1;  // stored as bools
    row.clock.drop = 0;
    row.clock.hasEditOrigin = 1;
    row.clock.marks = 0xA5;
    // The replaced records must still satisfy the rules, or encode would refuse the checkpoint and
    // the comparison would say nothing about layout.
    ASSERT_TRUE(RerovevMasterProgrammeRecords::validCheckpoint(*c));

    const Bytes hand = ImageWriter{}.image(*c);
    EXPECT_EQ(encoded(*c), hand);
    const auto back = decoded(hand);
    // Writes the decoded checkpoint by hand again instead of through the encoder, so a failure
    // here points to the decoder.
    EXPECT_EQ(ImageWriter{}.image(*back), hand) << "every stored field read back";
}

TEST(MasterSessionCodec, EvidenceBlockTakesItsFixedSizeOnTheWire) {
    const auto c = makeCheckpoint();
    const Bytes image = encoded(*c);
    // The block stores no counts of its own, so its size does not depend on the values. Reading
    // the neighbours on both sides of its end proves that size: one byte more or less would spoil
    // both the last double and the segment count.
    const std::size_t at = evidenceOffset(*c);
    // First value g10, last value tpMax, then the segment count.
    EXPECT_EQ(readLe(image, at, 8), std::bit_cast<std::uint64_t>(-23.0));
    EXPECT_EQ(readLe(image, at + 322857 - 8, 8), std::bit_cast<std::uint64_t>(0.9));
    EXPECT_EQ(readLe(image, at + 322857, 4), 3u);
    // And the segment that follows starts with its base.
    EXPECT_EQ(readLe(image, at + 322857 + 4, 8), 0u);
}

TEST(MasterSessionCodec, OnlyRowsAfterTheTrimmedPrefixAreStored) {
    auto c = makeCheckpoint();
    Segment& s = c->archive[0];
    // The counters give the number of leading rows already dropped. Of 5 hops 3 remain, starting
    // at ordinal 12; of 2 mappings one remains; the single loss and both boundaries are gone.
    s.hopTrimmed = 2;
    s.mappingTrimmed = 1;
    s.lossTrimmed = 1;
    s.boundaryTrimmed = 2;
    const auto back = decoded(encoded(*c));
    const Segment& d = back->archive[0];
    ASSERT_EQ(d.hops.size(), 3u);
    EXPECT_EQ(d.hops[0].ordinal, 12u);
    ASSERT_EQ(d.mappings.size(), 1u);
    EXPECT_EQ(d.mappings[0].lastOrdinal, 20u);
    EXPECT_TRUE(d.losses.empty());
    EXPECT_TRUE(d.boundaries.empty());
    // The dropped rows are not in the image, so the decoded segment counts from its first stored
    // row and must start with nothing trimmed.
    EXPECT_EQ(d.hopTrimmed + d.mappingTrimmed + d.lossTrimmed + d.boundaryTrimmed, 0u);
}

TEST(MasterSessionCodec, TimelineMarksAreAFullByte) {
    auto c = makeCheckpoint();
    // The highest bit alone: a field stored as a bool would come back as 1.
    c->savedTimeline.rows = {timelineRow(-23.0f, 0x80)};
    const auto back = decoded(encoded(*c));
    EXPECT_EQ(back->savedTimeline.rows[0].clock.marks, 0x80);
    // Images that hold 0 or 1 there read the same as before.
    c->savedTimeline.rows = {timelineRow(-23.0f, 1), timelineRow(-24.0f, 0)};
    const auto old = decoded(encoded(*c));
    EXPECT_EQ(old->savedTimeline.rows[0].clock.marks, 1);
    EXPECT_EQ(old->savedTimeline.rows[1].clock.marks, 0);
}

// A version-1 image written field by field: view, counters, evidence, segments with their four row
// lists, nothing else.
TEST(MasterSessionCodec, VersionOneImageDecodesWithDefaultsAndReencodesAsSix) {
    auto c = makeCheckpoint();
    ImageWriter v1;
    // The checkpoint still holds spans, timeline, tail and heal window; the writer leaves them
    // out, so the checks below see defaults and not fixture values.
    v1.version = 1;
    const Bytes image = v1.image(*c);
    ASSERT_EQ(readLe(image, 8, 4), 1u);

    const auto back = decoded(image);
    ASSERT_EQ(back->archive.size(), 3u);
    for (const Segment& s : back->archive) {
        EXPECT_TRUE(s.spans.empty());
        EXPECT_FALSE(s.transportIncomplete);
        EXPECT_EQ(s.hops.size(), 5u);
        EXPECT_EQ(s.boundaries.size(), 2u);
    }
    EXPECT_FALSE(back->hasTimeline);
    EXPECT_TRUE(back->savedTimeline.rows.empty());
    EXPECT_TRUE(back->tail.empty());
    EXPECT_FALSE(back->coordinatesKnown);
    // The default is true while the fixture sets false, which shows that an image without
    // coordinates reads as having them missing.
    EXPECT_TRUE(back->coordinatesMissing);
    EXPECT_FALSE(back->coordinatesDrift);
    EXPECT_EQ(back->coordinateOffset, 0.0);
    EXPECT_FALSE(back->healClockEdited);
    EXPECT_FALSE(back->hasHealWindow);
    EXPECT_FALSE(back->sampleEndKnown);
    // The evidence belongs to version 1 already, so its last bin must survive.
    EXPECT_EQ(back->evidence.evidence.shortTerm.binCount[9999], 42u);

    const Bytes again = encoded(*back);
    EXPECT_EQ(readLe(again, 8, 4), Codec::kVersion);
    // Once rewritten at the current version, another decode and encode changes nothing.
    EXPECT_EQ(encoded(*decoded(again)), again);
}

TEST(MasterSessionCodec, EveryOlderVersionReadsItsOwnSections) {
    const auto c = makeCheckpoint();
    // Each version adds to the sections of the one before: 2 brings spans, 3 the timeline, 4 the
    // tail, 5 coordinates and heal window, 7 the sample end. Version 6 changes just the heal
    // window and has its own test.
    for (std::uint32_t version = 1; version <= 7; ++version) {
        SCOPED_TRACE(version);
        ImageWriter writer;
        writer.version = version;
        const auto back = decoded(writer.image(*c));
        EXPECT_EQ(back->archive[0].spans.size(), version >= 2 ? 2u : 0u);
        // Looks at the second segment because it is the one whose flag the fixture sets; any other
        // would read false at every version.
        EXPECT_EQ(back->archive[1].transportIncomplete, version >= 2);
        EXPECT_EQ(back->hasTimeline, version >= 3);
        EXPECT_EQ(back->tail.empty(), version < 4);
        EXPECT_EQ(back->coordinatesKnown, version >= 5);
        EXPECT_EQ(back->hasHealWindow, version >= 5);
        EXPECT_EQ(back->sampleEndKnown, version >= 7);
        EXPECT_EQ(back->sampleEnd, version >= 7 ? c->sampleEnd : 0);
    }
}

TEST(MasterSessionCodec, VersionFiveHealWindowEqualsVersionSixWithoutNativeClock) {
    auto c = makeCheckpoint();
    ImageWriter v5;
    v5.version = 5;
    // The fixture's window has nativeClock false, so version 6 stores that explicitly while
    // version 5 has to supply it by default.
    const auto five = decoded(v5.image(*c));
    ImageWriter v6;
    v6.version = 6;
    const auto six = decoded(v6.image(*c));
    EXPECT_FALSE(five->healWindow.nativeClock);
    // Both are written at the current version, and neither source image had a sample end, so the
    // bytes can match completely.
    EXPECT_EQ(encoded(*five), encoded(*six));
    // The version-6 flag itself is carried.
    c->healWindow = ProgrammeHealWindow{0, 100, 25, false, false, true};
    EXPECT_TRUE(decoded(encoded(*c))->healWindow.nativeClock);
}

} // namespace
} // namespace kirvo::master_testing
