// Damaged images must be refused without crashing, reading out of bounds (the asan build checks
// that) or allocating far beyond what the image could describe. This file replaces the global
// allocation functions of the test binary to record the largest single request.

#include "CheckpointFixture.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <algorithm>

namespace kirvo::master_testing {
namespace {

using Codec = RerovevMasterSessionCodec;

// The largest block a decode may ask for: the tail's clock history grid (about 14 MB) is the
// biggest fixed structure; anything sized from a count is bounded by the small image.
constexpr std::size_t kAllocationCeiling = 32u << 20;

/// Decodes `image` and checks the allocation ceiling; returns the result.
int decodeGuarded(const Bytes& image) {
    kirvo::test::resetAllocationBytes();
    Checkpoint out;
    const int result = Codec::decode(image.data(), image.size(), out);
    EXPECT_LE(kirvo::test::largestAllocationBytes(), kAllocationCeiling);
    return result;
}

/// History-state bytes after the tail of a version-6 image with a heal window.
constexpr std::size_t kHistoryStateBytes = 3 + 2 * 8 + 1 + 1 + 8 + 8 + 4 + 3;

/// A small checkpoint: one segment and a short timeline, with or without the tail. Apart from the
/// tail, the evidence dominates its size.
std::unique_ptr<Checkpoint> smallCheckpoint(bool withTail) {
    auto c = makeCheckpoint();
    c->archive.erase(c->archive.begin(), c->archive.begin() + 2);
    c->archive[0].base = 0;
    c->archive[0].generation = 3;
    if (!withTail) c->tail.clear();
    return c;
}

Bytes encodedImage(const Checkpoint& c) {
    Bytes image;
    EXPECT_EQ(Codec::encode(c, image), Codec::kEncodeOk);
    return image;
}

/// Uniform blocks of an image that a mutation may sample sparsely: inside them every byte is read
/// the same way (the evidence's plain numbers; the tail's opaque bytes, whose own format has its
/// own mutation tests).
struct SparseBlock {
    std::size_t begin;
    std::size_t end;
    std::size_t stride;
};

std::vector<SparseBlock> sparseBlocks(const Checkpoint& c, const Bytes& image) {
    const std::size_t evidence = evidenceOffset(c);
    std::vector<SparseBlock> blocks{{evidence + 64, evidence + 322857 - 64, 997}};
    if (!c.tail.empty()) {
        const std::size_t tailEnd = image.size() - kHistoryStateBytes;
        blocks.push_back({tailEnd - c.tail.size() + 64, tailEnd - 64, 997});
    }
    return blocks;
}

std::size_t nextOffset(std::size_t at, const std::vector<SparseBlock>& blocks) {
    for (const SparseBlock& b : blocks) {
        if (at >= b.begin && at < b.end) return at + b.stride;
    }
    return at + 1;
}

void expectEveryTruncationRefused(bool withTail) {
    const auto c = smallCheckpoint(withTail);
    const Bytes image = encodedImage(*c);
    ASSERT_FALSE(image.empty());
    ASSERT_EQ(decodeGuarded(image), Codec::kDecodeOk);
    const auto blocks = sparseBlocks(*c, image);
    for (std::size_t length = 0; length < image.size(); length = nextOffset(length, blocks)) {
        Bytes cut(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(length));
        if (cut.size() >= codec::kHeaderBytes) refit(cut);
        ASSERT_NE(decodeGuarded(cut), Codec::kDecodeOk) << "truncated at " << length;
    }
}

TEST(MasterSessionCodecMutation, EveryTruncationIsRefused) { expectEveryTruncationRefused(false); }

TEST(MasterSessionCodecMutation, EveryTruncationWithATailIsRefused) { expectEveryTruncationRefused(true); }

/// CRC-32 changes of single-bit flips: the CRC is affine in the message, so flipping bit b of
/// payload byte p changes it by the CRC register that byte alone would leave, carried through the
/// n − 1 − p bytes after it. Precomputed for every position, so a trial re-fixes its header
/// without a pass over the payload.
class FlipCrc {
public:
    explicit FlipCrc(std::size_t payloadBytes) {
        std::array<std::uint32_t, 256> table{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1u) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
            table[n] = c;
        }
        for (int bit = 0; bit < 8; ++bit) {
            auto& deltas = deltas_[static_cast<std::size_t>(bit)];
            deltas.resize(payloadBytes);
            std::uint32_t reg = table[1u << bit];
            for (std::size_t p = payloadBytes; p-- > 0;) {
                deltas[p] = reg;
                reg = table[reg & 0xFFu] ^ (reg >> 8);  // one more zero byte behind the flip
            }
        }
    }
    std::uint32_t delta(std::size_t payloadByte, int bit) const {
        return deltas_[static_cast<std::size_t>(bit)][payloadByte];
    }

private:
    std::array<std::vector<std::uint32_t>, 8> deltas_;
};

/// Flips one random bit per trial, mostly outside the sparse blocks, re-fixes length and CRC and
/// decodes. Returns how many flipped images were accepted.
int flipAndDecode(const Checkpoint& c, int trials, std::uint64_t seed) {
    const Bytes image = encodedImage(c);
    if (image.empty()) return -1;
    const auto blocks = sparseBlocks(c, image);
    const FlipCrc crc(image.size() - codec::kHeaderBytes);
    const std::uint64_t crcOfImage = readLe(image, 20, 4);
    std::mt19937_64 random(seed);
    int accepted = 0;
    Bytes flipped = image;
    for (int trial = 0; trial < trials; ++trial) {
        std::size_t at;
        bool sparse;
        do {
            at = codec::kHeaderBytes + random() % (image.size() - codec::kHeaderBytes);
            sparse = std::any_of(blocks.begin(), blocks.end(),
                                 [at](const SparseBlock& b) { return at >= b.begin && at < b.end; });
        } while (sparse && random() % 16 != 0);
        const int bit = static_cast<int>(random() % 8);
        flipped[at] ^= static_cast<std::uint8_t>(1u << bit);
        writeLe(flipped, 20, crcOfImage ^ crc.delta(at - codec::kHeaderBytes, bit), 4);
        if (trial < 4) {  // the shortcut must give the real CRC, or no trial would reach the parser
            EXPECT_EQ(readLe(flipped, 20, 4), codec::crc32(flipped.data() + codec::kHeaderBytes,
                                                           flipped.size() - codec::kHeaderBytes));
        }
        const int result = decodeGuarded(flipped);
        EXPECT_TRUE(result == Codec::kDecodeOk || result == Codec::kDecodeMalformed ||
                    result == Codec::kDecodeTooLarge)
            << "flip at " << at << " gave " << result;
        if (result == Codec::kDecodeOk) ++accepted;
        flipped[at] = image[at];
    }
    return accepted;
}

TEST(MasterSessionCodecMutation, RandomBitFlipsWithFixedCrcNeverMisbehave) {
    // Flips in free-valued fields (loudness values, histogram bins) are legitimately accepted.
    EXPECT_GT(flipAndDecode(*smallCheckpoint(false), 10000, 20261216), 0);
    EXPECT_GE(flipAndDecode(*smallCheckpoint(true), 100, 7), 0);
}

} // namespace
} // namespace kirvo::master_testing
