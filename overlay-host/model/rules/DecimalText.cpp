/*
 * Reads decimal texts through one strict digit loop, `canonicalValue`. The public functions then
 * narrow its result by range, sign, parity or zero. A refusal travels up as an empty optional,
 * except in `publicationValue`, which turns it into 0.
 */
#include "model/rules/DecimalText.h"

#include <cstdint>
#include <limits>

namespace kirvo::overlay {

namespace {

// Digits only, no leading zero unless the text is "0", as a value; nothing past 2^64 - 1. A loop
// here: an archive checks several short decimals a segment, where a library parse costs more.
std::optional<std::uint64_t> canonicalValue(std::string_view text) noexcept {
    if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        // The cast wraps characters below '0' to large values ('/' gives 255), so one comparison
        // refuses both sides.
        const auto digit = static_cast<unsigned char>(c - '0');
        // For 18446744073709551616 the multiplication still fits, and adding the final 6
        // overflows, so the text is refused.
        if (digit > 9 || __builtin_mul_overflow(value, 10u, &value) || __builtin_add_overflow(value, digit, &value))
            return std::nullopt;
    }
    return value;
}

constexpr std::uint64_t kInt64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

} // namespace

std::optional<std::uint64_t> decimal(std::string_view text) noexcept {
    return canonicalValue(text);
}

std::optional<std::int64_t> nonNegativeDecimal(std::string_view text) noexcept {
    const auto v = canonicalValue(text);
    if (!v || *v > kInt64Max) return std::nullopt;
    return static_cast<std::int64_t>(*v);
}

std::optional<std::int64_t> signedDecimal(std::string_view text) noexcept {
    if (text.empty() || text.front() != '-') return nonNegativeDecimal(text);
    // A lone "-" leaves an empty text and "--1" leaves "-1"; both are refused there.
    const auto magnitude = canonicalValue(text.substr(1));
    if (!magnitude || *magnitude == 0 || *magnitude > kInt64Max + 1) return std::nullopt;
    // Negated while unsigned, because 2^63 has no positive int64 form: 5 becomes 2^64 - 5, which
    // casts to -5.
    return static_cast<std::int64_t>(0 - *magnitude); // -2^63 included
}

std::optional<std::uint64_t> safeDecimal(std::string_view text) noexcept {
    const auto v = decimal(text);
    if (!v || *v == 0 || *v > kMaximumSafeInteger) return std::nullopt;
    return v;
}

std::optional<std::uint64_t> canonicalNumber(std::string_view bytes) noexcept {
    return decimal(bytes);
}

bool isSupportedVersion(std::int64_t version) noexcept {
    return version == 1;
}

bool isValidEpoch(std::string_view text) noexcept {
    const auto v = decimal(text);
    return v && (*v % 2) == 1;
}

bool isValidSerial(std::string_view text) noexcept {
    const auto v = decimal(text);
    return v && *v != 0;
}

std::uint64_t publicationValue(std::string_view text) noexcept {
    // The text "0" and a refused text give the same result.
    return decimal(text).value_or(0);
}

} // namespace kirvo::overlay
