/*
 * Derives a group's identifier from its content: room, name, rate and labels are packed into one
 * byte string, hashed with SHA-256 and written as "stem-key-" plus 64 hex digits. Equal fields
 * give equal identifiers, and the order of the labels counts.
 */
#include "room/RerovevRoomAuthority.h"

#include <openssl/evp.h>

#include <bit>

namespace kirvo {
namespace {

// High byte first: 300 becomes 0x01 0x2C. The length prefix keeps "ab", "c" apart from "a", "bc".
void appendLength16(std::string& out, std::size_t length) {
    out.push_back(static_cast<char>((length >> 8) & 0xFF));
    out.push_back(static_cast<char>(length & 0xFF));
}

void appendText16(std::string& out, const std::string& text) {
    appendLength16(out, text.size());
    out.append(text);
}

} // namespace

std::string groupIdentifier(const RerovevRoomAuthority::Group& group) {
    std::string key;
    appendText16(key, group.roomId);
    appendText16(key, group.name);
    // The exact bits go into the key, so rates that differ only in the last bit still give
    // different keys.
    const auto rateBits = std::bit_cast<std::uint64_t>(group.sampleRate);
    for (int shift = 56; shift >= 0; shift -= 8) key.push_back(static_cast<char>((rateBits >> shift) & 0xFF));
    key.push_back(static_cast<char>(group.labels.size() & 0xFF));
    for (const auto& label : group.labels) appendText16(key, label);

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    // A failed digest yields an empty identifier.
    if (EVP_Digest(key.data(), key.size(), digest, &digestLength, EVP_sha256(), nullptr) != 1 || digestLength != 32)
        return {};

    static constexpr char hex[] = "0123456789abcdef";
    std::string id = "stem-key-";
    id.reserve(9 + 64);
    for (unsigned int i = 0; i < digestLength; ++i) {
        id.push_back(hex[digest[i] >> 4]);
        id.push_back(hex[digest[i] & 0x0F]);
    }
    return id;
}

} // namespace kirvo
