/*
 * Checks label bytes in two independent passes that neither allocate nor change the text: one
 * walks UTF-8 sequences by their lead byte, the other stops at the first comma or control byte.
 */
#include "wire/LabelRules.h"

#include <cstdint>

namespace kirvo::labels {

bool validUtf8(std::string_view text) noexcept {
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t lead = p[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        int more = 0;
        std::uint8_t lo = 0x80;
        std::uint8_t hi = 0xBF;
        // 0x80..0xBF can only continue a sequence, and 0xC0 or 0xC1 could only begin an overlong
        // form.
        if (lead < 0xC2 || lead > 0xF4) return false;
        if (lead < 0xE0) {
            more = 1;
        } else if (lead < 0xF0) {
            more = 2;
            if (lead == 0xE0) lo = 0xA0;      // overlong
            else if (lead == 0xED) hi = 0x9F; // surrogates
        } else {
            more = 3;
            if (lead == 0xF0) lo = 0x90;      // overlong
            else if (lead == 0xF4) hi = 0x8F; // above U+10FFFF
        }
        // i is below n here, so the subtraction cannot wrap. E2 82 at the end has 1 byte left
        // where 2 are needed.
        if (n - i - 1 < static_cast<std::size_t>(more)) return false;
        for (int k = 1; k <= more; ++k) {
            const std::uint8_t c = p[i + k];
            const std::uint8_t low = k == 1 ? lo : 0x80;
            const std::uint8_t high = k == 1 ? hi : 0xBF;
            if (c < low || c > high) return false;
        }
        i += 1 + more;
    }
    return true;
}

bool hasCommaOrControl(std::string_view text) noexcept {
    for (char ch : text) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control bytes.
        const auto c = static_cast<std::uint8_t>(ch);
        if (c == ',' || c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

} // namespace kirvo::labels
