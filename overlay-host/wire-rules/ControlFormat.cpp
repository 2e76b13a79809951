/*
 * Tells whether text is free of Unicode control and format characters by decoding its UTF-8 scalar
 * by scalar and looking each one up in a range table.
 */
#include "wire-rules/ControlFormat.h"

#include "wire-rules/ControlFormatTable.h"
#include "limits/Utf8.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace kirvo::overlay {

namespace {

// The scalar starting at s[i] of well-formed UTF-8; advances i past it.
char32_t nextScalar(const unsigned char* s, std::size_t& i) noexcept {
    const unsigned char lead = s[i];
    std::size_t length = 1;
    char32_t scalar = lead;
    if (lead >= 0xF0)
        length = 4, scalar = lead & 0x07;
    else if (lead >= 0xE0)
        length = 3, scalar = lead & 0x0F;
    else if (lead >= 0xC0)
        length = 2, scalar = lead & 0x1F;
    // Each continuation byte adds six bits: C2 AD starts as 2, then (2 << 6) | 0x2D gives 0xAD.
    for (std::size_t k = 1; k < length; ++k) scalar = (scalar << 6) | (s[i + k] & 0x3F);
    i += length;
    return scalar;
}

} // namespace

bool isControlOrFormat(char32_t scalar) noexcept {
    const auto& table = detail::kControlFormatRanges;
    // The last range starting at or below scalar is the only candidate, so the table must stay
    // sorted and without overlaps.
    const auto it = std::upper_bound(table.begin(), table.end(), scalar,
                                     [](char32_t v, const detail::CodePointRange& r) { return v < r.first; });
    return it != table.begin() && scalar <= std::prev(it)->last;
}

bool isFreeOfControlAndFormat(std::string_view text) noexcept {
    // Must come first: nextScalar reads as many bytes as the lead byte announces, without a bounds
    // check.
    if (!limits::isWellFormedUtf8(text)) return false;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size();)
        if (isControlOrFormat(nextScalar(s, i))) return false;
    return true;
}

} // namespace kirvo::overlay
