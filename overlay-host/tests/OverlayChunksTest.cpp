/*
 * Exercises the assembler that rebuilds a JSON document from tab-separated lines, each carrying a
 * tag, format version, revision, index, count and a base64 chunk. Helpers cut a document into such
 * lines, and a table of sequences feeds them to a new assembler, checking every outcome and the
 * state left at the end. Further tests look at the collected text after a refused line, which must
 * be unchanged so that the right chunk can still follow. The remaining ones check the table of
 * chunk kinds with their size limits, the tag prefix tests and the strict number parser.
 */
#include "limits/Base64.h"
#include "model/scene/ChunkKinds.h"
#include "model/scene/ExternalOverlaySceneAssembler.h"
#include "tests/support/OverlayFixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kirvo::overlay {

using limits::base64Encode;

namespace {

using Assembler = ExternalOverlaySceneAssembler;
using Outcome = Assembler::Outcome;
namespace fx = fixtures;

const char* name(Outcome o) {
    // There is no default branch, so a compiler can warn when an enumerator is added; the "?"
    // after the switch covers a value outside the enum.
    switch (o) {
    case Outcome::complete:
        return "complete";
    case Outcome::pending:
        return "pending";
    case Outcome::ignored:
        return "ignored";
    case Outcome::invalid:
        return "invalid";
    }
    return "?";
}

std::string b64(std::string_view bytes) {
    // The length comes from the view, so arbitrary bytes, including the broken UTF-8 used below,
    // are encoded unchanged.
    return base64Encode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// A JSON document with "version" 1 of exactly `size` bytes.
std::string documentOf(std::size_t size) {
    const std::string head = R"({"version":1,"p":")";
    // The head takes 18 bytes and the closing quote and brace 2, so a size of 100 gets 80 filler
    // characters. A size below 20 would wrap the unsigned subtraction.
    return head + std::string(size - head.size() - 2, 'x') + "\"}";
}

// Chunk `index` of `count` of document under SCENE and revision.
std::string piece(std::uint64_t revision, std::size_t index, std::size_t count, const std::string& document) {
    // The substring stops at the end of the document, so the last piece may be shorter: index 2 of
    // kThreeChunks yields its final 100 bytes. The count is only written into the line, not
    // derived from the document, so callers must pass the right one. An index that starts beyond
    // the end makes substr throw.
    return fx::chunkLine("SCENE", std::to_string(revision), std::to_string(index), std::to_string(count),
                         b64(std::string_view(document).substr(index * kChunkBytes, kChunkBytes)));
}

const std::string kSmall = R"({"version":1,"scene":[]})";
// Two full chunks and a last one of 100 bytes, which gives a first, a middle and a short final
// piece.
const std::string kThreeChunks = documentOf(2 * kChunkBytes + 100);
// Not JSON, but a chunk of the full size. It serves lines that must be refused for their header,
// so that the payload's length cannot be the cause.
const std::string kFull4096 = std::string(kChunkBytes, 'x');

// A line and the outcome it must give at that point; the same line can give another outcome later
// in a sequence.
struct Step {
    std::string line;
    Outcome expected;
};

// The steps run in order on one assembler, so each expected outcome depends on the lines before
// it.
struct Sequence {
    const char* name;
    std::vector<Step> steps;
    std::uint64_t lastRevision; // after the last step
    bool collecting;            // an assembly in progress after the last step
};

TEST(OverlayChunksAssembler, SequenceTable) {
    // Exactly 256 full chunks, the largest document the SCENE kind accepts.
    const std::string full = documentOf(256 * kChunkBytes);
    std::vector<Step> all256;
    // Pieces 0 to 254 stay pending and only piece 255 completes the document.
    for (std::size_t k = 0; k < 256; ++k)
        all256.push_back({piece(9, k, 256, full), k == 255 ? Outcome::complete : Outcome::pending});
    // The first piece is full and the second has 4095 bytes, which is allowed only because it is
    // the last.
    const std::string last4095 = documentOf(kChunkBytes + 4095);

    // The sequences fix an order of checks. A malformed line is invalid even when its revision is
    // old; a well-formed one is ignored if its revision is already completed or older than the one
    // in progress. Index 0 starts an assembly, or restarts it for the same or a newer revision,
    // while another index must be the next one expected, with the same revision and count. An
    // invalid continuation keeps the assembly, hence the rows ending with collecting true. A
    // refused document does not use up its revision, so 2 can be sent again and complete.
    const std::vector<Sequence> cases = {
        {"one chunk completes at once", {{piece(7, 0, 1, kSmall), Outcome::complete}}, 7, false},
        {"count 256 (maxChunks)", all256, 9, false},
        {"count 257", {{fx::chunkLine("SCENE", "1", "0", "257", b64(kFull4096)), Outcome::invalid}}, 0, false},
        {"non-last chunk of 4095 bytes",
         {{fx::chunkLine("SCENE", "1", "0", "2", b64(std::string(4095, 'x'))), Outcome::invalid}},
         0,
         false},
        {"last chunk of 4095 bytes",
         {{piece(1, 0, 2, last4095), Outcome::pending}, {piece(1, 1, 2, last4095), Outcome::complete}},
         1,
         false},
        {"chunk of 4097 bytes",
         {{fx::chunkLine("SCENE", "1", "0", "1", b64(std::string(4097, 'x'))), Outcome::invalid}},
         0,
         false},
        {"empty chunk", {{fx::chunkLine("SCENE", "1", "0", "1", ""), Outcome::invalid}}, 0, false},
        {"revision 0", {{fx::chunkLine("SCENE", "0", "0", "1", b64(kSmall)), Outcome::invalid}}, 0, false},
        {"index 01", {{fx::chunkLine("SCENE", "1", "01", "2", b64(kFull4096)), Outcome::invalid}}, 0, false},
        {"count +2", {{fx::chunkLine("SCENE", "1", "0", "+2", b64(kFull4096)), Outcome::invalid}}, 0, false},
        {"count 0", {{fx::chunkLine("SCENE", "1", "0", "0", b64(kSmall)), Outcome::invalid}}, 0, false},
        {"index equal to count", {{fx::chunkLine("SCENE", "1", "1", "1", b64(kSmall)), Outcome::invalid}}, 0, false},
        {"base64 with a line break",
         {{fx::chunkLine("SCENE", "1", "0", "1", b64(kSmall).insert(4, "\n")), Outcome::invalid}},
         0,
         false},
        {"format version 2", {{"SCENE\t2\t1\t0\t1\t" + b64(kSmall), Outcome::invalid}}, 0, false},
        {"another kind's tag", {{fx::chunkLine("SPECTRO", "1", "0", "1", b64(kSmall)), Outcome::invalid}}, 0, false},
        {"a trailing tab", {{piece(1, 0, 1, kSmall) + "\t", Outcome::invalid}}, 0, false},
        {"a doubled tab", {{"SCENE\t1\t\t1\t0\t1\t" + b64(kSmall), Outcome::invalid}}, 0, false},
        {"a line over 8192 bytes",
         {{fx::chunkLine("SCENE", "1", "0", "1", b64(kSmall)) + std::string(8192, 'A'), Outcome::invalid}},
         0,
         false},
        {"after 5 completes, 5 and 4 are ignored",
         {{piece(5, 0, 1, kSmall), Outcome::complete},
          {piece(5, 0, 1, kSmall), Outcome::ignored},
          {piece(4, 0, 3, kThreeChunks), Outcome::ignored}},
         5,
         false},
        {"an old revision is still invalid when malformed",
         {{piece(5, 0, 1, kSmall), Outcome::complete}, {piece(4, 0, 1, kSmall) + "\t", Outcome::invalid}},
         5,
         false},
        {"6 in progress: 5 ignored, 7 at index 1 invalid, 7 at index 0 restarts",
         {{piece(6, 0, 3, kThreeChunks), Outcome::pending},
          {piece(5, 0, 1, kSmall), Outcome::ignored},
          {piece(7, 1, 3, kThreeChunks), Outcome::invalid},
          {piece(6, 1, 3, kThreeChunks), Outcome::pending},
          {piece(7, 0, 3, kThreeChunks), Outcome::pending},
          {piece(7, 1, 3, kThreeChunks), Outcome::pending},
          {piece(7, 2, 3, kThreeChunks), Outcome::complete}},
         7,
         false},
        {"chunks 0, 1, 1",
         {{piece(3, 0, 3, kThreeChunks), Outcome::pending},
          {piece(3, 1, 3, kThreeChunks), Outcome::pending},
          {piece(3, 1, 3, kThreeChunks), Outcome::invalid}},
         0,
         true},
        {"a continuation with another count",
         {{piece(3, 0, 3, kThreeChunks), Outcome::pending},
          {fx::chunkLine("SCENE", "3", "1", "4", b64(kFull4096)), Outcome::invalid}},
         0,
         true},
        {"a continuation with nothing in progress", {{piece(3, 1, 3, kThreeChunks), Outcome::invalid}}, 0, false},
        {"chunk 0 twice restarts",
         {{piece(3, 0, 3, kThreeChunks), Outcome::pending},
          {piece(3, 0, 3, kThreeChunks), Outcome::pending},
          {piece(3, 1, 3, kThreeChunks), Outcome::pending},
          {piece(3, 2, 3, kThreeChunks), Outcome::complete}},
         3,
         false},
        {"one-chunk document twice",
         {{piece(3, 0, 1, kSmall), Outcome::complete}, {piece(3, 0, 1, kSmall), Outcome::ignored}},
         3,
         false},
        {"completed text not UTF-8", {{piece(2, 0, 1, "{\"version\":1,\"x\":\"\xC3\"}"), Outcome::invalid}}, 0, false},
        {"completed text without version", {{piece(2, 0, 1, R"({"scene":[]})"), Outcome::invalid}}, 0, false},
        {"completed text with version 2", {{piece(2, 0, 1, R"({"version":2})"), Outcome::invalid}}, 0, false},
        {"completed text with version \"1\"", {{piece(2, 0, 1, R"({"version":"1"})"), Outcome::invalid}}, 0, false},
        {"completed text not an object", {{piece(2, 0, 1, R"([1])"), Outcome::invalid}}, 0, false},
        {"a refused document leaves lastRevision",
         {{piece(1, 0, 1, kSmall), Outcome::complete},
          {piece(2, 0, 1, R"({"version":2})"), Outcome::invalid},
          {piece(2, 0, 1, kSmall), Outcome::complete}},
         2,
         false},
    };
    for (const Sequence& c : cases) {
        // A new assembler for each sequence, so revisions completed in one row cannot cause lines
        // of the next to be ignored.
        Assembler assembler;
        for (std::size_t k = 0; k < c.steps.size(); ++k) {
            const auto result = assembler.accept(c.steps[k].line);
            EXPECT_EQ(result.outcome, c.steps[k].expected)
                << c.name << ", line " << k << ": got " << name(result.outcome);
            // A scene must be present exactly when the outcome is complete, never with pending,
            // ignored or invalid.
            EXPECT_EQ(result.scene.has_value(), result.outcome == Outcome::complete) << c.name;
        }
        EXPECT_EQ(assembler.lastRevision(), c.lastRevision) << c.name;
        // Tells apart a refusal that keeps the collected chunks from a state with nothing in
        // progress, which the outcomes alone do not show.
        EXPECT_EQ(assembler.assembly().has_value(), c.collecting) << c.name;
    }
}

TEST(OverlayChunksAssembler, CompletedSceneCarriesTheTextAndRevision) {
    Assembler assembler;
    // Kept outside the loop because each result lasts only for its own iteration.
    std::optional<ExternalOverlayScene> scene;
    for (const std::string& line : fx::chunkLines("SCENE", 12, kThreeChunks))
        if (auto r = assembler.accept(line); r.scene) scene = r.scene;
    ASSERT_TRUE(scene);
    EXPECT_EQ(scene->revision(), 12u);
    // Full equality also proves that the pieces were joined in order, with the 100-byte end
    // neither padded nor cut.
    EXPECT_EQ(scene->document(), kThreeChunks);
}

TEST(OverlayChunksAssembler, InvalidContinuationLeavesTheAssemblyAsItWas) {
    Assembler assembler;
    ASSERT_EQ(assembler.accept(piece(6, 0, 3, kThreeChunks)).outcome, Outcome::pending);
    // Revision 7 is newer, but it can replace revision 6 only from index 0, so index 1 is refused.
    ASSERT_EQ(assembler.accept(piece(7, 1, 3, kThreeChunks)).outcome, Outcome::invalid);
    ASSERT_TRUE(assembler.assembly());
    EXPECT_EQ(assembler.assembly()->revision, 6u);
    // Index 1 is still the next one expected, and the text holds just the first chunk of revision
    // 6.
    EXPECT_EQ(assembler.assembly()->next, 1);
    EXPECT_EQ(assembler.assembly()->data, kThreeChunks.substr(0, kChunkBytes));
}

// The expected chunk is decoded straight into the text: one refused for a stray character (at
// the start, the middle or the end) must leave the text as it was, and the chunk can still come.
TEST(OverlayChunksAssembler, RefusedExpectedChunkLeavesTheTextAsItWas) {
    const std::string good = piece(6, 1, 3, kThreeChunks);
    // The payload is the last field and base64 contains no tab, so the last tab marks where it
    // begins.
    const std::size_t base64Start = good.rfind('\t') + 1;
    // The middle position matters most: the 2000 characters before it stand for 1500 good bytes,
    // which must not remain in the text when the stray character is found.
    for (const std::size_t at : {base64Start, base64Start + 2000, good.size() - 1}) {
        Assembler assembler;
        ASSERT_EQ(assembler.accept(piece(6, 0, 3, kThreeChunks)).outcome, Outcome::pending);
        std::string bad = good;
        // '*' is outside the base64 alphabet, and replacing one character keeps the line's length,
        // so only the content is wrong.
        bad[at] = '*';
        EXPECT_EQ(assembler.accept(bad).outcome, Outcome::invalid) << at;
        ASSERT_TRUE(assembler.assembly());
        EXPECT_EQ(assembler.assembly()->next, 1) << at;
        EXPECT_EQ(assembler.assembly()->data, kThreeChunks.substr(0, kChunkBytes)) << at;
        // The same index is accepted after the refusal, without restarting from chunk 0.
        EXPECT_EQ(assembler.accept(good).outcome, Outcome::pending) << at;
        const auto done = assembler.accept(piece(6, 2, 3, kThreeChunks));
        ASSERT_TRUE(done.scene) << at;
        // Bytes left over from the refused chunk would appear here as extra or shifted text.
        EXPECT_EQ(done.scene->document(), kThreeChunks) << at;
    }
}

TEST(OverlayChunksKinds, TableGivesEachKindItsTagAndLimit) {
    struct Expect {
        std::string_view tag;
        std::uint64_t maxChunks;
    };
    const Expect expected[] = {{"SCENE", 256},        {"ARCHIVE", 8192}, {"TRANSPORTBASE", 1536}, {"HISTORYBASE", 512},
                               {"SECONDSBASE", 1024}, {"SPECTRO", 64},   {"GONIO", 40},           {"SPATIAL", 4},
                               {"VECTOR", 224},       {"METER", 4},      {"BRIDGE", 64}};
    // Comparing the sizes makes a kind added to the table fail until it is listed here too.
    ASSERT_EQ(std::size(expected), kChunkKinds.size());
    for (const Expect& e : expected) {
        const auto kind = chunkKind(e.tag);
        ASSERT_TRUE(kind) << e.tag;
        const Assembler assembler(*kind);
        EXPECT_EQ(assembler.tag(), e.tag);
        EXPECT_EQ(assembler.maxChunks(), e.maxChunks) << e.tag;
        // The product must equal the byte limit exactly, so the division into chunks loses no
        // remainder.
        EXPECT_EQ(assembler.maxChunks() * kChunkBytes, kind->maximumDocumentBytes) << e.tag;
    }
    // A tag must match as a whole; beginning with a known one is not enough.
    EXPECT_FALSE(chunkKind("SCENEX"));
    EXPECT_EQ(Assembler().maxChunks(), 256u);
    // The chunk limit rounds down, so 4095 bytes, one short of a full chunk, allow none.
    EXPECT_EQ(Assembler("X", 4095).maxChunks(), 0u);

    // Each kind takes only its own tag.
    Assembler meter(*chunkKind("METER"));
    // Five chunks is one more than METER allows, so the first line is already refused instead of
    // after the fifth; the same count would be within the limit of SCENE.
    EXPECT_EQ(meter.accept(fx::chunkLine("METER", "1", "0", "5", b64(kFull4096))).outcome, Outcome::invalid);
    // The refused line leaves the assembler usable, and revision 1 can still complete.
    EXPECT_EQ(meter.accept(fx::chunkLine("METER", "1", "0", "1", b64(kSmall))).outcome, Outcome::complete);
}

TEST(OverlayChunksKinds, PrefixTestsAndCanonicalNumbers) {
    // The tab after the tag is part of the test: without it "SCENE" alone is not a chunk, and a
    // longer tag such as "SCENES" must not match.
    EXPECT_TRUE(Assembler::isSceneChunk("SCENE\t1\t"));
    EXPECT_FALSE(Assembler::isSceneChunk("SCENE"));
    EXPECT_FALSE(Assembler::isSceneChunk("SCENES\t"));
    EXPECT_TRUE(Assembler::isSpectrogramChunk("SPECTRO\t1"));
    EXPECT_FALSE(Assembler::isSpectrogramChunk("SPECTRUM\t1\t"));
    EXPECT_EQ(Assembler::canonicalNumber("18446744073709551615"), 18446744073709551615ull);
    // One more than the largest 64-bit value must be refused, not wrapped to 0.
    EXPECT_FALSE(Assembler::canonicalNumber("18446744073709551616"));
    // Only ASCII digits count, so a character that merely looks like a digit is refused, as is an
    // empty text.
    EXPECT_FALSE(Assembler::canonicalNumber("\xEF\xBC\x91")); // a full-width digit
    EXPECT_FALSE(Assembler::canonicalNumber(""));
}

} // namespace
} // namespace kirvo::overlay
