#pragma once

// Hexadecimal digits as they are read from text: "0"–"9", "a"–"f" and "A"–"F".

namespace kirvo::limits {

/// The value 0–15 of one hexadecimal digit, or -1 for any other character.
constexpr int hexDigitValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace kirvo::limits
