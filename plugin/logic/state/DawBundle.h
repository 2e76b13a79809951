#pragma once
// The project state container ("KMDAW003"): a 36-byte little-endian header, the binary XML element,
// then the programme segments oldest first, each as a u64 length and a stored segment image.
// Pure functions over bytes; the JUCE adapter supplies the XML and reads it back.

#include "owner/StoppedProgrammeSegment.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kirvo::plugin::state {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::array<char, 8> kDawMagic{'K', 'M', 'D', 'A', 'W', '0', '0', '3'};
inline constexpr std::size_t kDawHeaderBytes = 36;
inline constexpr std::uint32_t kDawVersion = 3;
inline constexpr std::uint32_t kDawMaxSegments = 8192;
inline constexpr std::uint32_t kDawFlagComplete = 1;
inline constexpr std::uint32_t kDawFlagDropped = 2;
inline constexpr std::uint32_t kDawMaxFlags = kDawFlagComplete | kDawFlagDropped;
inline constexpr std::uint64_t kDawMaxBytes = 1073741824;        // the whole container, 1 GiB
inline constexpr std::uint64_t kDawMaxSegmentBytes = 0x30000000; // one stored segment image
inline constexpr std::uint64_t kDawMaxXmlBytes = 0xffffffffULL;
inline constexpr std::size_t kDawSegmentLengthBytes = 8;

struct DecodedDawBundle {
    Bytes xml;
    std::vector<owner::StoppedProgrammeSegment> segments; ///< oldest first, as stored
    std::uint32_t flags = 0;
};

/// u32 and u64 little-endian reads that fail without moving when fewer bytes remain.
bool stateGet(const std::uint8_t* data, std::size_t size, std::size_t& at, std::uint32_t& value) noexcept;
bool stateGet(const std::uint8_t* data, std::size_t size, std::size_t& at, std::uint64_t& value) noexcept;
void statePut(Bytes& out, std::uint32_t value);
/// The zlib CRC-32 of the payload (0 for an empty one).
std::uint32_t stateCrc32(const std::uint8_t* data, std::size_t size) noexcept;

/// True when the data begin with the container's magic (at least 8 bytes).
bool isDawBundle(const std::uint8_t* data, std::size_t size) noexcept;

/// Writes the container into `out` (replacing it). False, `out` untouched, when a limit is broken:
/// more than 8,192 segments, flags above 3, a segment above its limit, or a container above
/// `limitBytes` (1 GiB unless a test injects less). Throws std::bad_alloc when out of memory.
bool encodeDawBundle(const Bytes& xml, std::span<const Bytes> segments, std::uint32_t flags, Bytes& out,
                     std::uint64_t limitBytes = kDawMaxBytes);

/// Checks the header, CRC and every segment length, and decodes each segment with the stored
/// segment codec; the segments must end exactly at the end of the data. Nothing on any failure.
std::optional<DecodedDawBundle> decodeDawBundle(const std::uint8_t* data, std::size_t size) noexcept;

} // namespace kirvo::plugin::state
