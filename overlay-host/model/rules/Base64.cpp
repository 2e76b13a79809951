#include "model/rules/Base64.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace kirvo::overlay {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint32_t kNotInAlphabet = 0x80000000u; // never set by a character of the alphabet

// One table per position in a group of four: the character's six bits already in place for that
// position, so a group is four loads and three ORs with no branch per character.
constexpr std::array<std::uint32_t, 256> makeDecodeTable(unsigned shift) {
    std::array<std::uint32_t, 256> table{};
    table.fill(kNotInAlphabet);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint32_t>(i) << shift;
    return table;
}

constexpr auto kAt0 = makeDecodeTable(18);
constexpr auto kAt1 = makeDecodeTable(12);
constexpr auto kAt2 = makeDecodeTable(6);
constexpr auto kAt3 = makeDecodeTable(0);

// The 24 bits of one group of four characters; kNotInAlphabet set when any of them is not of the
// alphabet.
inline std::uint32_t groupBits(const unsigned char* in) noexcept {
    return kAt0[in[0]] | kAt1[in[1]] | kAt2[in[2]] | kAt3[in[3]];
}

// Stores the group's three bytes and one spare byte that the next group overwrites.
inline void storeFour(std::uint8_t* out, std::uint32_t bits) noexcept {
    std::uint32_t word = bits << 8;
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap32(word);
    std::memcpy(out, &word, sizeof word);
}

// Pad characters at the end (0 to 2), or -1 when the text's shape is wrong.
int padCount(std::string_view text) noexcept {
    if (text.size() % 4 != 0) return -1;
    int pads = 0;
    while (pads < 2 && pads < static_cast<int>(text.size()) && text[text.size() - 1 - pads] == '=') ++pads;
    return pads;
}

std::size_t decodedSize(std::string_view text, int pads) noexcept {
    return text.size() / 4 * 3 - static_cast<std::size_t>(pads);
}

// Decodes the groups of text (shape already checked) into out, which holds decodedSize bytes; false
// when a character is outside the alphabet. Spare bits of the last group go to spareBits.
bool decodeGroups(std::string_view text, int pads, std::uint8_t* out, std::uint32_t& spareBits) noexcept {
    const std::size_t groups = text.size() / 4;
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    std::uint32_t seen = 0;
    // Every group but the last leaves at least one byte of room after its own three (the last
    // group decodes to one byte at least), so each stores four.
    for (std::size_t g = 0; g + 1 < groups; ++g, in += 4, out += 3) {
        const std::uint32_t bits = groupBits(in);
        seen |= bits;
        storeFour(out, bits);
    }
    spareBits = 0;
    if (groups > 0) {
        const std::size_t dataChars = 4 - static_cast<std::size_t>(pads);
        const unsigned char last[4] = {in[0], in[1], dataChars > 2 ? in[2] : static_cast<unsigned char>('A'),
                                       dataChars > 3 ? in[3] : static_cast<unsigned char>('A')};
        const std::uint32_t bits = groupBits(last);
        seen |= bits;
        const std::size_t count = dataChars - 1; // 4 chars: 3 bytes, 3: 2, 2: 1
        for (std::size_t k = 0; k < count; ++k) out[k] = static_cast<std::uint8_t>(bits >> (16 - 8 * k));
        spareBits = bits & ((1u << (8 * (3 - count))) - 1);
    }
    return (seen & kNotInAlphabet) == 0;
}

template <class Bytes>
bool decodeTo(std::string_view text, Bytes& out) {
    const int pads = padCount(text);
    if (pads < 0) return false;
    out.resize(decodedSize(text, pads));
    std::uint32_t spareBits = 0;
    return decodeGroups(text, pads, reinterpret_cast<std::uint8_t*>(out.data()), spareBits);
}

} // namespace

std::string base64Encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t count = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t bits = 0;
        for (std::size_t k = 0; k < 3; ++k) bits = (bits << 8) | (k < count ? bytes[i + k] : 0u);
        for (std::size_t k = 0; k < 4; ++k) out.push_back(k <= count ? kAlphabet[(bits >> (18 - 6 * k)) & 0x3F] : '=');
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text) {
    std::vector<std::uint8_t> out;
    if (!decodeTo(text, out)) return std::nullopt;
    return out;
}

bool base64DecodeInto(std::string_view text, std::string& out) {
    return decodeTo(text, out);
}

bool base64DecodeAppend(std::string_view text, std::string& out) {
    const int pads = padCount(text);
    if (pads < 0) return false;
    const std::size_t old = out.size();
    out.resize(old + decodedSize(text, pads));
    std::uint32_t spareBits = 0;
    if (decodeGroups(text, pads, reinterpret_cast<std::uint8_t*>(out.data() + old), spareBits)) return true;
    out.resize(old);
    return false;
}

std::optional<std::size_t> base64DecodedSize(std::string_view text) noexcept {
    const int pads = padCount(text);
    if (pads < 0) return std::nullopt;
    return decodedSize(text, pads);
}

bool isCanonicalBase64(std::string_view text) noexcept {
    const int pads = padCount(text);
    if (pads < 0) return false;
    if (text.empty()) return true;
    // Every group but the last only has to be of the alphabet; the last one decodes to find its
    // spare bits.
    const std::size_t head = text.size() - 4;
    std::uint32_t seen = 0;
    for (std::size_t i = 0; i < head; i += 4)
        seen |= groupBits(reinterpret_cast<const unsigned char*>(text.data()) + i);
    std::array<std::uint8_t, 3> scratch{};
    std::uint32_t spareBits = 0;
    return (seen & kNotInAlphabet) == 0 && decodeGroups(text.substr(head), pads, scratch.data(), spareBits) &&
           spareBits == 0;
}

} // namespace kirvo::overlay
