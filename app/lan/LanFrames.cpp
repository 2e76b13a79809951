/*
 * Wraps payloads in size-limited frames, with the text form passing through the byte form so both
 * share one encoder, and tests IPv4 addresses for private and link-local ranges.
 */
#include "lan/RerovevLanTransport.h"

namespace kirvo {

std::optional<std::vector<std::uint8_t>> RerovevLanTransport::frame(std::span<const std::uint8_t> payload,
                                                                    std::size_t limit) {
    return lan::encodeFrame(payload, limit);
}

std::optional<std::vector<std::uint8_t>> RerovevLanTransport::frame(std::string_view payload, std::size_t limit) {
    return frame(std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()), limit);
}

bool RerovevLanTransport::localIPv4(std::array<std::uint8_t, 4> a) noexcept {
    return a[0] == 10 || (a[0] == 172 && a[1] >= 16 && a[1] <= 31) || (a[0] == 192 && a[1] == 168) ||
           (a[0] == 169 && a[1] == 254);
}

} // namespace kirvo
