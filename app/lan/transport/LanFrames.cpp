/*
 * Turns payloads into length-prefixed frames and cuts an incoming byte stream back into payloads.
 * encodeFrame and announcedLength enforce the same range, 1 to the limit, on the way out and in.
 * The reader collects the four header bytes first, then the payload, and may get both in pieces
 * across many feed calls. A full payload stops it until take resets it for the next frame, while a
 * rejected length stops it for good.
 */
#include "lan/transport/LanFrames.h"

#include <algorithm>

namespace kirvo::lan {

std::optional<std::vector<std::uint8_t>> encodeFrame(std::span<const std::uint8_t> payload, std::size_t limit) {
    // The 32-bit check matters when limit itself is larger: the cast below would drop the high
    // bits and announce too short a payload.
    if (payload.empty() || payload.size() > limit || payload.size() > 0xffffffffu) return std::nullopt;
    const auto n = static_cast<std::uint32_t>(payload.size());
    std::vector<std::uint8_t> frame;
    frame.reserve(frameHeaderBytes + payload.size());
    frame.push_back(static_cast<std::uint8_t>(n >> 24));
    frame.push_back(static_cast<std::uint8_t>(n >> 16));
    frame.push_back(static_cast<std::uint8_t>(n >> 8));
    frame.push_back(static_cast<std::uint8_t>(n));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

std::optional<std::size_t> announcedLength(const std::array<std::uint8_t, frameHeaderBytes>& header,
                                           std::size_t limit) {
    // Widening before the shift keeps a first byte of 0x80 or more out of an int's sign bit.
    // Header 00 00 01 02 gives 256 + 2 = 258.
    const std::size_t n = (std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16) |
                          (std::size_t{header[2]} << 8) | std::size_t{header[3]};
    if (n == 0 || n > limit) return std::nullopt;
    return n;
}

} // namespace kirvo::lan

namespace kirvo {

std::size_t LanFrameReader::wanted() const noexcept {
    if (status_ != Status::reading) return 0;
    if (headerHave_ < header_.size()) return header_.size() - headerHave_;
    // Cannot wrap or be 0 here: the accepted length is at least 1, and feed leaves reading once
    // the payload reaches it.
    return length_ - payload_.size();
}

std::size_t LanFrameReader::feed(std::span<const std::uint8_t> bytes) {
    std::size_t used = 0;
    while (status_ == Status::reading && used < bytes.size()) {
        if (headerHave_ < header_.size()) {
            header_[headerHave_++] = bytes[used++];
            if (headerHave_ < header_.size()) continue;
            // The announced length is judged before any of the payload is taken.
            const auto length = lan::announcedLength(header_, limit_);
            if (!length) {
                status_ = Status::failed;
                return used;
            }
            length_ = *length;
            payload_.reserve(length_);
            continue;
        }
        // With length 10, 6 bytes held and 9 left in the input, this takes 4 and leaves 5 to the
        // caller.
        const std::size_t take = std::min(length_ - payload_.size(), bytes.size() - used);
        payload_.insert(payload_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(used),
                        bytes.begin() + static_cast<std::ptrdiff_t>(used + take));
        used += take;
        if (payload_.size() == length_) status_ = Status::complete;
    }
    return used;
}

std::vector<std::uint8_t> LanFrameReader::take() {
    if (status_ != Status::complete) return {};
    std::vector<std::uint8_t> out = std::move(payload_);
    // A moved-from vector has no guaranteed size, and feed counts the next payload from size 0.
    payload_ = {};
    headerHave_ = 0;
    length_ = 0;
    status_ = Status::reading;
    return out;
}

} // namespace kirvo
