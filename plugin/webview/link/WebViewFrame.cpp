/*
 * Turns frames into bytes for the socket and received bytes back into frames. Writers append to
 * the caller's vector; the decoder gathers stream bytes in one buffer and cuts complete frames off
 * its front, so frames may arrive split or joined in any way. Both sides apply the same length
 * limits, and a bad header ends decoding for good.
 */
#include "link/WebViewFrame.h"

#include <algorithm>

namespace kirvo::webview {

namespace {

void putLe(std::uint8_t* at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The byte is widened to 64 bits before the shift; as an int it could not be shifted by 32 or
// more, which the 8-byte id needs.
std::uint64_t getLe(const std::uint8_t* at, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= std::uint64_t{at[i]} << (8 * i);
    return value;
}

} // namespace

bool isKnownFrameKind(std::uint32_t kind) noexcept {
    return (kind >= 1 && kind <= 7) || (kind >= 16 && kind <= 20);
}

bool appendFrameHead(std::vector<std::uint8_t>& out, FrameKind kind, std::uint64_t id, std::string_view name,
                     std::size_t bodyBytes) {
    if (name.size() > kMaxFrameNameBytes || bodyBytes > kMaxFrameBodyBytes) return false;
    const std::size_t at = out.size();
    out.resize(at + kFrameHeaderBytes + name.size());
    // Taken after the resize, which may move the vector's storage.
    std::uint8_t* header = out.data() + at;
    putLe(header, static_cast<std::uint32_t>(kind), 4);
    putLe(header + 4, name.size(), 4);
    putLe(header + 8, id, 8);
    putLe(header + 16, bodyBytes, 4);
    std::copy(name.begin(), name.end(), header + kFrameHeaderBytes);
    return true;
}

bool appendFrame(std::vector<std::uint8_t>& out, FrameKind kind, std::uint64_t id, std::string_view name,
                 std::string_view body) {
    if (!appendFrameHead(out, kind, id, name, body.size())) return false;
    out.insert(out.end(), body.begin(), body.end());
    return true;
}

void FrameDecoder::feed(std::span<const std::uint8_t> bytes) {
    if (malformed_) return;
    if (start_ > 0 && start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

FrameDecoder::Status FrameDecoder::next(Frame& out) {
    if (malformed_) return Status::malformed;
    const std::size_t available = buffer_.size() - start_;
    if (available < kFrameHeaderBytes) return Status::needMore;
    const std::uint8_t* header = buffer_.data() + start_;
    const auto kind = static_cast<std::uint32_t>(getLe(header, 4));
    const std::uint64_t nameBytes = getLe(header + 4, 4);
    const std::uint64_t bodyBytes = getLe(header + 16, 4);
    // Judged from the header alone, before waiting for the rest, so an oversized length is refused
    // without buffering that many bytes. The sum further down stays small for the same reason.
    if (!isKnownFrameKind(kind) || nameBytes > kMaxFrameNameBytes || bodyBytes > kMaxFrameBodyBytes) {
        malformed_ = true;
        buffer_ = {};
        start_ = 0;
        return Status::malformed;
    }
    if (available < kFrameHeaderBytes + nameBytes + bodyBytes) return Status::needMore;
    const char* text = reinterpret_cast<const char*>(header + kFrameHeaderBytes);
    out.kind = static_cast<FrameKind>(kind);
    out.id = getLe(header + 8, 8);
    out.name.assign(text, nameBytes);
    out.body.assign(text + nameBytes, bodyBytes);
    start_ += kFrameHeaderBytes + nameBytes + bodyBytes;
    // Keep the buffer from growing without bound while frames keep arriving behind each other.
    if (start_ > (std::size_t{1} << 20) && start_ * 2 > buffer_.size()) {
        // More than 1 MiB is used up here and makes more than half the buffer, so fewer bytes move
        // down than are dropped.
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    return Status::frame;
}

} // namespace kirvo::webview
