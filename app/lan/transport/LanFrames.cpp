#include "lan/transport/LanFrames.h"

namespace kirvo::lan {

std::optional<std::vector<std::uint8_t>> encodeFrame(std::span<const std::uint8_t> payload, std::size_t limit) {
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
    const std::size_t n = (std::size_t{header[0]} << 24) | (std::size_t{header[1]} << 16) |
                          (std::size_t{header[2]} << 8) | std::size_t{header[3]};
    if (n == 0 || n > limit) return std::nullopt;
    return n;
}

} // namespace kirvo::lan
