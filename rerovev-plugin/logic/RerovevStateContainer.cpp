/*
 * Packs the XML and a session image into one checksummed block and takes such a block apart again.
 * Writing and reading share the header layout, so a change to one side must be matched in the
 * other.
 */
#include "logic/RerovevStateContainer.h"

#include <cstring>

#include "codec/Framing.h"

namespace kirvo::rerovev {
std::optional<std::vector<std::uint8_t>> encodeStateContainer(std::span<const std::uint8_t> xml,
                                                              std::span<const std::uint8_t> image) {
    if (xml.empty() || xml.size() > kMaxStateXmlBytes || image.size() < kMinSessionImageBytes ||
        image.size() > kMaxSessionImageBytes)
        return std::nullopt;
    const std::size_t total = kStateHeaderBytes + xml.size() + image.size();
    codec::Writer out(total);
    out.reserve(total);
    out.raw(kStateMagic.data(), kStateMagic.size());
    out.put(kStateVersion);
    out.put(static_cast<std::uint32_t>(xml.size()));
    out.putU64(image.size());
    out.put(std::uint32_t{0}); // the CRC, once the bytes after the header are in place
    out.raw(xml.data(), xml.size());
    out.raw(image.data(), image.size());
    std::vector<std::uint8_t>& bytes = out.bytes();
    const std::uint32_t crc = codec::crc32(bytes.data() + kStateHeaderBytes, bytes.size() - kStateHeaderBytes);
    // The CRC field sits after magic, version and both lengths: 8 + 4 + 4 + 8 = 24. Lowest byte
    // first, 0x12345678 is stored as 78 56 34 12.
    for (std::size_t i = 0; i < 4; ++i) bytes[24 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    // bytes refers to the writer's own buffer, so without the move this return would copy the
    // whole container.
    return std::move(bytes);
}

std::optional<StateParts> splitState(const std::uint8_t* data, std::size_t size) noexcept {
    if (data == nullptr || size == 0) return std::nullopt;
    if (size < kStateMagic.size() || std::memcmp(data, kStateMagic.data(), kStateMagic.size()) != 0)
        return StateParts{{data, size}, {}};
    codec::Reader in(data + kStateMagic.size(), size - kStateMagic.size());
    std::uint32_t version = 0, xmlBytes = 0, crc = 0;
    std::uint64_t imageBytes = 0;
    in.get(version);
    in.get(xmlBytes);
    in.get(imageBytes);
    in.get(crc);
    // The order matters: in.ok() shows that all 28 header bytes exist, so the subtraction cannot
    // wrap, and the limits on both lengths keep their sum from overflowing. With 100 bytes of XML
    // and a 24-byte image the size must be 152.
    if (!in.ok() || version != kStateVersion || xmlBytes < 1 || xmlBytes > kMaxStateXmlBytes ||
        imageBytes > kMaxSessionImageBytes || size - kStateHeaderBytes != xmlBytes + imageBytes)
        return std::nullopt;
    if (codec::crc32(data + kStateHeaderBytes, size - kStateHeaderBytes) != crc) return std::nullopt;
    return StateParts{{data + kStateHeaderBytes, xmlBytes}, {data + kStateHeaderBytes + xmlBytes, imageBytes}};
}

} // namespace kirvo::rerovev
