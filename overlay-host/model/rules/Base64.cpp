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

std::uint8_t sextet(char c) noexcept {
    return kDecode[static_cast<unsigned char>(c)];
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

// Visits every decoded sextet group; false when a character is outside the alphabet.
template <class Emit>
bool decodeGroups(std::string_view text, int pads, Emit emit) {
    const std::size_t dataChars = text.size() - static_cast<std::size_t>(pads);
    for (std::size_t i = 0; i < dataChars; ++i)
        if (sextet(text[i]) == kNotInAlphabet) return false;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t bits = 0;
        for (std::size_t k = 0; k < 4; ++k) bits = (bits << 6) | (i + k < dataChars ? sextet(text[i + k]) : 0u);
        const std::size_t count = i + 4 <= dataChars ? 3 : (dataChars - i) * 6 / 8;
        emit(bits, count);
    }
    return true;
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

namespace {

template <class Bytes>
bool decodeTo(std::string_view text, Bytes& out) {
    out.clear();
    const int pads = padCount(text);
    if (pads < 0) return false;
    out.reserve(decodedSize(text, pads));
    return decodeGroups(text, pads, [&](std::uint32_t bits, std::size_t count) {
        for (std::size_t k = 0; k < count; ++k) out.push_back(static_cast<typename Bytes::value_type>(bits >> (16 - 8 * k)));
    });
}

} // namespace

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
    bool spareBitsClear = true;
    const bool ok = decodeGroups(text, pads, [&](std::uint32_t bits, std::size_t count) {
        const std::uint32_t spareMask = (1u << (8 * (3 - count))) - 1;
        if (bits & spareMask) spareBitsClear = false;
    });
    return ok && spareBitsClear;
}

} // namespace kirvo::overlay
