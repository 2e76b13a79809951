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

namespace kirvo {

/// Reads the frames of one direction from a byte stream, one frame at a time. A length of 0 or
/// above the limit ends the reader in `failed`, after which it takes nothing more; input short of
/// a whole frame waits for more.
class LanFrameReader {
public:
    enum class Status { reading, complete, failed };

    explicit LanFrameReader(std::size_t limit) : limit_(limit) {}

    /// Takes bytes up to the end of the current frame; returns how many it took (never past the
    /// frame, so the caller keeps what follows).
    std::size_t feed(std::span<const std::uint8_t> bytes);
    Status status() const noexcept { return status_; }
    /// Bytes still missing from the current frame (the length field first): a reader of a stream
    /// asks for exactly this many, so nothing of a following frame is consumed.
    std::size_t wanted() const noexcept;
    /// The payload of a complete frame; the reader then starts on the next frame.
    std::vector<std::uint8_t> take();

private:
    std::size_t limit_;
    Status status_ = Status::reading;
    std::array<std::uint8_t, lan::frameHeaderBytes> header_{};
    std::size_t headerHave_ = 0;
    std::size_t length_ = 0;
    std::vector<std::uint8_t> payload_;
};

} // namespace kirvo
