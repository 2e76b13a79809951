#pragma once

// Counters that may pass 2^53 travel as JSON strings in one of four grades of decimal text.
// Every grade takes only the standard base-10 form: ASCII digits, no leading zero unless the
// whole text is "0", no "+", space, point or exponent; a "-" only before a non-zero value of
// the signed grade. Each function gives the value, or nothing when the text is refused.

#include <cstdint>
#include <optional>
#include <string_view>

namespace kirvo::overlay {

// Canonical grade: 0 to 2^64 - 1.
std::optional<std::uint64_t> decimal(std::string_view text) noexcept;
// Non-negative grade: 0 to 2^63 - 1.
std::optional<std::int64_t> nonNegativeDecimal(std::string_view text) noexcept;
// Signed grade: -2^63 to 2^63 - 1 ("-0" refused).
std::optional<std::int64_t> signedDecimal(std::string_view text) noexcept;
// The largest integer of the safe grade, 2^53 - 1: every integer up to it a double holds exactly.
inline constexpr std::uint64_t kMaximumSafeInteger = 9007199254740991ull;

// Safe grade: 1 to 2^53 - 1, the integers a double holds exactly.
std::optional<std::uint64_t> safeDecimal(std::string_view text) noexcept;

// The canonical grade on the raw bytes of a chunk-line field. Bytes outside ASCII (whether or not
// they form valid UTF-8) are never digits, so they refuse like any other character.
std::optional<std::uint64_t> canonicalNumber(std::string_view bytes) noexcept;

// A document's "version" must be the integer 1.
bool isSupportedVersion(std::int64_t version) noexcept;
// An epoch: canonical decimal with an odd value.
bool isValidEpoch(std::string_view text) noexcept;
// A serial (the frame's "sequence"): canonical decimal, not zero.
bool isValidSerial(std::string_view text) noexcept;

// The value behind `publicationEpoch` / `publicationSerial`: the canonical decimal's value, or 0
// for any other text. Never fails.
std::uint64_t publicationValue(std::string_view text) noexcept;

} // namespace kirvo::overlay
