#pragma once

// The frame of every LAN message, in both directions: the payload length N as 4 bytes big-endian,
// then the N payload bytes; N is 1 to the limit of the direction. Nothing else: no terminator,
// version or padding.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kirvo::lan {

inline constexpr std::size_t frameHeaderBytes = 4;
/// Largest request payload (receiver to host).
inline constexpr std::size_t maxRequestBytes = 8192;
/// Largest reply or greeting payload (host to receiver).
inline constexpr std::size_t maxResponseBytes = 2'098'307;
/// Largest greeting payload the receiver accepts.
inline constexpr std::size_t maxGreetingBytes = 32;

/// The frame of `payload`; nothing when it is empty or longer than `limit`.
std::optional<std::vector<std::uint8_t>> encodeFrame(std::span<const std::uint8_t> payload, std::size_t limit);

/// The payload length a header announces; nothing when it is 0 or above `limit`.
std::optional<std::size_t> announcedLength(const std::array<std::uint8_t, frameHeaderBytes>& header, std::size_t limit);

} // namespace kirvo::lan
