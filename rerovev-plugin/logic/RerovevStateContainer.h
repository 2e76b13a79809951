#pragma once
// The Zadudiv state container "KCPS0002": a 28-byte little-endian header (magic, version 2, XML
// length n, session length m, CRC-32 of the n + m bytes after it), the binary XML element, then the
// room master's session image. A state without the magic is the binary XML alone.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kirvo::rerovev {

inline constexpr std::array<char, 8> kStateMagic{'K', 'C', 'P', 'S', '0', '0', '0', '2'};
inline constexpr std::uint32_t kStateVersion = 2;
inline constexpr std::size_t kStateHeaderBytes = 28;
inline constexpr std::size_t kMaxStateXmlBytes = 1'048'576;
inline constexpr std::uint64_t kMinSessionImageBytes = 24;
inline constexpr std::uint64_t kMaxSessionImageBytes = 536'870'912;

/// The XML and the image a state holds; both point into the bytes given to `splitState`.
struct StateParts {
    std::span<const std::uint8_t> xml;
    std::span<const std::uint8_t> image; ///< empty for a plain state and for m = 0
};

/// The container for `xml` (1 to 1 MiB) and `image` (24 bytes to 512 MiB); nothing when either is
/// out of range, so that the caller stores the XML alone. May throw std::bad_alloc.
std::optional<std::vector<std::uint8_t>> encodeStateContainer(std::span<const std::uint8_t> xml,
                                                              std::span<const std::uint8_t> image);

/// A container's parts after every header and CRC check, or the whole data as plain XML when it
/// does not begin with the magic; nothing for a damaged container or empty data.
std::optional<StateParts> splitState(const std::uint8_t* data, std::size_t size) noexcept;

} // namespace kirvo::rerovev
