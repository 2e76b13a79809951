#include "wire/AnalysisWire.h"
#include "wire/LittleEndian.h"
#include "wire/RerovevAnalysisPacket.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace kirvo;

namespace {

// Bit patterns at the edges of finiteness: both zeros, the smallest and largest magnitudes,
// both infinities and NaNs of either sign, quiet and signalling.
constexpr std::uint32_t edgeBits[] = {0x00000000u, 0x80000000u, 0x00000001u, 0x807fffffu, 0x7f7fffffu,
                                      0xff7fffffu, 0x7f800000u, 0xff800000u, 0x7fc00000u, 0xffc00000u,
                                      0x7f800001u, 0xffffffffu, 0x3f800000u};

} // namespace

TEST(LittleEndian, ReadsComposeTheBytesLowestFirstAtAnyAlignment) {
    std::uint8_t bytes[16];
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<std::uint8_t>(0x11 * (i + 1) + 3);
    for (int at = 0; at < 8; ++at) {
        std::uint64_t expected = 0;
        for (int i = 7; i >= 0; --i) expected = (expected << 8) | bytes[at + i];
        EXPECT_EQ(le::get64(bytes + at), expected) << at;
        EXPECT_EQ(le::get32(bytes + at), static_cast<std::uint32_t>(expected)) << at;
        EXPECT_EQ(le::get16(bytes + at), static_cast<std::uint16_t>(expected)) << at;
    }
}

// The finiteness scan takes samples two at a time: every length, every position, both lanes and
// an odd tail must agree with std::isfinite, and the bulk read must give the same floats bit for bit.
TEST(LittleEndian, TheSampleScanAndBulkReadAgreeWithOneSampleAtATime) {
    for (std::size_t count = 1; count <= 7; ++count) {
        for (std::size_t at = 0; at < count; ++at) {
            for (const std::uint32_t bits : edgeBits) {
                std::vector<std::uint8_t> bytes(1 + 4 * count); // one byte ahead: unaligned samples
                for (std::size_t i = 0; i < count; ++i) le::putF32(bytes.data() + 1 + 4 * i, 0.5f);
                le::put32(bytes.data() + 1 + 4 * at, bits);
                const bool finite = std::isfinite(std::bit_cast<float>(bits));
                EXPECT_EQ(le::allFiniteF32(bytes.data() + 1, count), finite) << count << " " << at << " " << bits;

                std::vector<float> read(count);
                le::getF32s(bytes.data() + 1, count, read.data());
                for (std::size_t i = 0; i < count; ++i)
                    EXPECT_EQ(std::bit_cast<std::uint32_t>(read[i]), le::get32(bytes.data() + 1 + 4 * i));
            }
        }
    }
}

// An upload of 3 frames (an odd sample count) is refused for a non-finite sample at either end,
// and every finite edge value comes back bit for bit.
TEST(LittleEndian, AnUploadIsRefusedForANonFiniteSampleAtEitherEndAndKeepsEdgeValues) {
    AnalysisSnapshot s;
    s.generation = 1;
    s.sampleRate = 48000.0;
    s.channels = 1;
    s.requestedFrames = s.actualFrames = 3;
    s.sampleEnd = 3;
    s.ready = true;
    s.labels = {"C"};
    s.availability = {1};
    s.samples = {0.0f, 0.0f, 0.0f};
    std::vector<std::uint8_t> good(static_cast<std::size_t>(AnalysisWire::packetSize(s, false)));
    ASSERT_GT(AnalysisWire::encodePacket(s, good.data(), static_cast<int>(good.size()), false), 0);
    const std::size_t firstSample = good.size() - 12;
    for (const std::uint32_t bits : edgeBits) {
        for (const std::size_t at : {firstSample, good.size() - 4}) {
            auto bytes = good;
            le::put32(bytes.data() + at, bits);
            AnalysisSnapshot out;
            const bool finite = std::isfinite(std::bit_cast<float>(bits));
            ASSERT_EQ(RerovevAnalysisPacket::decode(bytes.data(), bytes.size(), out), finite) << bits;
            AnalysisSnapshot general;
            EXPECT_EQ(AnalysisWire::decodePacket(bytes.data(), bytes.size(), false, general) ==
                          AnalysisWire::DecodeStatus::Ok,
                      finite)
                << bits;
            if (!finite) continue;
            const std::size_t index = (at - firstSample) / 4;
            EXPECT_EQ(std::bit_cast<std::uint32_t>(out.samples[index]), bits);
            EXPECT_EQ(std::bit_cast<std::uint32_t>(general.samples[index]), bits);
        }
    }
}
