/*
 * Packs the XML and the segment images into one container and unpacks them again. The encoder
 * settles every size limit before it allocates, builds the image in a local buffer and fills in
 * the CRC last. The decoder checks the header and CRC before it allocates, then moves a single
 * cursor through the XML and the length-prefixed segments, handing each image to the segment
 * codec. Both sides must keep the same field order, widths and little-endian layout.
 */
#include "logic/state/DawBundle.h"

#include "codec/Framing.h"
#include "codec/ProgrammeSessionCodec.h"

#include <cstring>
#include <new>

namespace kirvo::plugin::state {

namespace {

template <class T>
bool getLe(const std::uint8_t* data, std::size_t size, std::size_t& at, T& value) noexcept {
    // The first test keeps `size - at` from wrapping, and comparing the remainder avoids an
    // overflow in `at + sizeof(T)`.
    if (at > size || size - at < sizeof(T)) return false;
    T v = 0;
    // The cast to T comes before the shift, since shifts of 32 bits and more need the 64-bit type.
    // The bytes 02 01 00 00 give 2 + 256 = 258.
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(data[at + i]) << (8 * i);
    value = v;
    at += sizeof(T);
    return true;
}

void putU64(Bytes& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

} // namespace

bool stateGet(const std::uint8_t* data, std::size_t size, std::size_t& at, std::uint32_t& value) noexcept {
    return getLe(data, size, at, value);
}

bool stateGet(const std::uint8_t* data, std::size_t size, std::size_t& at, std::uint64_t& value) noexcept {
    return getLe(data, size, at, value);
}

void statePut(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint32_t stateCrc32(const std::uint8_t* data, std::size_t size) noexcept {
    return codec::crc32(data, size);
}

bool isDawBundle(const std::uint8_t* data, std::size_t size) noexcept {
    return data != nullptr && size >= kDawMagic.size() && std::memcmp(data, kDawMagic.data(), kDawMagic.size()) == 0;
}

bool encodeDawBundle(const Bytes& xml, std::span<const Bytes> segments, std::uint32_t flags, Bytes& out,
                     std::uint64_t limitBytes) {
    if (segments.size() > kDawMaxSegments || flags > kDawMaxFlags || xml.size() > kDawMaxXmlBytes) return false;
    // A caller can lower the limit but not raise it above kDawMaxBytes.
    const std::uint64_t limit = limitBytes < kDawMaxBytes ? limitBytes : kDawMaxBytes;
    // Must come before the subtraction below, which would wrap for a limit smaller than the
    // header.
    if (limit < kDawHeaderBytes) return false;
    const std::uint64_t payloadLimit = limit - kDawHeaderBytes;
    std::uint64_t payload = xml.size();
    // Establishes payload <= payloadLimit, which the loop keeps, so its subtraction cannot wrap.
    if (payload > payloadLimit) return false;
    for (const Bytes& segment : segments) {
        if (segment.size() > kDawMaxSegmentBytes) return false;
        // Each step is bounded by the payload limit, so the sum cannot overflow.
        if (payloadLimit - payload < kDawSegmentLengthBytes + segment.size()) return false;
        payload += kDawSegmentLengthBytes + segment.size();
    }

    Bytes image;
    image.reserve(static_cast<std::size_t>(kDawHeaderBytes + payload));
    // The header starts as zeros and is filled by offset, because the CRC is known only once the
    // payload has been appended.
    image.resize(kDawHeaderBytes);
    std::memcpy(image.data(), kDawMagic.data(), kDawMagic.size());
    const auto at = [&](std::size_t offset, std::uint64_t value, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) image[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    // The offsets follow the decoder's reading order: four 4-byte fields from 8 to 23, the 8-byte
    // payload size at 24 and the CRC at 32, ending at 36.
    at(8, kDawVersion, 4);
    at(12, xml.size(), 4);
    at(16, segments.size(), 4);
    at(20, flags, 4);
    at(24, payload, 8);
    image.insert(image.end(), xml.begin(), xml.end());
    for (const Bytes& segment : segments) {
        putU64(image, segment.size());
        image.insert(image.end(), segment.begin(), segment.end());
    }
    // Covers only the bytes after the header, so it must follow the last insert.
    at(32, stateCrc32(image.data() + kDawHeaderBytes, image.size() - kDawHeaderBytes), 4);
    // Swapped in only when complete, so an exception while building also leaves `out` untouched.
    out.swap(image);
    return true;
}

std::optional<DecodedDawBundle> decodeDawBundle(const std::uint8_t* data, std::size_t size) noexcept {
    // The size test lets the six reads below go unchecked: 8 magic bytes plus 28 bytes of fields
    // make exactly 36.
    if (!isDawBundle(data, size) || size < kDawHeaderBytes || size > kDawMaxBytes) return std::nullopt;
    std::size_t at = kDawMagic.size();
    std::uint32_t version = 0, xmlBytes = 0, count = 0, flags = 0, crc = 0;
    std::uint64_t payload = 0;
    stateGet(data, size, at, version);
    stateGet(data, size, at, xmlBytes);
    stateGet(data, size, at, count);
    stateGet(data, size, at, flags);
    stateGet(data, size, at, payload);
    stateGet(data, size, at, crc);
    // The payload size must match the data exactly, and xmlBytes must fit in it, which keeps the
    // XML copy below within the data.
    if (version != kDawVersion || count > kDawMaxSegments || flags > kDawMaxFlags ||
        payload != size - kDawHeaderBytes || payload < xmlBytes)
        return std::nullopt;
    if (stateCrc32(data + kDawHeaderBytes, size - kDawHeaderBytes) != crc) return std::nullopt;

    // The function is noexcept, so a failed allocation must be caught here; otherwise it would
    // terminate the process.
    try {
        DecodedDawBundle bundle;
        bundle.flags = flags;
        bundle.xml.assign(data + at, data + at + xmlBytes);
        at += xmlBytes;
        // Every segment takes at least its length field: a count the data cannot hold is refused
        // before anything is reserved for it.
        if ((size - at) / kDawSegmentLengthBytes < count) return std::nullopt;
        bundle.segments.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint64_t length = 0;
            // The length is compared as 64 bits with what remains before it is narrowed to size_t
            // or added to the cursor.
            if (!stateGet(data, size, at, length) || length > kDawMaxSegmentBytes || length > size - at)
                return std::nullopt;
            std::unique_ptr<owner::StoppedProgrammeSegment> segment;
            if (ProgrammeSessionCodec::decode(data + at, static_cast<std::size_t>(length), segment) !=
                    ProgrammeSessionCodec::kDecodeOk ||
                segment == nullptr)
                return std::nullopt;
            bundle.segments.push_back(std::move(*segment));
            at += static_cast<std::size_t>(length);
        }
        // Bytes left after the last counted segment make the whole container invalid.
        if (at != size) return std::nullopt;
        return bundle;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace kirvo::plugin::state
