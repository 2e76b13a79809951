// Damaged images: every truncation and thousands of bit flips (with the header re-fixed so the
// parser, not the CRC, meets the damage) must never crash, read out of bounds (run under ASan) or
// allocate more than the image can justify. This file replaces the global allocation functions of
// the test binary to measure what a decode allocates.

#include "SegmentFixture.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace kirvo::codec::testing {
namespace {

using Codec = ProgrammeSessionCodec;

// What an image can justify: a replayed history or the accumulator (fixed sizes, charged to the
// stored budget), or a small multiple of the image for records read out of it.
constexpr std::size_t kFixedBlock = 14u << 20;
constexpr std::size_t kPerImageByte = 16;

struct Measured {
    int result = 0;
    std::size_t largest = 0;
    std::size_t total = 0;
};

Measured decodeMeasured(const Image& image) {
    std::unique_ptr<owner::StoppedProgrammeSegment> out;
    kirvo::test::resetAllocationBytes();
    const int result = Codec::decode(image.data(), image.size(), out);
    return {result, kirvo::test::largestAllocationBytes(), kirvo::test::totalAllocationBytes()};
}

void expectJustified(const Measured& m, std::size_t imageBytes, const char* what, std::size_t at) {
    EXPECT_LE(m.largest, std::max(kFixedBlock, kPerImageByte * imageBytes)) << what << " " << at;
    EXPECT_LE(m.total, 4 * kFixedBlock + 4 * kPerImageByte * imageBytes + (1u << 20)) << what << " " << at;
}

/// A four-second programme with a dropped range, a pending loss and a fault block.
std::unique_ptr<owner::StoppedProgrammeSegment> shortProgramme() {
    static const auto stream = kirvo::testing::recordStream({kirvo::testing::run(48000 * 4)});
    auto segment = std::make_unique<owner::StoppedProgrammeSegment>();
    segment->ingester = kirvo::testing::makeIngester();
    for (const Slot& slot : stream.slots) segment->ingester->consume(slot);
    segment->ingester->compactForArchive_();
    segment->query = ProgrammeQuery::make(*segment->ingester, ProgrammeQuery::Options{});
    segment->query->selection().drop({3, 9});
    segment->pendingLoss = true;
    segment->pendingLossDescriptor = kirvo::testing::lossOver(stream.slots, 1, 2);
    segment->fault.faulted = true;
    segment->fault.rejectedStatus = 1;
    return segment;
}

/// With a clock history of rows but no replayed histories: small enough to cut at every offset.
Image smallImage() {
    auto segment = shortProgramme();
    auto history = owner::testing::makeHistory(64, false);
    owner::testing::feed(*history, 1, 1, 20);
    owner::testing::drainAll(*history);
    segment->clockHistory = std::move(history);
    Image image;
    EXPECT_EQ(Codec::encode(*segment, image), Codec::kEncodeOk);
    return image;
}

/// With tracked and edited histories, raw statistics, plain RMS and evidence.
Image fullImage() {
    auto segment = shortProgramme();
    segment->clockHistory = editedClockHistory(segment->query->selection().revision());
    Image image;
    EXPECT_EQ(Codec::encode(*segment, image), Codec::kEncodeOk);
    return image;
}

Image truncated(const Image& image, std::size_t payloadBytes) {
    Image cut(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(kHeaderBytes + payloadBytes));
    refixHeader(cut);
    return cut;
}

TEST(SegmentMutation, EveryTruncationIsRefusedWithinBounds) {
    const Image small = smallImage();
    const std::size_t payload = small.size() - kHeaderBytes;
    for (std::size_t n = 0; n < payload; ++n) {
        const Measured m = decodeMeasured(truncated(small, n));
        ASSERT_EQ(m.result, Codec::kDecodeContent) << "cut at " << n;
        expectJustified(m, small.size(), "cut at", n);
    }
    EXPECT_EQ(decodeMeasured(small).result, Codec::kDecodeOk);

    // The large image: a spread of cuts through every section.
    const Image full = fullImage();
    const std::size_t fullPayload = full.size() - kHeaderBytes;
    for (std::size_t n = 0; n < fullPayload; n += fullPayload / 23 + 1) {
        const Measured m = decodeMeasured(truncated(full, n));
        ASSERT_EQ(m.result, Codec::kDecodeContent) << "cut at " << n;
        expectJustified(m, full.size(), "cut at", n);
    }
    for (std::size_t n = fullPayload - 16; n < fullPayload; ++n)
        ASSERT_EQ(decodeMeasured(truncated(full, n)).result, Codec::kDecodeContent) << "cut at " << n;
}

TEST(SegmentMutation, RandomBitFlipsNeverEscapeTheBounds) {
    std::mt19937_64 rng(20261216);
    auto flipRun = [&](const Image& image, int flips) {
        int accepted = 0;
        for (int i = 0; i < flips; ++i) {
            Image damaged = image;
            const std::size_t bit = std::uniform_int_distribution<std::size_t>(
                kHeaderBytes * 8, damaged.size() * 8 - 1)(rng);
            damaged[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
            refixHeader(damaged);
            const Measured m = decodeMeasured(damaged);
            EXPECT_TRUE(m.result == Codec::kDecodeOk || m.result == Codec::kDecodeContent ||
                        m.result == Codec::kDecodeAllocation)
                << "flip " << bit << " gave " << m.result;
            expectJustified(m, damaged.size(), "flip", bit);
            if (m.result == Codec::kDecodeOk) ++accepted;
        }
        return accepted;
    };
    const int smallAccepted = flipRun(smallImage(), 10000);
    // Flips in values the format does not constrain (energies, counters) may still decode.
    EXPECT_LT(smallAccepted, 10000);
    flipRun(fullImage(), 24);
}

}  // namespace
}  // namespace kirvo::codec::testing
