/*
 * Cuts a received byte stream into lines, packets and images. Bytes enter through append, and next
 * hands out one item per call, so a caller repeats it until it gets NeedMore. An expect call
 * changes the framing of the following item only, and must come before next looks at those binary
 * bytes, or they are read as a line.
 */
#include "warden/ConnectionFramer.h"

namespace kirvo {

bool ConnectionFramer::append(std::string_view bytes) {
    // Consumed bytes go first, so the cap counts only what is still unread.
    if (head_ > 0) {
        buffer_.erase(0, head_);
        head_ = 0;
    }
    buffer_.append(bytes);
    const std::size_t cap = imageExpected_ ? imageBytes_ + imageSlackBytes : bufferLimitBytes;
    return buffer_.size() <= cap;
}

void ConnectionFramer::expectPacket(std::size_t totalBytes) {
    packetExpected_ = true;
    packetBytes_ = totalBytes;
}

void ConnectionFramer::expectImage(std::size_t imageBytes) {
    imageExpected_ = true;
    imageBytes_ = imageBytes;
    // With the consumed front gone, the reserved room holds the whole image plus its slack.
    if (head_ > 0) {
        buffer_.erase(0, head_);
        head_ = 0;
    }
    buffer_.reserve(imageBytes + imageSlackBytes);
}

std::string ConnectionFramer::take_(std::size_t count, std::size_t skip) {
    std::string out = buffer_.substr(head_, count);
    head_ += count + skip;
    if (head_ == buffer_.size()) {
        buffer_.clear();
        head_ = 0;
    }
    return out;
}

std::string ConnectionFramer::takeImage_() {
    // The image leaves with the buffer's own storage; only the few bytes after it are copied.
    std::string rest = buffer_.substr(head_ + imageBytes_);
    // The tail is already copied, so cutting the buffer down to the image loses nothing.
    buffer_.erase(0, head_);
    buffer_.resize(imageBytes_);
    std::string image = std::move(buffer_);
    buffer_ = std::move(rest);
    head_ = 0;
    return image;
}

ConnectionFramer::Item ConnectionFramer::next() {
    const std::string_view front = pending_();
    if (imageExpected_) {
        if (front.size() < imageBytes_) return {};
        imageExpected_ = false;
        return {Kind::Image, takeImage_()};
    }
    if (packetExpected_) {
        if (front.size() < packetBytes_) return {};
        packetExpected_ = false;
        return {Kind::Packet, take_(packetBytes_, 0)};
    }
    const bool wide = front.starts_with("FORMATGROUPSET\t") || front.starts_with("LANFORMATSET\t");
    const std::size_t limit = wide ? wideLineLimitBytes : lineLimitBytes;
    const std::size_t newline = front.find('\n');
    // The limit excludes the newline: 1,024 bytes without one still wait for more, 1,025 are
    // TooLong.
    if (newline == std::string_view::npos) return {front.size() > limit ? Kind::TooLong : Kind::NeedMore, {}};
    if (newline > limit) return {Kind::TooLong, {}};
    if (front.substr(0, newline).find('\r') != std::string_view::npos) return {Kind::Invalid, {}};
    return {Kind::Line, take_(newline, 1)};
}

} // namespace kirvo
