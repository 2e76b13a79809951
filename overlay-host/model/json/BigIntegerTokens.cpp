/*
 * Finds integer tokens too large for 64 bits in one pass over a JSON text and makes them read as
 * doubles. Strings are stepped over whole, and unchanged stretches are copied only when a token
 * needs widening, so ordinary texts allocate nothing.
 */
#include "model/json/BigIntegerTokens.h"

#include <cstddef>

namespace kirvo::overlay {

namespace {

constexpr std::string_view kMaxUnsigned = "18446744073709551615";
constexpr std::string_view kMinSignedMagnitude = "9223372036854775808";

bool isNumberByte(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Compares digit strings without leading zeros (a token with leading zeros is refused anyway).
bool exceeds(std::string_view digits, std::string_view limit) {
    // Without leading zeros the longer number is the larger; at equal length, text order is
    // numeric order.
    if (digits.size() != limit.size()) return digits.size() > limit.size();
    return digits > limit;
}

bool isBigInteger(std::string_view token) {
    if (token.find_first_of(".eE") != std::string_view::npos) return false;
    const bool negative = !token.empty() && token.front() == '-';
    const std::string_view digits = negative ? token.substr(1) : token;
    if (digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
    // 18446744073709551615 stays as it is and 18446744073709551616 is widened; for negatives the
    // change comes after -9223372036854775808.
    return exceeds(digits, negative ? kMinSignedMagnitude : kMaxUnsigned);
}

} // namespace

std::optional<std::string> widenBigIntegerTokens(std::string_view text) {
    std::string out;
    bool changed = false;
    std::size_t copied = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            // A backslash skips the next character, so an escaped quote does not end the string.
            // An unterminated string can push `i` past the end, which only stops the outer loop.
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\') ++i;
            ++i;
            continue;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            std::size_t end = i;
            while (end < text.size() && isNumberByte(text[end])) ++end;
            if (isBigInteger(text.substr(i, end - i))) {
                out.append(text.substr(copied, end - copied)).append(".0");
                copied = end;
                changed = true;
            }
            i = end;
            continue;
        }
        ++i;
    }
    if (!changed) return std::nullopt;
    // `copied` never passes the end of the text, so this `substr` cannot throw.
    out.append(text.substr(copied));
    return out;
}

} // namespace kirvo::overlay
