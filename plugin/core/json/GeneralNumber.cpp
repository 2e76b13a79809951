#include "json/GeneralNumber.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace kirvo {

namespace {

using u128 = unsigned __int128;

// Largest power of ten v is scaled by: m * 5^32 stays below 2^128 for every 53-bit mantissa m.
constexpr int kMaxScale = 32;
constexpr int kMaxDigits = 17;

constexpr std::array<u128, kMaxScale + 1> kPow5 = [] {
    std::array<u128, kMaxScale + 1> p{};
    p[0] = 1;
    for (int i = 1; i <= kMaxScale; ++i) p[i] = p[i - 1] * 5;
    return p;
}();

constexpr std::array<std::uint64_t, kMaxDigits + 1> kPow10 = [] {
    std::array<std::uint64_t, kMaxDigits + 1> p{};
    p[0] = 1;
    for (int i = 1; i <= kMaxDigits; ++i) p[i] = p[i - 1] * 10;
    return p;
}();

// floor(log10(2^e)) for |e| < 1100.
constexpr int floorLog10Pow2(int e) noexcept {
    return (e * 315653) >> 20;
}

// The integer part of a scaled value and the exact fraction below it, in units of 2^-shift.
struct Scaled {
    std::uint64_t whole = 0;
    u128 rest = 0;
    int shift = 0;
};

// m * 2^e * 10^k as m * 5^k >> (-e - k); false when k or the shift leaves the 128-bit range.
bool scale(std::uint64_t m, int e, int k, Scaled& out) noexcept {
    if (k < 0 || k > kMaxScale) return false;
    const int shift = -e - k;
    if (shift < 1 || shift > 127) return false;
    const u128 product = static_cast<u128>(m) * kPow5[static_cast<std::size_t>(k)];
    const u128 whole = product >> shift;
    if (whole >> 64 != 0) return false;
    out.whole = static_cast<std::uint64_t>(whole);
    out.rest = product - (whole << shift);
    out.shift = shift;
    return true;
}

constexpr std::array<char, 200> kDigitPairs = [] {
    std::array<char, 200> t{};
    for (int i = 0; i < 100; ++i) {
        t[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
        t[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
    }
    return t;
}();

void writePair(char* p, std::uint32_t twoDigits) noexcept {
    std::memcpy(p, kDigitPairs.data() + 2 * twoDigits, 2);
}

// Eight digits from 32-bit halves: two short independent chains instead of one long one.
void writeEight(char* p, std::uint32_t value) noexcept {
    const std::uint32_t high = value / 10000;
    const std::uint32_t low = value - high * 10000;
    writePair(p, high / 100);
    writePair(p + 2, high % 100);
    writePair(p + 4, low / 100);
    writePair(p + 6, low % 100);
}

// The last `count` decimal digits of value (count at most 20).
char* writeDigits(char* p, std::uint64_t value, int count) noexcept {
    char* end = p + count;
    char* at = end;
    while (count > 8) {
        const std::uint64_t rest = value / 100000000;
        at -= 8;
        writeEight(at, static_cast<std::uint32_t>(value - rest * 100000000));
        value = rest;
        count -= 8;
    }
    auto small = static_cast<std::uint32_t>(value);
    while (count >= 2) {
        at -= 2;
        writePair(at, small % 100);
        small /= 100;
        count -= 2;
    }
    if (count == 1) at[-1] = static_cast<char>('0' + small % 10);
    return end;
}

} // namespace

std::size_t formatGeneralScaled(double v, int digits, char* buf) noexcept {
    if (digits < 1 || digits > kMaxDigits) return 0;
    const auto bits = std::bit_cast<std::uint64_t>(v);
    const bool negative = (bits >> 63) != 0;
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    char* p = buf;
    if (negative) *p++ = '-';
    if (biased == 0 && fraction == 0) {
        *p++ = '0';
        return static_cast<std::size_t>(p - buf);
    }
    if (biased == 0 || biased == 0x7FF) return 0; // subnormal, or not finite

    const std::uint64_t m = fraction | (std::uint64_t{1} << 52);
    const int e = biased - 1075; // |v| = m * 2^e
    // The decimal exponent is this or one more: |v| lies in [2^(biased-1023), 2^(biased-1022)).
    int exponent = floorLog10Pow2(biased - 1023);
    Scaled s;
    if (!scale(m, e, digits - 1 - exponent, s)) return 0;

    // One digit too many when the exponent was one more: drop it, and round on it and the rest.
    const std::uint64_t limit = kPow10[static_cast<std::size_t>(digits)];
    const bool extraDigit = s.whole >= limit;
    const std::uint64_t tens = s.whole / 10;
    const auto dropped = static_cast<unsigned>(s.whole - tens * 10);
    const u128 half = static_cast<u128>(1) << (s.shift - 1);
    std::uint64_t q = extraDigit ? tens : s.whole;
    const bool above = extraDigit ? dropped > 5 || (dropped == 5 && s.rest != 0) : s.rest > half;
    const bool tie = extraDigit ? dropped == 5 && s.rest == 0 : s.rest == half;
    exponent += extraDigit ? 1 : 0;
    q += (above || (tie && (q & 1) != 0)) ? 1 : 0;
    if (q == limit) { // 9.99… rounded up to 10.0…
        q = kPow10[static_cast<std::size_t>(digits - 1)];
        ++exponent;
    }

    int count = digits;
    while (count > 1 && q % 10 == 0) {
        q /= 10;
        --count;
    }

    // Digits are written one place to the right where a point goes in after the first few, and
    // those moved left over it: no second buffer to copy from.
    if (exponent < -4 || exponent >= digits) {
        writeDigits(p + 1, q, count);
        p[0] = p[1];
        if (count > 1) {
            p[1] = '.';
            p += count + 1;
        } else {
            p += 1;
        }
        *p++ = 'e';
        *p++ = exponent < 0 ? '-' : '+';
        const int magnitude = exponent < 0 ? -exponent : exponent;
        p = writeDigits(p, static_cast<std::uint64_t>(magnitude), magnitude >= 100 ? 3 : 2);
    } else if (exponent < 0) {
        *p++ = '0';
        *p++ = '.';
        for (int i = -1; i > exponent; --i) *p++ = '0';
        p = writeDigits(p, q, count);
    } else if (count > exponent + 1) {
        writeDigits(p + 1, q, count);
        for (int i = 0; i <= exponent; ++i) p[i] = p[i + 1];
        p[exponent + 1] = '.';
        p += count + 1;
    } else {
        p = writeDigits(p, q, count);
        for (int i = count; i <= exponent; ++i) *p++ = '0';
    }
    return static_cast<std::size_t>(p - buf);
}

} // namespace kirvo
