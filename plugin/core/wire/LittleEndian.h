#pragma once

// Byte-order helpers for the little-endian wire records: explicit byte
// composition, so the code reads the same on any host.

#include <bit>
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

inline void putF32(std::uint8_t* p, float v) noexcept { put32(p, std::bit_cast<std::uint32_t>(v)); }
inline void putF64(std::uint8_t* p, double v) noexcept { put64(p, std::bit_cast<std::uint64_t>(v)); }

inline std::uint16_t get16(const std::uint8_t* p) noexcept {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t get32(const std::uint8_t* p) noexcept {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

inline std::uint64_t get64(const std::uint8_t* p) noexcept {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

inline std::int32_t getI32(const std::uint8_t* p) noexcept { return static_cast<std::int32_t>(get32(p)); }
inline std::int64_t getI64(const std::uint8_t* p) noexcept { return static_cast<std::int64_t>(get64(p)); }
inline float getF32(const std::uint8_t* p) noexcept { return std::bit_cast<float>(get32(p)); }
inline double getF64(const std::uint8_t* p) noexcept { return std::bit_cast<double>(get64(p)); }

} // namespace kirvo::le
