/*
 * Builds and parses little-endian payloads and wraps them in a checked header. Writer appends
 * bytes up to a capacity and Reader walks a buffer; both record failure in a sticky flag instead
 * of stopping the caller, so the flag must be tested before the result is used. frameImage puts
 * the header in front of a finished payload, and checkFrame verifies that header and the checksum
 * before it exposes the payload.
 */
#include "codec/Framing.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kirvo::codec {
namespace {

// Slicing-by-8 tables: table[0] is the classic byte table, table[k] advances a byte k positions
// further, so eight payload bytes are folded per step (images reach hundreds of megabytes).
constexpr std::array<std::array<std::uint32_t, 256>, 8> makeCrcTables() {
    std::array<std::array<std::uint32_t, 256>, 8> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        // Runs one byte value through eight bit steps. For n = 128, seven shifts bring c to 1, and
        // the eighth gives 0xEDB88320.
        for (int k = 0; k < 8; ++k) c = (c & 1u) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        t[0][n] = c;
    }
    // Each entry extends the one in the previous table by one zero byte. The lookup can hit any
    // entry of t[0], so that table must be complete first.
    for (std::uint32_t n = 0; n < 256; ++n)
        for (int k = 1; k < 8; ++k) t[k][n] = t[0][t[k - 1][n] & 0xFFu] ^ (t[k - 1][n] >> 8);
    return t;
}

constexpr auto kCrcTables = makeCrcTables();

}  // namespace

std::uint32_t crc32(const std::uint8_t* data, std::size_t length) noexcept {
    // For empty input this equals the normal result, as the initial value and the final complement
    // cancel out.
    if (data == nullptr || length == 0) return 0;
    const auto& t = kCrcTables;
    std::uint32_t c = 0xFFFFFFFFu;
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        // The four bytes are joined by shifts, so the result does not depend on the host's byte
        // order or on alignment.
        const std::uint32_t lo = c ^ (static_cast<std::uint32_t>(data[i]) | static_cast<std::uint32_t>(data[i + 1]) << 8 |
                                      static_cast<std::uint32_t>(data[i + 2]) << 16 |
                                      static_cast<std::uint32_t>(data[i + 3]) << 24);
        // The first byte has seven more bytes after it in this step and so uses t[7]; the last
        // uses t[0].
        c = t[7][lo & 0xFFu] ^ t[6][(lo >> 8) & 0xFFu] ^ t[5][(lo >> 16) & 0xFFu] ^ t[4][lo >> 24] ^
            t[3][data[i + 4]] ^ t[2][data[i + 5]] ^ t[1][data[i + 6]] ^ t[0][data[i + 7]];
    }
    for (; i < length; ++i) c = t[0][(c ^ data[i]) & 0xFFu] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void Writer::reserve(std::size_t estimateBytes) { bytes_.reserve(std::min(estimateBytes, capacity_)); }

// Integers pass through here byte by byte, so one that meets the capacity can be left partly
// written. Only the overflow flag tells.
void Writer::byte_(std::uint8_t b) {
    if (bytes_.size() >= capacity_) {
        overflow_ = true;
        return;
    }
    bytes_.push_back(b);
}

void Writer::put(bool value) { byte_(value ? 1 : 0); }

void Writer::putU8(std::uint8_t value) { byte_(value); }

// Lowest byte first: 0x01020304 is stored as 04 03 02 01.
void Writer::put(std::uint32_t value) {
    for (int i = 0; i < 4; ++i) byte_(static_cast<std::uint8_t>(value >> (8 * i)));
}

void Writer::put(std::int64_t value) {
    const auto u = static_cast<std::uint64_t>(value);
    for (int i = 0; i < 8; ++i) byte_(static_cast<std::uint8_t>(u >> (8 * i)));
}

void Writer::putF32(float value) { put(std::bit_cast<std::uint32_t>(value)); }

void Writer::putF64(double value) { put(std::bit_cast<std::int64_t>(value)); }

void Writer::putString(const std::string& value) {
    put(static_cast<std::uint32_t>(value.size()));
    raw(value.data(), value.size());
}

void Writer::raw(const void* data, std::size_t length) {
    if (length == 0) return;
    // The inner minimum keeps the subtraction from wrapping. With capacity 10 and 7 bytes used, 3
    // fit and a block of 4 is refused whole; a smaller append may still succeed later, but the
    // flag stays set.
    if (capacity_ - std::min(capacity_, bytes_.size()) < length) {
        overflow_ = true;
        return;
    }
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + length);
}

// Only tests that the bytes are there. The caller advances position_ after decoding.
bool Reader::take_(std::size_t width) noexcept {
    if (!ok_ || remaining() < width) {
        ok_ = false;
        return false;
    }
    return true;
}

// Has no bounds check, so take_ must have succeeded for the same width.
std::uint64_t Reader::le_(std::size_t width) const noexcept {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(data_[position_ + i]) << (8 * i);
    return v;
}

void Reader::get(std::int32_t& target) noexcept {
    if (!take_(4)) return;
    target = static_cast<std::int32_t>(static_cast<std::uint32_t>(le_(4)));
    position_ += 4;
}

void Reader::get(std::uint32_t& target) noexcept {
    if (!take_(4)) return;
    target = static_cast<std::uint32_t>(le_(4));
    position_ += 4;
}

void Reader::get(std::int64_t& target) noexcept {
    if (!take_(8)) return;
    target = static_cast<std::int64_t>(le_(8));
    position_ += 8;
}

void Reader::get(std::uint64_t& target) noexcept {
    if (!take_(8)) return;
    target = le_(8);
    position_ += 8;
}

void Reader::get(double& target) noexcept {
    if (!take_(8)) {
        target = 0.0;
        return;
    }
    target = std::bit_cast<double>(le_(8));
    position_ += 8;
}

void Reader::readFloat(float& target) noexcept {
    if (!take_(4)) {
        target = 0.0f;
        return;
    }
    target = std::bit_cast<float>(static_cast<std::uint32_t>(le_(4)));
    position_ += 4;
}

void Reader::get(bool& target) noexcept {
    if (!take_(1)) {
        target = false;
        return;
    }
    // The byte is consumed before it is judged: a value of 2 gives true and clears ok.
    const std::uint8_t b = data_[position_++];
    target = b != 0;
    if (b > 1) ok_ = false;
}

void Reader::getU8(std::uint8_t& target) noexcept {
    if (!take_(1)) return;
    target = data_[position_++];
}

void Reader::str(std::string& target, std::uint32_t maximum) {
    std::uint32_t count = 0;
    get(count);
    if (!ok_) return;
    // Both limits are tested before assign, so a false count cannot trigger a large allocation,
    // and target stays unchanged.
    if (count > maximum || remaining() < count) {
        ok_ = false;
        return;
    }
    target.assign(reinterpret_cast<const char*>(data_ + position_), count);
    position_ += count;
}

void Reader::raw(void* target, std::size_t length) noexcept {
    if (length == 0 || !take_(length)) return;
    std::memcpy(target, data_ + position_, length);
    position_ += length;
}

bool Reader::fits(std::uint64_t count, std::size_t minRecordBytes) noexcept {
    if (!ok_) return false;
    // Dividing avoids the overflow that count times size could cause. With 100 bytes left and
    // records of 24, room is 4, so a count of 5 fails.
    const std::uint64_t room = minRecordBytes == 0 ? UINT64_MAX : remaining() / minRecordBytes;
    if (count > room) {
        ok_ = false;
        return false;
    }
    return true;
}

FrameCheck checkFrame(const std::uint8_t* image, std::size_t length, const FrameFormat& format,
                      FramedPayload& out) noexcept {
    if (image == nullptr || length < kHeaderBytes) return FrameCheck::nullOrShort;
    if (length > format.imageLimit) return FrameCheck::tooLarge;
    if (std::memcmp(image, format.magic.data(), 8) != 0) return FrameCheck::badMagic;
    // The remaining 16 header bytes hold exactly 4 + 8 + 4, so these reads cannot run short and ok
    // is not tested.
    Reader header(image + 8, kHeaderBytes - 8);
    std::uint32_t version = 0;
    std::uint64_t payloadLength = 0;
    std::uint32_t crc = 0;
    header.get(version);
    header.get(payloadLength);
    header.get(crc);
    if (version < format.minVersion || version > format.maxVersion) return FrameCheck::badVersion;
    if (payloadLength != length - kHeaderBytes) return FrameCheck::lengthMismatch;
    // Runs last because it reads the whole payload, while the earlier checks look only at the
    // header and the length.
    if (crc32(image + kHeaderBytes, length - kHeaderBytes) != crc) return FrameCheck::crcMismatch;
    out.version = version;
    // Points into the caller's image without copying, so the image must outlive `out`.
    out.payload = image + kHeaderBytes;
    out.payloadLength = length - kHeaderBytes;
    return FrameCheck::ok;
}

bool frameImage(const FrameFormat& format, std::uint32_t version, const std::vector<std::uint8_t>& payload,
                std::vector<std::uint8_t>& out) {
    // Relies on imageLimit being at least kHeaderBytes, since the subtraction is unsigned.
    if (payload.size() > format.imageLimit - kHeaderBytes) return false;
    Writer image(static_cast<std::size_t>(format.imageLimit));
    image.reserve(payload.size() + kHeaderBytes);
    image.raw(format.magic.data(), 8);
    image.put(version);
    image.putU64(payload.size());
    image.put(crc32(payload.data(), payload.size()));
    image.raw(payload.data(), payload.size());
    if (image.overflow()) return false;
    // Swapping only after the overflow test keeps `out` unchanged on failure.
    out.swap(image.bytes());
    return true;
}

}  // namespace kirvo::codec
