#pragma once

// Byte-order helpers for the little-endian wire records: explicit byte
// composition, so the code reads the same on any host. Reads on a little-endian
// host are one plain load (the compiler does not merge the byte loop into one).

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kirvo::le {

inline void put16(std::uint8_t* p, std::uint16_t v) noexcept {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void put32(std::uint8_t* p, std::uint32_t v) noexcept {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline void put64(std::uint8_t* p, std::uint64_t v) noexcept {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline void putF32(std::uint8_t* p, float v) noexcept {
    put32(p, std::bit_cast<std::uint32_t>(v));
}
inline void putF64(std::uint8_t* p, double v) noexcept {
    put64(p, std::bit_cast<std::uint64_t>(v));
}

inline std::uint16_t get16(const std::uint8_t* p) noexcept {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t get32(const std::uint8_t* p) noexcept {
    std::uint32_t v = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&v, p, sizeof v);
    } else {
        for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    }
    return v;
}

inline std::uint64_t get64(const std::uint8_t* p) noexcept {
    std::uint64_t v = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&v, p, sizeof v);
    } else {
        for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    }
    return v;
}

inline std::int32_t getI32(const std::uint8_t* p) noexcept {
    return static_cast<std::int32_t>(get32(p));
}
inline std::int64_t getI64(const std::uint8_t* p) noexcept {
    return static_cast<std::int64_t>(get64(p));
}
inline float getF32(const std::uint8_t* p) noexcept {
    return std::bit_cast<float>(get32(p));
}
inline double getF64(const std::uint8_t* p) noexcept {
    return std::bit_cast<double>(get64(p));
}

/// True when each of the `count` 32-bit floats at `p` is finite (what std::isfinite says of it).
/// Two samples per 64-bit word and no early exit: with its sign cleared a sample is not finite
/// exactly when adding the lowest exponent bit carries into its bit 31, and no lane carries into
/// the next.
inline bool allFiniteF32(const std::uint8_t* p, std::size_t count) noexcept {
    constexpr std::uint64_t magnitudes = 0x7fffffff7fffffffull;
    constexpr std::uint64_t lowestExponentBits = 0x0080000000800000ull;
    constexpr std::uint64_t carries = 0x8000000080000000ull;
    std::uint64_t nonFinite = 0;
    std::size_t i = 0;
    for (; i + 2 <= count; i += 2) nonFinite |= (get64(p + 4 * i) & magnitudes) + lowestExponentBits;
    if (i < count) nonFinite |= (std::uint64_t{get32(p + 4 * i)} & magnitudes) + lowestExponentBits;
    return (nonFinite & carries) == 0;
}

/// Reads `count` 32-bit floats from `p` into `out`.
inline void getF32s(const std::uint8_t* p, std::size_t count, float* out) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        if (count > 0) std::memcpy(out, p, count * sizeof(float));
    } else {
        for (std::size_t i = 0; i < count; ++i) out[i] = getF32(p + 4 * i);
    }
}

} // namespace kirvo::le
