#include "lan/RerovevLanTransport.h"

#include <algorithm>

namespace kirvo {

std::optional<std::vector<std::uint8_t>> RerovevLanTransport::frame(std::span<const std::uint8_t> payload,
                                                                    std::size_t limit) {
    if (payload.empty() || payload.size() > limit || payload.size() > 0xFFFFFFFFu) return std::nullopt;
    const auto n = static_cast<std::uint32_t>(payload.size());
    std::vector<std::uint8_t> out;
    out.reserve(frameHeaderBytes + payload.size());
    out.push_back(static_cast<std::uint8_t>(n >> 24));
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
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
            length_ = (std::size_t{header_[0]} << 24) | (std::size_t{header_[1]} << 16) |
                      (std::size_t{header_[2]} << 8) | std::size_t{header_[3]};
            // The announced length is judged before any of the payload is taken.
            if (length_ == 0 || length_ > limit_) {
                status_ = Status::failed;
                return used;
            }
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
