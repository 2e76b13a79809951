#include "json/GeneralNumber.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "json/JsonWriter.h"

namespace kirvo {
namespace {

// The general form std::to_chars writes (what the writer wrote before it had a faster path).
std::string reference(double v, int digits) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, digits);
    return std::string(buf, r.ptr);
}

// Counts how many values the scaled path took, and stops at the first that differs.
struct Comparison {
    int scaled = 0;
    int total = 0;

    void check(double v) {
        if (!JsonWriter::isFinite(v)) return;
        for (int digits = 1; digits <= 17; ++digits) {
            char buf[JsonWriter::kMaxNumberChars];
            const std::string expected = reference(v, digits);
            const std::size_t n = formatGeneralScaled(v, digits, buf);
            ++total;
            if (n != 0) {
                ++scaled;
                ASSERT_EQ(std::string(buf, n), expected) << digits << " digits of " << std::hexfloat << v;
            }
            ASSERT_EQ(std::string(buf, JsonWriter::formatGeneral(v, digits, buf)), expected)
                << digits << " digits of " << std::hexfloat << v;
        }
    }
    void checkWithNeighbours(double v) {
        check(v);
        check(std::nextafter(v, 0.0));
        check(std::nextafter(v, v * 2));
        check(-v);
    }
};

TEST(GeneralNumber, SameBytesAsToCharsOverRandomValues) {
    std::mt19937_64 rng(20261218);
    std::uniform_int_distribution<std::uint64_t> bits;
    std::uniform_real_distribution<double> decibels(-200.0, 30.0);
    std::uniform_real_distribution<double> decades(-26.0, 13.0);
    Comparison c;
    for (int i = 0; i < 20000; ++i) {
        const double anyBits = std::bit_cast<double>(bits(rng));
        if (JsonWriter::isFinite(anyBits)) c.check(anyBits);
        c.check(decibels(rng));
        c.check(std::round(decibels(rng) * 1000.0) / 1000.0);
        c.check((i % 2 ? -1.0 : 1.0) * std::pow(10.0, decades(rng)));
        c.check(static_cast<double>(static_cast<float>(decibels(rng))));
        if (::testing::Test::HasFatalFailure()) return;
    }
    // Most meter-like values must take the fast path, or this test compares nothing new.
    EXPECT_GT(c.scaled, c.total * 6 / 10);
}

TEST(GeneralNumber, SameBytesAsToCharsAtRoundingAndFormBoundaries) {
    Comparison c;
    std::mt19937_64 rng(7);
    // Decimal midpoints between two neighbours of every precision, and the doubles either side:
    // the halfway cases a scaled approximation would round the wrong way.
    for (int i = 0; i < 3000; ++i) {
        const int digits = 1 + static_cast<int>(rng() % 17);
        const int exponent = -26 + static_cast<int>(rng() % 40);
        std::uint64_t lead = rng() % 9 + 1;
        for (int d = 1; d < digits; ++d) lead = lead * 10 + rng() % 10;
        const std::string text = std::to_string(lead) + "5e" + std::to_string(exponent);
        c.checkWithNeighbours(std::strtod(text.c_str(), nullptr));
        if (::testing::Test::HasFatalFailure()) return;
    }
    // Exact binary ties: odd multiples of small powers of two end in a decimal 5.
    for (int shift = 1; shift <= 40; ++shift) {
        for (int odd = 1; odd < 400; odd += 2) c.check(std::ldexp(odd, -shift));
        if (::testing::Test::HasFatalFailure()) return;
    }
    // Powers of ten, rounding carries (9.99… to 10) and the change between fixed and exponent form.
    for (int e = -30; e <= 20; ++e) {
        c.checkWithNeighbours(std::pow(10.0, e));
        for (int digits = 1; digits <= 17; ++digits) {
            c.checkWithNeighbours((1.0 - 0.5 * std::pow(10.0, -digits)) * std::pow(10.0, e));
        }
        if (::testing::Test::HasFatalFailure()) return;
    }
    for (const double v : {0.0, 1.0, 2.5, 0.125, 0.375, 1e-5, 9.9999e-5, 1e-4, 0.00015, 48000.0, 1e10, 123456789012.0,
                           std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::max(), std::numeric_limits<double>::epsilon()}) {
        c.checkWithNeighbours(v);
    }
}

TEST(GeneralNumber, CoversMeterValuesAndLeavesTheRestToTheGeneralForm) {
    char buf[JsonWriter::kMaxNumberChars];
    for (const double v : {-23.0, -0.0, 0.0, 0.1, 3.0103, -144.0, 48000.0, 1e-20, 0.9999999999, 9999999999.0}) {
        EXPECT_NE(formatGeneralScaled(v, 10, buf), 0u) << v;
    }
    for (const double v : {1e-300, 1e20, std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_EQ(formatGeneralScaled(v, 10, buf), 0u) << v;
    }
    EXPECT_EQ(formatGeneralScaled(1.0, 0, buf), 0u);
    EXPECT_EQ(formatGeneralScaled(1.0, 18, buf), 0u);
}

} // namespace
} // namespace kirvo
