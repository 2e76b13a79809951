#include "model/rules/DecimalText.h"

#include <charconv>

namespace kirvo::overlay {

namespace {

// Digits only, no leading zero unless the text is "0".
bool isCanonicalDigits(std::string_view text) noexcept {
    if (text.empty() || (text.size() > 1 && text.front() == '0')) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

template <class T>
std::optional<T> parseWhole(std::string_view text) noexcept {
    T value{};
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    if (r.ec != std::errc{} || r.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace

std::optional<std::uint64_t> decimal(std::string_view text) noexcept {
    if (!isCanonicalDigits(text)) return std::nullopt;
    return parseWhole<std::uint64_t>(text);
}

std::optional<std::int64_t> nonNegativeDecimal(std::string_view text) noexcept {
    if (!isCanonicalDigits(text)) return std::nullopt;
    return parseWhole<std::int64_t>(text);
}

std::optional<std::int64_t> signedDecimal(std::string_view text) noexcept {
    if (!text.empty() && text.front() == '-') {
        const std::string_view magnitude = text.substr(1);
        if (!isCanonicalDigits(magnitude) || magnitude == "0") return std::nullopt;
    } else if (!isCanonicalDigits(text)) {
        return std::nullopt;
    }
    return parseWhole<std::int64_t>(text);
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
    return decimal(text).value_or(0);
}

} // namespace kirvo::overlay
