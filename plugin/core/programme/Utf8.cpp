/*
 * Accepts text only if it is well-formed UTF-8, walking it one character at a time: the lead byte
 * sets the length and the range of the second byte, and further bytes must be 0x80 to 0xBF. Empty
 * text passes.
 */
#include "programme/Utf8.h"

#include <cstddef>

namespace kirvo {

bool isWellFormedUtf8(std::string_view text) noexcept {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        // 0xC0 and 0xC1 fall through to the refusal, as they could only encode values below 0x80
        // in overlong form.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c == 0xE0) {
            len = 3, lo = 0xA0;
        } else if (c == 0xED) {
            len = 3, hi = 0x9F;              // excludes the surrogates
        } else if (c >= 0xE1 && c <= 0xEF) {
            len = 3;
        } else if (c == 0xF0) {
            len = 4, lo = 0x90;
        } else if (c >= 0xF1 && c <= 0xF3) {
            len = 4;
        } else if (c == 0xF4) {
            len = 4, hi = 0x8F;              // nothing above U+10FFFF
        } else {
            return false;
        }
        // Must precede the reads below: a trailing E2 82 has 2 bytes left of 3 and is refused.
        if (n - i < len) return false;
        if (s[i + 1] < lo || s[i + 1] > hi) return false;
        for (std::size_t k = 2; k < len; ++k)
            if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
        i += len;
    }
    return true;
}

} // namespace kirvo
