/*
 * Checks what the master codec refuses and with which result code. Content tests start from the
 * valid fixture, break something, and write the image through ImageWriter, because the encoder
 * would refuse to produce it; framing tests damage a good image directly. A case about content
 * keeps header length and CRC correct, except where the CRC itself is under test, so the refusal
 * comes from the rule in question. The last test checks that a failed decode does not leave
 * partial results in the caller's checkpoint.
 */
#include "CheckpointFixture.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <functional>

namespace kirvo::master_testing {
namespace {

using Codec = RerovevMasterSessionCodec;

// Decodes into a throwaway checkpoint, for tests that need the result code alone.
int decodeResult(const Bytes& image) {
    Checkpoint out;
    return Codec::decode(image.data(), image.size(), out);
}

/// Boundary rows split over two segments: each list alone is within the limit of 65,536.
std::unique_ptr<Checkpoint> withBoundaryRows(std::uint64_t first, std::uint64_t second) {
    auto c = makeCheckpoint();
    // The bases are spread out so that large row lists break no ordinal rule: 40,000 rows take
    // ordinals 100 to 40,099, far below the next base of 500,000.
    c->ordinalBase = 1000000;
    c->archive.resize(2);
    c->archive[1].base = 500000;
    auto fill = [](Segment& s, std::uint64_t rows) {
        s.boundaries.clear();
        for (std::uint64_t k = 0; k < rows; ++k) s.boundaries.push_back(boundaryRow(100 + k, kBoundaryReset));
    };
    fill(c->archive[0], first);
    fill(c->archive[1], second);
    // Dropping the third segment leaves generation 2 as the newest, and the tail must match it.
    c->tail = tailImage(2);
    return c;
}

TEST(MasterSessionCodecLimits, RowLimitsHoldOverAllSegmentsTogether) {
    // 40,000 + 25,536 is exactly 65,536, the last total that fits; the second checkpoint has one
    // row more.
    const auto fits = withBoundaryRows(40000, 25536);
    Bytes image;
    ASSERT_EQ(Codec::encode(*fits, image), Codec::kEncodeOk);
    EXPECT_EQ(decodeResult(image), Codec::kDecodeOk);

    const auto over = withBoundaryRows(40000, 25537);
    EXPECT_EQ(Codec::encode(*over, image), Codec::kEncodeInvalid);
    // The encoder has refused this checkpoint, so the image is written by hand to show that the
    // decoder counts across segments too.
    EXPECT_EQ(decodeResult(ImageWriter{}.image(*over)), Codec::kDecodeMalformed);
}

struct ContentCase {
    const char* name;
    std::function<void(Checkpoint&, ImageWriter&)> change;
    // Where it is -1 the change affects the writer alone: the checkpoint itself is still valid, so
    // encode is not called.
    int encodeResult;  // what encode says of the changed checkpoint
};

// Each case breaks one rule; the image is written anyway and the decoder must refuse it as content.
TEST(MasterSessionCodecLimits, ContentRulesRefuseTheImage) {
    const ContentCase cases[] = {
        {"no segments", [](Checkpoint& c, ImageWriter&) { c.archive.clear(); }, Codec::kEncodeInvalid},
        {"segment count 0 with segments following", [](Checkpoint&, ImageWriter& w) { w.segmentCount = 0; }, -1},
        {"segment count 65,537", [](Checkpoint&, ImageWriter& w) { w.segmentCount = 65537; }, -1},
        {"source id of 129 bytes", [](Checkpoint& c, ImageWriter&) { c.sourceId.assign(129, 'a'); },
         Codec::kEncodeInvalid},
        {"room id of 129 bytes", [](Checkpoint& c, ImageWriter&) { c.roomId.assign(129, 'r'); },
         Codec::kEncodeInvalid},
        {"span boundary 10", [](Checkpoint& c, ImageWriter&) { c.archive[2].spans[1].boundary = 10; },
         Codec::kEncodeInvalid},
        // The whole stored u32 is the code: 0x100 is not code 0, whatever its low byte says.
        {"span boundary stored as 0x100", [](Checkpoint&, ImageWriter& w) { w.firstSpanBoundary = 0x100; }, -1},
        {"span boundary stored as 0x109", [](Checkpoint&, ImageWriter& w) { w.firstSpanBoundary = 0x109; }, -1},
        {"33 labels", [](Checkpoint& c, ImageWriter&) { c.archive[0].labels.assign(33, "x"); },
         Codec::kEncodeInvalid},
        {"label of 33 bytes", [](Checkpoint& c, ImageWriter&) { c.archive[0].labels[0].assign(33, 'x'); },
         Codec::kEncodeInvalid},
        {"boundary kind 3", [](Checkpoint& c, ImageWriter&) { c.archive[1].boundaries[0].kind = 3; },
         Codec::kEncodeInvalid},
        {"timeline of 86,401 rows",
         [](Checkpoint& c, ImageWriter&) {
             c.savedTimeline.rows.assign(86401, TimelineRow{});
             // Raised along with the rows, so the row limit is the rule broken and not the one
             // that total must cover the rows.
             c.savedTimeline.total = 86401;
         },
         Codec::kEncodeInvalid},
        {"timeline total below its rows", [](Checkpoint& c, ImageWriter&) { c.savedTimeline.total = 2; },
         Codec::kEncodeInvalid},
        {"ordinals reach the next segment",
         [](Checkpoint& c, ImageWriter&) { c.archive[0].hops.back().ordinal = 1000; }, Codec::kEncodeInvalid},
        {"tail of another generation", [](Checkpoint& c, ImageWriter&) { c.tail = tailImage(2); },
         Codec::kEncodeInvalid},
        {"tail that is not a segment", [](Checkpoint& c, ImageWriter&) { c.tail.assign(40, 0x5A); },
         Codec::kEncodeInvalid},
    };
    for (const ContentCase& k : cases) {
        SCOPED_TRACE(k.name);
        // Built afresh for each case, so no change carries over into the next.
        auto c = makeCheckpoint();
        ImageWriter writer;
        k.change(*c, writer);
        if (k.encodeResult >= 0) {
            // Starts with recognisable content, so that an encoder which clears or partly fills
            // its output before failing is caught.
            Bytes out{1, 2, 3};
            EXPECT_EQ(Codec::encode(*c, out), k.encodeResult);
            EXPECT_EQ(out, (Bytes{1, 2, 3}));  // untouched on failure
        }
        EXPECT_EQ(decodeResult(writer.image(*c)), Codec::kDecodeMalformed);
    }
}

TEST(MasterSessionCodecLimits, MalformedBytesAreContentFailures) {
    const auto c = makeCheckpoint();
    const Bytes good = ImageWriter{}.image(*c);
    ASSERT_EQ(decodeResult(good), Codec::kDecodeOk);

    // One byte appended after the last section, header length and CRC adjusted to match.
    Bytes trailing = good;
    trailing.push_back(0);
    // With length and CRC matching again, the leftover byte is the one remaining fault.
    refit(trailing);
    EXPECT_EQ(decodeResult(trailing), Codec::kDecodeMalformed);

    // A bool byte of 2 (the view's has-measured-audio flag).
    Bytes badBool = good;
    // Walks the payload to the second bool: both strings with their lengths, generation, serial,
    // six doubles and the first bool, 82 bytes past the header.
    const std::size_t measuredAt = codec::kHeaderBytes + 4 + 8 + 4 + 5 + 4 + 8 + 6 * 8 + 1;
    // Guards the offset: the fixture stores true here, so a moved field stops the test before it
    // damages some other byte.
    ASSERT_EQ(badBool[measuredAt], 1);
    badBool[measuredAt] = 2;
    refit(badBool);
    EXPECT_EQ(decodeResult(badBool), Codec::kDecodeMalformed);

    // A flipped payload bit without a new CRC.
    Bytes flipped = good;
    flipped[good.size() / 2] ^= 0x10;
    EXPECT_EQ(decodeResult(flipped), Codec::kDecodeMalformed);
}

TEST(MasterSessionCodecLimits, FramingFailuresInTheirOrder) {
    const Bytes good = ImageWriter{}.image(*makeCheckpoint());
    Checkpoint out;
    EXPECT_EQ(Codec::decode(nullptr, 100, out), Codec::kDecodeMissing);
    // One byte short of the 24-byte header.
    EXPECT_EQ(Codec::decode(good.data(), 23, out), Codec::kDecodeMissing);

    Bytes magic = good;
    magic[7] = '2';
    EXPECT_EQ(decodeResult(magic), Codec::kDecodeMissing);

    // The numbers just outside the accepted range of 1 to 7. No refit is needed, as the CRC does
    // not cover the version.
    for (std::uint32_t version : {0u, 8u}) {
        Bytes v = good;
        writeLe(v, 8, version, 4);
        EXPECT_EQ(decodeResult(v), Codec::kDecodeVersion) << version;
    }

    Bytes length = good;
    // The payload is 24 bytes shorter than the image, so this length claims one byte more than is
    // there.
    writeLe(length, 12, good.size() - 23, 8);
    EXPECT_EQ(decodeResult(length), Codec::kDecodeMalformed);
}

TEST(MasterSessionCodecLimits, TooLargeIsCheckedBeforeTheMagic) {
    // An untouched, lazily mapped region: the decoder must refuse it by its length alone.
    const std::size_t length = Codec::kImageLimit + 1;
    // Anonymous pages read as zero, so the magic is wrong as well; getting the too-large result
    // shows that the length is tested first. MAP_NORESERVE avoids setting swap space aside for the
    // whole region.
    void* region = mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(region, MAP_FAILED);
    Checkpoint out;
    EXPECT_EQ(Codec::decode(static_cast<const std::uint8_t*>(region), length, out), Codec::kDecodeTooLarge);
    munmap(region, length);
}

TEST(MasterSessionCodecLimits, FailedDecodeLeavesTheCheckpointUntouched) {
    auto c = makeCheckpoint();
    Bytes bad = ImageWriter{}.image(*c);
    // Damage this close to the end lets everything before it parse, so a decoder that filled its
    // output as it went would already have overwritten the fields checked below.
    bad[bad.size() - 9] = 2;  // the sample-end flag, before the last eight bytes
    refit(bad);
    Checkpoint out;
    out.sourceId = "kept";
    out.historyRevision = 77;
    EXPECT_NE(Codec::decode(bad.data(), bad.size(), out), Codec::kDecodeOk);
    EXPECT_EQ(out.sourceId, "kept");
    EXPECT_EQ(out.historyRevision, 77u);
}

} // namespace
} // namespace kirvo::master_testing
