#include "lan/RerovevLanTransport.h"

#include <algorithm>

namespace kirvo {

std::optional<std::vector<std::uint8_t>> RerovevLanTransport::frame(std::span<const std::uint8_t> payload,
                                                                    std::size_t limit) {
    return lan::encodeFrame(payload, limit);
}

std::optional<std::vector<std::uint8_t>> RerovevLanTransport::frame(std::string_view payload, std::size_t limit) {
    return frame(std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()), limit);
}

std::size_t LanFrameReader::wanted() const noexcept {
    if (status_ != Status::reading) return 0;
    if (headerHave_ < header_.size()) return header_.size() - headerHave_;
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
    payload_ = {};
    headerHave_ = 0;
    length_ = 0;
    status_ = Status::reading;
    return out;
}

bool RerovevLanTransport::localIPv4(std::array<std::uint8_t, 4> a) noexcept {
    return a[0] == 10 || (a[0] == 172 && a[1] >= 16 && a[1] <= 31) || (a[0] == 192 && a[1] == 168) ||
           (a[0] == 169 && a[1] == 254);
}

} // namespace kirvo
