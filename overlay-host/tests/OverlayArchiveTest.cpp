/*
 * Checks which archives the decoder accepts, and that an accepted one comes back equal to what was
 * encoded. Most tests start from a fixture archive, change it, encode it to JSON, wrap the text in
 * a scene and decode that scene. The scene's revision has to match the archive's serial, so the
 * helper and the chunked tests pass matching numbers unless the mismatch is the point. The last
 * tests send the text through the chunk assembler first, and then use the decoder as the
 * assembler's judge beside a second assembler without one.
 */
#include "model/archive/ExternalOverlayArchive.h"
#include "limits/Base64.h"
#include "model/scene/ExternalOverlaySceneAssembler.h"
#include "tests/support/OverlayFixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace kirvo::overlay {

using limits::base64Encode;

namespace {

using Archive = ExternalOverlayArchive;
namespace fx = fixtures;

// Encodes without validating first, so a broken archive reaches the decoder as text. The default
// revision 1 matches the serial the fixtures carry; any other value is refused for that reason
// alone.
std::optional<Archive> decode(const Archive& a, std::uint64_t revision = 1) {
    return Archive::decode(ExternalOverlayScene(revision, a.encode()));
}

// Three one-second segments (generations 1 to 3); "short" on 3, "shorts" on 2, with steps.
Archive base() {
    return fx::archiveDocument(3, 2, 4);
}

// The same segment of count seconds under another generation.
Archive::Segment segment(std::uint64_t generation, std::int64_t count, std::int64_t steps = 0) {
    return fx::archiveSegment(generation, count, steps);
}

// Flips the lowest bit of the last character before the padding: only spare bits change.
std::string withSpareBits(std::string text) {
    // The text must be non-empty and end in padding. With one '=' the last character holds two
    // spare bits and with two it holds four, so its lowest bit is spare either way; without
    // padding this would change real data.
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::size_t at = text.find_last_not_of('=');
    // Toggling the lowest bit of the alphabet index swaps neighbours: 'A' (0) becomes 'B' (1), and
    // 'B' becomes 'A'.
    text[at] = alphabet[alphabet.find(text[at]) ^ 1];
    return text;
}

// One row of the rule table: change edits a fresh base archive in place, and accepted says whether
// the result must still decode.
struct Case {
    const char* name;
    std::function<void(Archive&)> change;
    bool accepted;
};

// GoogleTest finds this overload through the argument's namespace and prints the row's name
// instead of the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class OverlayArchiveRules : public ::testing::TestWithParam<Case> {};

TEST_P(OverlayArchiveRules, DecodesOrRefusesWhole) {
    // Built anew for each row, so no change carries over into another case.
    Archive a = base();
    GetParam().change(a);
    const auto decoded = decode(a);
    EXPECT_EQ(decoded.has_value(), GetParam().accepted);
    if (decoded) {
        // Acceptance alone would not show that the changed value survived; equality with the
        // edited archive does.
        EXPECT_EQ(*decoded, a);
    }
}

// Limits are tested from both sides where a pair of rows exists, such as 128 and 129 for the
// source id or 7999 and 8000 for the rate. The UTF-8 id is 63 + 32 + 2 + 31 = 128 bytes, and the
// NUL id passes its length 6 because a plain literal would stop after "me". For the safe end, the
// first segment lasts one second, so 9007199254740990 + 1 reaches 2^53 - 1 and is accepted, while
// starting one later is refused. Names become test names, so they must be unique and use only
// letters, digits and underscores.
const Case kCases[] = {
    {"Valid", [](Archive&) {}, true},
    {"Version2", [](Archive& a) { a.version = 2; }, false},
    {"EvenEpoch", [](Archive& a) { a.epoch = "4"; }, false},
    {"ArchiveEpochZero", [](Archive& a) { a.archiveEpoch = "0"; }, false},
    {"LiveGenerationOther", [](Archive& a) { a.liveGeneration = "9"; }, true},
    {"LiveGenerationNotDecimal", [](Archive& a) { a.liveGeneration = "01"; }, false},
    {"SegmentIsLiveGeneration", [](Archive& a) { a.liveGeneration = "1"; }, false},
    {"SourceIdEmpty", [](Archive& a) { a.sourceId.clear(); }, false},
    {"SourceId128", [](Archive& a) { a.sourceId.assign(128, 'q'); }, true},
    {"SourceId128Utf8",
     [](Archive& a) { a.sourceId = std::string(63, 'q') + std::string(32, 'x') + "\xc3\xa9" + std::string(31, 'z'); },
     true},
    {"SourceId129", [](Archive& a) { a.sourceId.assign(129, 'q'); }, false},
    {"SourceIdNul", [](Archive& a) { a.sourceId = std::string("me\0ter", 6); }, false},
    {"NoSegmentsNoTails",
     [](Archive& a) {
         // The tails must go as well: each belongs to a segment, and with no segments left they
         // would refer to nothing.
         a.segments.clear();
         a.shortTail.reset();
         a.shorts.reset();
     },
     true},
    {"NoSegmentsWithShort",
     [](Archive& a) {
         // Only the short tail stays behind, so the refusal cannot come from the shorts.
         a.segments.clear();
         a.shorts.reset();
     },
     false},
    {"RepeatedGeneration", [](Archive& a) { a.segments[0].generation = "2"; }, false},
    {"GenerationZero", [](Archive& a) { a.segments[0].generation = "0"; }, false},
    {"SelectionZero", [](Archive& a) { a.segments[0].selection = "0"; }, false},
    {"CountZero", [](Archive& a) { a.segments[0].count = 0; }, false},
    {"CountOneTransportTwo",
     [](Archive& a) {
         a.segments[0] = segment(1, 1, 1);
         a.segments[0].transportCount = 2;
         // The payload comes from a two-step segment so that it agrees with transportCount 2. What
         // remains wrong is two steps in a segment whose count is 1.
         a.segments[0].transport = fx::archiveSegment(1, 2, 2).transport;
     },
     false},
    {"SegmentTransportKept", [](Archive& a) { a.segments[0] = segment(1, 5, 3); }, true},
    {"TransportCountZeroNonEmpty", [](Archive& a) { a.segments[0].transport = "AAAA"; }, false},
    {"TransportSpareBits",
     [](Archive& a) {
         // The base segment has no steps, so a segment with one step is put in first to give the
         // next line a payload to alter.
         a.segments[0] = segment(1, 5, 1);
         a.segments[0].transport = withSpareBits(a.segments[0].transport);
     },
     false},
    {"MeasurementsShort", [](Archive& a) { a.segments[0].count = 2; }, false},
    {"MeasurementsBadRecord",
     [](Archive& a) {
         // The record is packed and encoded like a good one, so the length still fits a count of 1
         // and only the flags value can cause the refusal.
         auto records = fx::validSeconds(1);
         records[0].flags = 32;
         a.segments[0].measurements = base64Encode(fx::packSeconds(records));
     },
     false},
    {"Rate7999", [](Archive& a) { a.segments[0].sampleRate = 7999; }, false},
    {"Rate8000", [](Archive& a) { a.segments[0].sampleRate = 8000; }, true},
    {"Rate192000", [](Archive& a) { a.segments[0].sampleRate = 192000; }, true},
    {"Rate192001", [](Archive& a) { a.segments[0].sampleRate = 192001; }, false},
    {"CaptureLastIsOrigin", [](Archive& a) { a.segments[0].captureLast = a.segments[0].origin; }, false},
    {"CaptureLastNegative", [](Archive& a) { a.segments[0].captureLast = "-5"; }, false},
    {"FirstSecondAtSafeEnd", [](Archive& a) { a.segments[0].firstSecond = "9007199254740990"; }, true},
    {"FirstSecondPastSafeEnd", [](Archive& a) { a.segments[0].firstSecond = "9007199254740991"; }, false},
    {"FirstSecondPast64Bits", [](Archive& a) { a.segments[0].firstSecond = "18446744073709551615"; }, false},
    {"ShortEndsElsewhere", [](Archive& a) { a.shortTail->history.rows.back().end = std::to_string(48000 - 1); }, false},
    {"ShortOfAnotherSerial", [](Archive& a) { a.shortTail->history.serial = "2"; }, false},
    {"ShortOfAnotherEpoch", [](Archive& a) { a.shortTail->history.epoch = "5"; }, false},
    {"ShortOfAnotherRevision", [](Archive& a) { a.shortTail->revision = "8"; }, false},
    {"ShortOfAnotherRate", [](Archive& a) { a.shortTail->history.sampleRate = 44100; }, false},
    {"ShortNotOfLastSegment", [](Archive& a) { std::swap(a.segments[1], a.segments[2]); }, false},
    {"ShortTransportCountZeroNonEmpty", [](Archive& a) { a.shortTail->transportCount = 0; }, false},
    {"ShortsWithoutShort", [](Archive& a) { a.shortTail.reset(); }, false},
    {"ShortsNamingNoSegment", [](Archive& a) { a.segments[1].generation = "7"; }, false},
    {"ShortsNamingShortGeneration", [](Archive& a) { a.shorts->push_back(*a.shortTail); }, false},
    {"ShortsRepeatingGeneration", [](Archive& a) { a.shorts->push_back(a.shorts->front()); }, false},
    {"ShortsOfFirstSegmentToo", [](Archive& a) { a.shorts->push_back(fx::archiveTail(a.segments[0], 1, "1")); }, true},
    {"ShortsEmpty", [](Archive& a) { a.shorts->clear(); }, true},
};

INSTANTIATE_TEST_SUITE_P(Table, OverlayArchiveRules, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OverlayArchive, SerialMustBeTheChunkRevision) {
    const Archive a = base();
    EXPECT_TRUE(decode(a, 1));
    // The text is the same as in the line above; only the revision around it differs from serial
    // "1".
    EXPECT_FALSE(decode(a, 2));
}

// 43,200 + 1 separator + 43,199 fills the 86,400 slots exactly; one more second does not fit.
TEST(OverlayArchive, SlotTotalCountsOneSeparatorBetweenSegments) {
    Archive a = fx::archiveDocument(0);
    a.segments = {segment(1, 43200), segment(2, 43199)};
    EXPECT_TRUE(decode(a));
    // 43,200 + 1 + 43,200 is 86,401 slots, one more than the total allows.
    a.segments[1] = segment(2, 43200);
    EXPECT_FALSE(decode(a));
}

TEST(OverlayArchive, TailRowsTogetherAtMost6000) {
    Archive a = fx::archiveDocument(3, 0);
    a.shortTail = fx::archiveTail(a.segments[2], 3000);
    // The shorts name the first two segments because the third already has the short tail, and no
    // generation may have both. The rows add up to 3000 + 1500 + 1500 = 6000.
    a.shorts = std::vector{fx::archiveTail(a.segments[0], 1500), fx::archiveTail(a.segments[1], 1500)};
    EXPECT_TRUE(decode(a));
    // One extra row makes 6001. Each tail is still no longer than the 3000 rows accepted above, so
    // it is the sum that is refused.
    a.shorts->back() = fx::archiveTail(a.segments[1], 1501);
    EXPECT_FALSE(decode(a));
}

TEST(OverlayArchive, EncodeLeavesOutAbsentTailsAndReadsBack) {
    const Archive bare = fx::archiveDocument(2);
    const std::string json = bare.encode();
    // The search text has an opening quote but no closing one, so it would find either key,
    // "short" or "shorts".
    EXPECT_EQ(json.find("\"short"), std::string::npos);
    EXPECT_EQ(decode(bare), bare);

    const Archive full = base();
    // Stops here if the fixture lacks either tail, since the comparisons below would then no
    // longer cover them.
    ASSERT_TRUE(full.shortTail && full.shorts);
    EXPECT_EQ(decode(full), full);
    // Encoding the decoded archive must give the same text again, character for character.
    EXPECT_EQ(decode(full)->encode(), full.encode());

    // null stands for absent.
    std::string withNulls = json;
    // Inserting at size - 1 puts the members just before the closing brace; the leading comma
    // follows the object's last existing member.
    withNulls.insert(withNulls.size() - 1, ",\"short\":null,\"shorts\":null");
    EXPECT_EQ(Archive::decode(ExternalOverlayScene(1, withNulls)), bare);
}

TEST(OverlayArchive, SegmentAndTailChecksStandAlone) {
    const Archive a = base();
    EXPECT_TRUE(a.segments[0].valid());
    // A tail is checked against the epoch, the serial and the segment it ends, here the last one
    // with generation 3.
    EXPECT_TRUE(a.shortTail->valid(a.epoch, a.serial, a.segments[2]));
    EXPECT_FALSE(a.shortTail->valid(a.epoch, a.serial, a.segments[1])); // another generation
    EXPECT_FALSE(a.shortTail->valid(a.epoch, "2", a.segments[2]));
    // The largest 64-bit value must parse without loss, while leading zeros are refused, so each
    // number has a single spelling.
    EXPECT_EQ(Archive::decimal("18446744073709551615"), 18446744073709551615ull);
    EXPECT_FALSE(Archive::decimal("007"));
}

// The decoder applies the size limit itself, also to a text no assembler bounded.
TEST(OverlayArchive, LimitHoldsWithoutTheAssembler) {
    const std::string json = fx::archiveDocument(2).encode();
    // The same archive is padded to two sizes one byte apart, so only the length can explain the
    // different results.
    const auto atLimit = fx::paddedTo(json, Archive::maximumBytes);
    ASSERT_TRUE(atLimit);
    EXPECT_TRUE(Archive::decode(ExternalOverlayScene(1, *atLimit)));
    const auto pastLimit = fx::paddedTo(json, Archive::maximumBytes + 1);
    ASSERT_TRUE(pastLimit);
    EXPECT_FALSE(Archive::decode(ExternalOverlayScene(1, *pastLimit)));
}

TEST(OverlayArchive, DecodesThroughTheAssembler) {
    const Archive a = base();
    ExternalOverlaySceneAssembler assembler(*chunkKind("ARCHIVE"));
    std::optional<Archive> decoded;
    for (const std::string& line : fx::chunkLines("ARCHIVE", 1, a.encode())) {
        auto result = assembler.accept(line);
        if (result.outcome == ExternalOverlaySceneAssembler::Outcome::complete)
            decoded = Archive::decode(*result.scene);
    }
    // If no line completes the document, decoded stays empty and this comparison fails too.
    EXPECT_EQ(decoded, a);
}

// With the decoder as the assembler's judge, every outcome and revision is what the assembler
// alone gives: a text the decoder refuses is judged again, so a malformed one never completes.
TEST(OverlayArchive, TheDecoderAsJudgeKeepsEveryOutcome) {
    using Outcome = ExternalOverlaySceneAssembler::Outcome;
    const Archive a = base();
    // Taken from the serial so that the unmodified archive passes the decoder's revision check.
    const std::uint64_t revision = *Archive::decimal(a.serial);
    const std::string good = a.encode();
    Archive b = a;
    // Sent under the unchanged revision, this is a well-formed document for the assembler but a
    // mismatch for the decoder.
    b.serial = std::to_string(revision + 1);
    const std::string otherSerial = b.encode();
    // Outcome and decoded are separate because a versioned object may complete and still not be an
    // archive. The rows that add a member cut off the final brace with size - 1 and supply their
    // own.
    const struct {
        const char* name;
        std::string text;
        Outcome outcome;
        bool decoded;
    } cases[] = {
        {"an archive", good, Outcome::complete, true},
        {"a versioned object the decoder refuses", otherSerial, Outcome::complete, false},
        {"an empty versioned object", R"({"version":1})", Outcome::complete, false},
        {"a repeated key", good.substr(0, good.size() - 1) + R"(,"x":1,"x":2})", Outcome::invalid, false},
        {"version 2", R"({"version":2})", Outcome::invalid, false},
        {"text after the object", good + " ", Outcome::invalid, false},
        {"a broken UTF-8 sequence", good.substr(0, good.size() - 1) + ",\"x\":\"\xC3\"}", Outcome::invalid, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lines = fx::chunkLines("ARCHIVE", revision, c.text);
        ExternalOverlaySceneAssembler alone(*chunkKind("ARCHIVE"));
        // Both assemblers receive the same lines but keep their own state, so any difference comes
        // from the judge.
        ExternalOverlaySceneAssembler judged(*chunkKind("ARCHIVE"));
        std::optional<Archive> decoded;
        for (const std::string& line : lines) {
            const auto expected = alone.accept(line);
            const auto result = judged.accept(line, [&](const ExternalOverlayScene& scene) {
                // Keeps the decoder's result outside the callback, so the caller gets the archive
                // without decoding the scene again.
                decoded = Archive::decode(scene);
                return decoded.has_value();
            });
            ASSERT_EQ(result.outcome, expected.outcome);
            // The scene must match even where the decoder refused the text but the assembler
            // completed it.
            ASSERT_EQ(result.scene, expected.scene);
        }
        // A refused document must not advance the revision, which is 0 in a new assembler.
        EXPECT_EQ(judged.lastRevision(), c.outcome == Outcome::complete ? revision : 0u);
        EXPECT_EQ(alone.lastRevision(), judged.lastRevision());
        EXPECT_EQ(decoded.has_value(), c.decoded);
    }
}

} // namespace
} // namespace kirvo::overlay
