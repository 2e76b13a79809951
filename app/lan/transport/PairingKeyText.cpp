/*
 * Converts pairing keys between raw bytes and hexadecimal text, high digit first, so that decoding
 * an encoded key of full length gives the same bytes back.
 */
#include "lan/transport/PairingKeyText.h"

#include "limits/HexDigits.h"

namespace kirvo::lan {

std::string pairingKeyText(std::span<const std::uint8_t> key) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(key.size() * 2);
    for (const std::uint8_t b : key) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 0xf]);
    }
    return text;
}

std::optional<PairingKey> decodePairingKey(std::string_view text) {
    PairingKey key{};
    // Checked first so that the loop's indexes, up to 2 * i + 1, stay inside the text.
    if (text.size() != key.size() * 2) return std::nullopt;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const int high = limits::hexDigitValue(text[2 * i]);
        const int low = limits::hexDigitValue(text[2 * i + 1]);
        // A negative value marks a character that is no hex digit, and must be caught before the
        // shift mixes it into a byte.
        if (high < 0 || low < 0) return std::nullopt;
        key[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return key;
}

} // namespace kirvo::lan
