#pragma once

// Fields of packed records, read little-endian from their byte offsets. The records are unaligned
// and may come from any byte buffer, so they are never cast to a struct.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kirvo::overlay {

template <class U>
inline U readLittleEndian(const std::uint8_t* at) noexcept {
    U v = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&v, at, sizeof v); // one load: the byte loop below is not merged at -O2
    } else {
        for (std::size_t k = 0; k < sizeof(U); ++k) v |= static_cast<U>(at[k]) << (8 * k);
    }
    return v;
}

inline std::uint32_t readU32(const std::uint8_t* at) noexcept {
    return readLittleEndian<std::uint32_t>(at);
}
inline std::uint64_t readU64(const std::uint8_t* at) noexcept {
    return readLittleEndian<std::uint64_t>(at);
}
inline std::int64_t readI64(const std::uint8_t* at) noexcept {
    return static_cast<std::int64_t>(readU64(at));
}
inline double readF64(const std::uint8_t* at) noexcept {
    return std::bit_cast<double>(readU64(at));
}

template <class U>
inline void writeLittleEndian(std::uint8_t* at, U v) noexcept {
    for (std::size_t k = 0; k < sizeof(U); ++k) at[k] = static_cast<std::uint8_t>(v >> (8 * k));
}

} // namespace kirvo::overlay
