#include "model/rules/Base64.h"

#include <algorithm>
#include <array>

namespace kirvo::overlay {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kNotInAlphabet = 0xFF;

constexpr std::array<std::uint8_t, 256> makeDecodeTable() {
    std::array<std::uint8_t, 256> table{};
    table.fill(kNotInAlphabet);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    return table;
}

constexpr auto kDecode = makeDecodeTable();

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
    std::uint8_t seen = 0; // kNotInAlphabet has the top bit set; alphabet values never do
    for (std::size_t g = 0; g + 1 < groups; ++g, in += 4, out += 3) {
        const std::uint8_t a = kDecode[in[0]], b = kDecode[in[1]], c = kDecode[in[2]], d = kDecode[in[3]];
        seen |= a | b | c | d;
        out[0] = static_cast<std::uint8_t>(a << 2 | b >> 4);
        out[1] = static_cast<std::uint8_t>(b << 4 | c >> 2);
        out[2] = static_cast<std::uint8_t>(c << 6 | d);
    }
    spareBits = 0;
    if (groups > 0) {
        const std::size_t dataChars = 4 - static_cast<std::size_t>(pads);
        std::uint32_t bits = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const std::uint8_t v = k < dataChars ? kDecode[in[k]] : 0;
            seen |= v;
            bits = bits << 6 | (v & 0x3F);
        }
        const std::size_t count = dataChars - 1; // 4 chars: 3 bytes, 3: 2, 2: 1
        for (std::size_t k = 0; k < count; ++k) out[k] = static_cast<std::uint8_t>(bits >> (16 - 8 * k));
        spareBits = bits & ((1u << (8 * (3 - count))) - 1);
    }
    return (seen & 0x80) == 0;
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
    std::uint8_t seen = 0;
    for (std::size_t i = 0; i < head; ++i) seen |= kDecode[static_cast<unsigned char>(text[i])];
    std::array<std::uint8_t, 3> scratch{};
    std::uint32_t spareBits = 0;
    return (seen & 0x80) == 0 && decodeGroups(text.substr(head), pads, scratch.data(), spareBits) && spareBits == 0;
}

} // namespace kirvo::overlay
