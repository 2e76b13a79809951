/*
 * Turns command text into checked numbers and reply values into text. The integer parsers test the
 * length first and store a result only once the whole text has been scanned. Floating-point input
 * takes two steps: `decimalNumber` checks the shape by hand, then `wholeNumber` converts it with
 * strtod under the C locale. On the reply side `array` builds on `escaped`, so both follow the
 * same JSON quoting.
 */
#include "warden/WireText.h"

#include "json/JsonWriter.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace kirvo {

std::vector<std::string> fields(std::string_view line) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        if (tab == std::string_view::npos) {
            // After a trailing TAB `start` equals the length, where substr gives an empty field
            // instead of throwing.
            out.emplace_back(line.substr(start));
            return out;
        }
        out.emplace_back(line.substr(start, tab - start));
        start = tab + 1;
    }
}

bool decimal(std::string_view text, std::uint32_t max, std::uint32_t& value) {
    // Seven digits cap `v` at 9,999,999, so the sum cannot overflow whatever `max` is.
    if (text.empty() || text.size() > 7) return false;
    std::uint64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > max) return false;
    }
    value = static_cast<std::uint32_t>(v);
    return v != 0;
}

bool signedSample(std::string_view text, std::int64_t& value) {
    // Twenty characters are just enough for the lowest value, -9223372036854775808.
    if (text.empty() || text.size() > 20) return false;
    std::string_view digits = text;
    // from_chars takes a leading '-' but not '+'; accept the optional plus sign ourselves.
    if (digits.front() == '+') {
        digits.remove_prefix(1);
        // Without this test "+-5" would reach from_chars as "-5" and pass.
        if (digits.empty() || digits.front() == '-') return false;
    }
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, 10);
    if (ec != std::errc() || end != digits.data() + digits.size()) return false;
    value = v;
    return true;
}

bool unsignedOrdinal(std::string_view text, std::uint64_t& value) {
    if (text.empty() || text.size() > 20) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
    // Twenty digits can still exceed 64 bits: 18446744073709551615 fits, 18446744073709551616 sets
    // `ec`.
    if (ec != std::errc() || end != text.data() + text.size()) return false;
    value = v;
    return true;
}

std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    JsonWriter(out).wireString(text);
    return out;
}

namespace {
// One C locale for the whole process, so printf-style forms never pick up a host's decimal comma.
locale_t cLocale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

} // namespace

// std::to_chars with a precision writes what printf writes in the C locale for the same conversion,
// without a locale and several times faster: the big replies format thousands of numbers.

std::string exactNumber(double x) {
    if (!std::isfinite(x)) return "null";
    char buf[40];
    // Seventeen significant digits let a reader recover the same double; 0.1 becomes
    // 0.10000000000000001.
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 17);
    return std::string(buf, ec == std::errc() ? end : buf);
}

std::string fixedSix(double x) {
    char buf[400]; // the largest double has 309 integer digits
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 6);
    return std::string(buf, ec == std::errc() ? end : buf);
}

std::string array(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) out.push_back(',');
        out += escaped(texts[i]);
    }
    out.push_back(']');
    return out;
}

std::string decimalText(std::uint64_t value) {
    // The largest value has 20 digits, so the buffer suffices and `ec` needs no check.
    char buf[24];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, end);
}

bool wholeNumber(std::string_view text, double& value) {
    if (text.empty()) return false;
    const std::string copy(text); // strtod needs a terminated string
    // uselocale changes the calling thread alone, so other threads keep their locale during the
    // conversion.
    const locale_t previous = uselocale(cLocale());
    char* end = nullptr;
    const double v = std::strtod(copy.c_str(), &end);
    uselocale(previous);
    // Also refuses an embedded NUL: strtod stops there, short of the full size.
    if (end == copy.c_str() || end != copy.c_str() + copy.size()) return false;
    value = v;
    return true;
}

namespace {
std::size_t digitsAt(std::string_view text, std::size_t i) {
    std::size_t n = 0;
    while (i + n < text.size() && text[i + n] >= '0' && text[i + n] <= '9') ++n;
    return n;
}
} // namespace

// `i` walks the text and must end at its length: for "-1.5e3" it goes 1, 2, 4, 6. The walk comes
// first because strtod alone would also take leading spaces, "0x10" and "inf".
bool decimalNumber(std::string_view text, double& value) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t whole = digitsAt(text, i);
    i += whole;
    std::size_t fraction = 0;
    if (i < text.size() && text[i] == '.') {
        fraction = digitsAt(text, i + 1);
        i += 1 + fraction;
    }
    if (whole + fraction == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        const std::size_t exponent = digitsAt(text, j);
        if (exponent == 0) return false;
        i = j + exponent;
    }
    if (i != text.size()) return false;
    double v = 0.0;
    // A well-formed text can still be too large: "1e999" converts to infinity and is refused.
    if (!wholeNumber(text, v) || !std::isfinite(v)) return false;
    value = v;
    return true;
}

} // namespace kirvo
