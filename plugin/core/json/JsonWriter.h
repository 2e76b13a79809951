#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kirvo {

// Appends JSON text to a caller-owned string, for texts whose key order and number forms are
// fixed byte for byte. Numbers are formatted locale-free (std::to_chars), so a host that set
// another C locale cannot turn a decimal point into a comma.
//
// Nothing here allocates except the growth of the output string: a string reserved once for
// its usual size can be written on the audio thread. The writer adds no separators of its own;
// the caller writes "," and the brackets with `raw`.
//
// Failure: only the growth of the output string can fail (std::bad_alloc propagates).
class JsonWriter {
public:
    // Longest text of a general or shortest number form (a %.17g double is 24 chars).
    static constexpr std::size_t kMaxNumberChars = 32;
    // Longest text of a fixed form: 309 integer digits, sign, point and 17 decimals.
    static constexpr std::size_t kMaxFixedChars = 336;

    explicit JsonWriter(std::string& out) noexcept : out_(out) {}

    std::string& text() noexcept { return out_; }

    // Appends text as it stands (the caller guarantees it is valid JSON there).
    JsonWriter& raw(std::string_view text);

    // Appends "name": with name quoted and escaped.
    JsonWriter& key(std::string_view name);

    // Appends a quoted string. Escapes '"', '\\' and every byte below 0x20 (\b \f \n \r \t or
    // \u00XX); bytes that are not well-formed UTF-8 become \ufffd, so the result is always valid.
    JsonWriter& string(std::string_view text);

    // Appends a quoted string in the room wire form: a backslash before '"' and '\\', every byte
    // below 0x20 as \u00xx (lower-case hex), every other byte unchanged (clients compare ids and
    // labels byte for byte, so nothing is replaced).
    JsonWriter& wireString(std::string_view text);

    JsonWriter& integer(std::int64_t v);          // %lld
    JsonWriter& unsignedInteger(std::uint64_t v); // %llu

    // Finite v as printf's "%.<significantDigits>g" in the C locale (1 ... 17 digits; others are
    // clamped), otherwise null.
    JsonWriter& number(double v, int significantDigits);

    // Finite v in the shortest form that reads back to the same double, otherwise null.
    JsonWriter& number(double v);

    // Finite v as printf's "%.<decimals>f" (0 ... 17 decimals; others are clamped), otherwise null.
    JsonWriter& fixed(double v, int decimals);

    JsonWriter& boolean(bool v);
    JsonWriter& null();

    // Appends "[" then each value as number(value, significantDigits), comma-separated, then "]".
    JsonWriter& numberArray(std::span<const double> values, int significantDigits);

    // True when v is neither NaN nor infinite, decided on the bit pattern: the magnitude's bits
    // must not exceed those of the largest finite double. Unaffected by fast-math folding.
    static bool isFinite(double v) noexcept;

    // The number forms above into buf (kMaxNumberChars long, kMaxFixedChars for the fixed
    // form); return the length. A non-finite v gives "null".
    static std::size_t formatGeneral(double v, int significantDigits, char* buf) noexcept;
    static std::size_t formatShortest(double v, char* buf) noexcept;
    static std::size_t formatFixed(double v, int decimals, char* buf) noexcept;

private:
    std::string& out_;
};

}  // namespace kirvo
