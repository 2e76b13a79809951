/*
 * Validates UTF-8 one sequence at a time: the lead byte fixes how many continuation bytes follow
 * and may narrow the second one's range, and the whole-text check steps by each returned length
 * until a 0 or the end.
 */
#include "limits/Utf8.h"

namespace kirvo::limits {

std::size_t utf8SequenceLength(const unsigned char* s, std::size_t avail, std::size_t* badPrefix) noexcept {
    const unsigned char b0 = s[0];
    if (b0 < 0x80) return 1;
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0; // no overlong forms
        if (b0 == 0xED) hi = 0x9F; // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90; // no overlong forms
        if (b0 == 0xF4) hi = 0x8F; // nothing above U+10FFFF
    } else {
        // Continuation bytes, C0, C1 and F5 up cannot lead a sequence.
        if (badPrefix != nullptr) *badPrefix = 1;
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        const unsigned char lower = k == 1 ? lo : 0x80;
        const unsigned char upper = k == 1 ? hi : 0xBF;
        // The length test comes first, so s[k] is not read past avail. On E2 82 41, k = 2 fails
        // and badPrefix becomes 2, so a reader resumes at 41.
        if (k >= avail || s[k] < lower || s[k] > upper) {
            if (badPrefix != nullptr) *badPrefix = k;
            return 0;
        }
    }
    return need + 1;
}

bool isWellFormedUtf8(std::string_view text) noexcept {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const std::size_t len = utf8SequenceLength(s + i, n - i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

} // namespace kirvo::limits
