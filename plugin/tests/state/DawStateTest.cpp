/*
 * Checks how a programme's history is stored and restored: the byte container around XML and
 * segment images, the identity rebuilt from it, and the choice of what to save when count, seconds
 * or bytes run short. The helpers build on each other: `segmentImage` encodes a real but empty
 * programme, `bundle` wraps images in a container, `decode` reads it back, and `segments` runs all
 * three to get decoded segments with chosen generations. They throw when a setup step is refused,
 * so a broken setup cannot pass for an expected refusal. The cases turn mainly on generation
 * numbers: a history is complete when they run without a gap up to the one before the next
 * generation.
 */
#include "codec/ProgrammeSessionCodec.h"
#include "logic/state/DawBundle.h"
#include "logic/state/DawIdentity.h"
#include "logic/state/DawSave.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kirvo::plugin::state {
namespace {

// `plugin:` and 32 hex digits. Both letter cases appear on purpose, since AttributeRules expects
// this id to be accepted.
const std::string kSource = "plugin:0123456789abcdef0123456789ABCDEF";

/// An empty programme of `source`, generation `generation`, as a stored segment image.
Bytes segmentImage(std::uint64_t generation, const std::string& source = kSource) {
    SourceEnvelope envelope;
    envelope.sourceId = source;
    envelope.producerGeneration = generation;
    envelope.sampleRate = 48000.0;
    envelope.channels = 2;
    envelope.measurementLabels = {"L", "R"};
    CapacityOptions capacities;
    capacities.hops = 64;
    capacities.mappings = 16;
    capacities.losses = 16;
    capacities.boundaries = 16;
    // Computed from the same four counts as set above; change them together.
    capacities.maxPayloadBytes = ringPayloadBytes(64, 16, 16, 16);
    owner::StoppedProgrammeSegment segment;
    segment.ingester = ProgrammeIngester::make(envelope, capacities);
    if (!segment.ingester) throw std::runtime_error("ingester refused");
    // The query is made from the ingester, so the ingester has to exist and be checked first. The
    // codec then gets both in one segment.
    segment.query = ProgrammeQuery::make(*segment.ingester, ProgrammeQuery::Options{});
    Bytes image;
    if (ProgrammeSessionCodec::encode(segment, image) != ProgrammeSessionCodec::kEncodeOk)
        throw std::runtime_error("encode refused");
    return image;
}

// Four bytes, which the byte limits further down count on: a container without segments takes the
// header plus 4.
const Bytes kXml{'<', 'K', '/', '>'};

Bytes bundle(const std::vector<Bytes>& segments, std::uint32_t flags = kDawFlagComplete) {
    Bytes out;
    if (!encodeDawBundle(kXml, segments, flags, out)) throw std::runtime_error("bundle refused");
    return out;
}

std::optional<DecodedDawBundle> decode(const Bytes& bytes) {
    return decodeDawBundle(bytes.data(), bytes.size());
}

TEST(DawStateContainer, RoundTripKeepsXmlFlagsAndSegmentsOldestFirst) {
    const Bytes bytes = bundle({segmentImage(1), segmentImage(2)}, kDawFlagComplete | kDawFlagDropped);
    // An ASSERT, because the next line reads the first eight bytes.
    ASSERT_GE(bytes.size(), kDawHeaderBytes);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "KMDAW003");
    const auto decoded = decode(bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->xml, kXml);
    // Complete and dropped are separate bits, 1 and 2, and both must survive the round trip.
    EXPECT_EQ(decoded->flags, 3u);
    ASSERT_EQ(decoded->segments.size(), 2u);
    EXPECT_EQ(decoded->segments[0].ingester->envelope().producerGeneration, 1u);
    EXPECT_EQ(decoded->segments[1].ingester->envelope().producerGeneration, 2u);
}

TEST(DawStateContainer, EmptyPayloadHasCrcZero) {
    Bytes out;
    ASSERT_TRUE(encodeDawBundle({}, {}, kDawFlagComplete, out));
    ASSERT_EQ(out.size(), kDawHeaderBytes);
    // Bytes 32 to 35 hold the CRC. Their OR is zero only if all four are zero.
    EXPECT_EQ(out[32] | out[33] | out[34] | out[35], 0);
    EXPECT_TRUE(decode(out));
}

TEST(DawStateContainer, DamagedContainersDecodeToNothing) {
    const Bytes good = bundle({segmentImage(1)});
    // The undamaged bytes must decode first; otherwise each case below could be refused for a
    // reason other than its own damage.
    ASSERT_TRUE(decode(good));
    // Changes one byte of a copy and leaves length and CRC as they were. The CRC covers only the
    // payload, so a changed header field has to be caught by a check of its own.
    const auto patched = [&](std::size_t at, std::uint8_t value) {
        Bytes b = good;
        b[at] = value;
        return b;
    };
    Bytes trailing = good;
    trailing.push_back(0);
    Bytes shortHeader(good.begin(), good.begin() + 20);
    // Resealed: payload length and CRC match again, so only the segment walk can refuse them.
    Bytes badSegment = good;
    badSegment.back() ^= 0x40; // inside the segment image: its own CRC no longer matches
    Bytes trailingInsidePayload = good;
    trailingInsidePayload.push_back(0);
    for (Bytes* b : {&badSegment, &trailingInsidePayload}) {
        const std::uint64_t payload = b->size() - kDawHeaderBytes;
        // The payload length sits at byte 24 as eight bytes, lowest first: 0x0102 is stored as 02
        // 01 and six zeros. The CRC follows at byte 32 in the same order, in four bytes.
        for (int i = 0; i < 8; ++i) (*b)[24 + i] = static_cast<std::uint8_t>(payload >> (8 * i));
        const std::uint32_t crc = stateCrc32(b->data() + kDawHeaderBytes, payload);
        for (int i = 0; i < 4; ++i) (*b)[32 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    }
    // The header cases patch single fields: byte 8 the version, byte 16 the count (two claimed,
    // one stored), byte 20 the flags (4 is neither complete nor dropped), and byte 7 turns the
    // magic into `KMDAW002`.
    const std::vector<std::pair<const char*, Bytes>> cases{
        {"crc", patched(kDawHeaderBytes, static_cast<std::uint8_t>(good[kDawHeaderBytes] ^ 1))},
        {"trailing byte", trailing},
        {"short header", shortHeader},
        {"version", patched(8, 2)},
        {"flags", patched(20, 4)},
        {"count", patched(16, 2)},
        {"foreign magic", patched(7, '2')},
        {"segment content", badSegment},
        {"byte after the last segment", trailingInsidePayload},
    };
    for (const auto& [name, bytes] : cases) EXPECT_FALSE(decode(bytes)) << name;
}

TEST(DawStateContainer, EncodeRefusesBrokenLimits) {
    // Filled beforehand so that the check after the three refusals can show that a refused encode
    // leaves the output untouched.
    Bytes out{1, 2, 3};
    EXPECT_FALSE(encodeDawBundle(kXml, {}, 4, out));
    EXPECT_FALSE(encodeDawBundle(kXml, std::vector<Bytes>(kDawMaxSegments + 1), 1, out));
    // The limit is inclusive: one byte less than header plus XML is refused, and exactly that size
    // passes at the end of the test.
    EXPECT_FALSE(encodeDawBundle(kXml, {}, 1, out, kDawHeaderBytes + kXml.size() - 1));
    EXPECT_EQ(out, (Bytes{1, 2, 3}));
    EXPECT_TRUE(encodeDawBundle(kXml, {}, 1, out, kDawHeaderBytes + kXml.size()));
}

TEST(DawStateIdentity, AttributeRules) {
    struct Case {
        std::string source;
        std::string next;
        bool valid;
    };
    // One digit short as it stands. With `g` added the length is right but the digit is not, and
    // `kSource + "0"` is one digit too long.
    const std::string hex31 = "plugin:0123456789abcdef0123456789abcde";
    // The next generation must be plain decimal from 1 to 2^64 - 2, without sign, leading zero or
    // space. The largest 64-bit value, 18446744073709551615, is refused.
    const std::vector<Case> cases{
        {kSource, "1", true},
        {kSource, "18446744073709551614", true},
        {kSource, "18446744073709551615", false},
        {kSource, "0", false},
        {kSource, "01", false},
        {kSource, "-1", false},
        {kSource, "+1", false},
        {kSource, "", false},
        {kSource, "1 ", false},
        {hex31, "1", false},
        {hex31 + "g", "1", false},
        {"Plugin:0123456789abcdef0123456789abcdef", "1", false},
        {kSource + "0", "1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(restoredIdentity(c.source, c.next, {}, kDawFlagComplete).has_value(), c.valid)
            << c.source << " / " << c.next;
}

// Goes through encode and decode, so the tests get segments as a restore would. The container
// accepts generations in any order, including equal ones; refusing those is left to
// `restoredIdentity`.
std::vector<owner::StoppedProgrammeSegment> segments(std::initializer_list<std::uint64_t> generations,
                                                     const std::string& source = kSource) {
    std::vector<Bytes> images;
    for (std::uint64_t g : generations) images.push_back(segmentImage(g, source));
    auto decoded = decode(bundle(images));
    if (!decoded) throw std::runtime_error("decode refused");
    return std::move(decoded->segments);
}

TEST(DawStateIdentity, FreshStateIsCompleteAndTakesTheSourceId) {
    // No segments and next generation 1 mean that nothing has run yet, so nothing is missing.
    const auto identity = restoredIdentity(kSource, "1", {}, kDawFlagComplete);
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->sourceId, kSource);
    EXPECT_EQ(identity->nextGeneration, 1u);
    EXPECT_FALSE(identity->historyIncomplete);
    EXPECT_FALSE(identity->historyDropped);
}

TEST(DawStateIdentity, GapAndOldestAboveOneMarkIncomplete) {
    // Generations 1, 2 and 4 are missing here. The next case starts at 1 and lacks only 2, so the
    // gap alone must be enough.
    const auto identity = restoredIdentity(kSource, "6", segments({3, 5}), kDawFlagComplete);
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->nextGeneration, 6u);
    EXPECT_TRUE(identity->historyIncomplete);
    EXPECT_FALSE(identity->historyDropped);

    const auto gapOnly = restoredIdentity(kSource, "4", segments({1, 3}), kDawFlagComplete);
    ASSERT_TRUE(gapOnly);
    EXPECT_TRUE(gapOnly->historyIncomplete);

    const auto chain = restoredIdentity(kSource, "3", segments({1, 2}), kDawFlagComplete);
    ASSERT_TRUE(chain);
    EXPECT_FALSE(chain->historyIncomplete);
    // Older generations let go on purpose: the chain from 2 is whole.
    const auto dropped = restoredIdentity(kSource, "4", segments({2, 3}), kDawFlagComplete | kDawFlagDropped);
    ASSERT_TRUE(dropped);
    EXPECT_FALSE(dropped->historyIncomplete);
    EXPECT_TRUE(dropped->historyDropped);
}

TEST(DawStateIdentity, NextGenerationIsRaisedAboveTheLastSegment) {
    // The attribute says 1 but the last segment is 2, so the next generation becomes 2 + 1 = 3;
    // otherwise a new programme would reuse a stored number.
    const auto identity = restoredIdentity(kSource, "1", segments({1, 2}), kDawFlagComplete);
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->nextGeneration, 3u);
    EXPECT_TRUE(identity->historyIncomplete); // the attribute did not follow the last generation
    // Next generation 2 means that 1 has run, yet no segment of it is held.
    EXPECT_TRUE(restoredIdentity(kSource, "2", {}, kDawFlagComplete)->historyIncomplete);
    // Nothing is missing by the numbers, but the stored flags lack the complete bit, and that
    // alone keeps the history incomplete.
    EXPECT_TRUE(restoredIdentity(kSource, "1", {}, 0)->historyIncomplete);
}

TEST(DawStateIdentity, SegmentsMustRiseAndShareTheSource) {
    EXPECT_FALSE(restoredIdentity(kSource, "4", segments({2, 2}), kDawFlagComplete));
    EXPECT_FALSE(restoredIdentity(kSource, "4", segments({3, 2}), kDawFlagComplete));
    const std::string other = "plugin:ffffffffffffffffffffffffffffffff";
    EXPECT_FALSE(restoredIdentity(kSource, "2", segments({1}, other), kDawFlagComplete));
    // The attribute is the largest one allowed, but the segment has the same number, so the next
    // would have to be 2^64 - 1, which is out of range.
    EXPECT_FALSE(
        restoredIdentity(kSource, "18446744073709551614", segments({18446744073709551614ULL}), kDawFlagComplete));
}

TEST(DawStateSelection, NewestFirstWithinCountAndSeconds) {
    bool dropped = false;
    // The seconds add up to exactly 86400, which still fits, so the result, the index of the first
    // segment kept, is 0.
    std::vector<SavedSegmentInfo> day{{1, 40000.0}, {2, 40000.0}, {3, 6400.0}};
    EXPECT_EQ(selectSavedSegments(day, dropped), 0u);
    EXPECT_FALSE(dropped);
    // Counted from the newest, 1 + 6400 + 40000 = 46401 fits, and the oldest would make it 86401.
    // Segment 0 is left out and the index becomes 1.
    day.push_back({4, 1.0});
    EXPECT_EQ(selectSavedSegments(day, dropped), 1u);
    EXPECT_TRUE(dropped);

    // Still true from the case before; without this the last check would prove nothing.
    dropped = false;
    // Zero seconds each, so only the count can limit: the three oldest beyond the maximum go.
    const std::vector<SavedSegmentInfo> many(kDawMaxSegments + 3, SavedSegmentInfo{1, 0.0});
    EXPECT_EQ(selectSavedSegments(many, dropped), 3u);
    EXPECT_TRUE(dropped);
}

TEST(DawStateSelection, GenerationChain) {
    EXPECT_TRUE(generationChainComplete({}, 1, false));
    EXPECT_FALSE(generationChainComplete({}, 2, false));
    EXPECT_TRUE(generationChainComplete({1, 2, 3}, 4, false));
    EXPECT_FALSE(generationChainComplete({1, 3}, 4, false));
    // The end counts too: with next generation 4, number 3 has run and must be held.
    EXPECT_FALSE(generationChainComplete({1, 2}, 4, false));
    EXPECT_FALSE(generationChainComplete({2, 3}, 4, false));
    // The same numbers as the line above. The dropped flag excuses the missing start.
    EXPECT_TRUE(generationChainComplete({2, 3}, 4, true));
}

TEST(DawStateShrink, DropsTheOldestFirstUntilItFits) {
    const std::vector<Bytes> images{segmentImage(1), segmentImage(2), segmentImage(3)};
    Bytes whole;
    ASSERT_TRUE(encodeDawBundle(kXml, images, kDawFlagComplete, whole));
    // One byte too few for all three, so a whole segment has to go, and the oldest goes first.
    const std::uint64_t oneLess = whole.size() - 1;

    const ShrunkBundle shrunk = encodeShrinking(kXml, images, true, false, oneLess);
    EXPECT_FALSE(shrunk.xmlAlone);
    EXPECT_EQ(shrunk.segmentsLeftOut, 1u);
    // Leaving out old segments to fit does not make the history incomplete; it is recorded as
    // dropped instead.
    EXPECT_TRUE(shrunk.complete);
    EXPECT_TRUE(shrunk.dropped);
    const auto decoded = decode(shrunk.bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->flags, kDawFlagComplete | kDawFlagDropped);
    ASSERT_EQ(decoded->segments.size(), 2u);
    EXPECT_EQ(decoded->segments[0].ingester->envelope().producerGeneration, 2u);

    const ShrunkBundle fits = encodeShrinking(kXml, images, true, false);
    EXPECT_EQ(fits.bytes, whole);
    EXPECT_FALSE(fits.dropped);

    // The header alone uses up this limit, so not even a container without segments fits. The
    // result is then the bare XML with no container around it, and it no longer counts as
    // complete.
    const ShrunkBundle alone = encodeShrinking(kXml, images, true, false, kDawHeaderBytes);
    EXPECT_TRUE(alone.xmlAlone);
    EXPECT_FALSE(alone.complete);
    EXPECT_EQ(alone.bytes, kXml);
}

ProgrammeArchive archiveOf(std::vector<owner::StoppedProgrammeSegment> held, const std::string& source = kSource) {
    ProgrammeArchive archive;
    for (auto& segment : held) {
        ProgrammeArchiveRecord record;
        record.sourceId = source;
        // Must be read before the segment is moved into the record.
        record.generation = segmentGeneration(segment);
        record.segment = std::move(segment);
        archive.push_back(std::move(record));
    }
    return archive;
}

// Decodes the images again, so the tests check what would really be read back and in which order.
std::vector<std::uint64_t> savedGenerations(const SavedHistory& history) {
    std::vector<std::uint64_t> generations;
    for (const Bytes& image : history.images) {
        std::unique_ptr<owner::StoppedProgrammeSegment> segment;
        if (ProgrammeSessionCodec::decode(image.data(), image.size(), segment) != ProgrammeSessionCodec::kDecodeOk)
            throw std::runtime_error("saved image refused");
        generations.push_back(segmentGeneration(*segment));
    }
    return generations;
}

TEST(DawStateSave, CollectsOneSourceOldestFirstWithTheLiveCopyLast) {
    auto held = segments({1, 2});
    auto other = segments({5}, "plugin:ffffffffffffffffffffffffffffffff");
    // `archiveOf` files each record under `kSource`, so this segment shares the record id of the
    // others and differs in its own envelope and in its generation, 5.
    held.push_back(std::move(other.front()));
    const ProgrammeArchive archive = archiveOf(std::move(held));
    auto live = segments({3});
    // The live copy is passed apart from the archive and closes the chain: 1, 2 and 3 with next
    // generation 4 are complete.
    const SavedHistory history = collectSavedHistory(archive, kSource, &live.front(), 4, true, false);
    EXPECT_EQ(savedGenerations(history), (std::vector<std::uint64_t>{1, 2, 3}));
    EXPECT_TRUE(history.complete);
    EXPECT_FALSE(history.dropped);
}

TEST(DawStateSave, MissingGenerationsMakeTheHistoryIncomplete) {
    const ProgrammeArchive archive = archiveOf(segments({1, 3}));
    const SavedHistory gap = collectSavedHistory(archive, kSource, nullptr, 4, true, false);
    // A gap changes only the verdict; the segments that are held are still saved.
    EXPECT_EQ(savedGenerations(gap), (std::vector<std::uint64_t>{1, 3}));
    EXPECT_FALSE(gap.complete);
    // Nothing held while generations ran before.
    EXPECT_FALSE(collectSavedHistory({}, kSource, nullptr, 2, true, false).complete);
    EXPECT_TRUE(collectSavedHistory({}, kSource, nullptr, 1, true, false).complete);
}

} // namespace
} // namespace kirvo::plugin::state
