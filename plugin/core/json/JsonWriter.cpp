/*
 * Formats JSON tokens and appends them to the caller's string. The static format functions write
 * characters into a plain buffer and return a length without a terminator; the appending number
 * methods call them, or std::to_chars for integers, on a stack buffer and then append that many
 * characters. Non-finite doubles become null in the format functions, so each double path shares
 * that rule. Strings have two forms: one repairs malformed UTF-8, the other passes such bytes
 * through.
 */
#include "json/JsonWriter.h"

#include "json/GeneralNumber.h"
#include "limits/Utf8.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>

namespace kirvo {

namespace {

constexpr std::string_view kNull = "null";
constexpr int kMaxDigits = 17; // enough for every double to read back exactly

std::size_t writeNull(char* buf) {
    std::memcpy(buf, kNull.data(), kNull.size());
    return kNull.size();
}

const char* shortEscape(unsigned char c) {
    switch (c) {
    case '"':
        return "\\\"";
    case '\\':
        return "\\\\";
    case '\b':
        return "\\b";
    case '\f':
        return "\\f";
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    default:
        return nullptr;
    }
}

} // namespace

bool JsonWriter::isFinite(double v) noexcept {
    constexpr std::uint64_t kMagnitudeMask = 0x7FFF'FFFF'FFFF'FFFFull;
    constexpr std::uint64_t kLargestFinite = 0x7FEF'FFFF'FFFF'FFFFull;
    // The mask drops the sign, so both infinities become 0x7FF0000000000000, one above the limit,
    // and NaNs lie higher still.
    return (std::bit_cast<std::uint64_t>(v) & kMagnitudeMask) <= kLargestFinite;
}

std::size_t JsonWriter::formatGeneral(double v, int significantDigits, char* buf) noexcept {
    if (!isFinite(v)) return writeNull(buf);
    const int digits = std::clamp(significantDigits, 1, kMaxDigits);
    // Zero means the fast path does not cover v. It may already have written a minus sign, which
    // is harmless because to_chars starts again at buf.
    if (const std::size_t n = formatGeneralScaled(v, digits, buf)) return n;
    const auto r = std::to_chars(buf, buf + kMaxNumberChars, v, std::chars_format::general, digits);
    return static_cast<std::size_t>(r.ptr - buf);
}

std::size_t JsonWriter::formatShortest(double v, char* buf) noexcept {
    if (!isFinite(v)) return writeNull(buf);
    // A whole number gets no decimal point: 5.0 is written as 5, which JsonValue::parse reads back
    // as an integer.
    const auto r = std::to_chars(buf, buf + kMaxNumberChars, v);
    return static_cast<std::size_t>(r.ptr - buf);
}

std::size_t JsonWriter::formatFixed(double v, int decimals, char* buf) noexcept {
    if (!isFinite(v)) return writeNull(buf);
    const int places = std::clamp(decimals, 0, kMaxDigits);
    // The longest case is a sign, 309 integer digits, the point and 17 decimals, 328 characters in
    // all, so buf must have the fixed-form size, not kMaxNumberChars.
    const auto r = std::to_chars(buf, buf + kMaxFixedChars, v, std::chars_format::fixed, places);
    return static_cast<std::size_t>(r.ptr - buf);
}

JsonWriter& JsonWriter::raw(std::string_view text) {
    out_.append(text);
    return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
    string(name);
    out_.push_back(':');
    return *this;
}

JsonWriter& JsonWriter::wireString(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out_.push_back('"');
    for (const char ch : text) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the
        // control-character test below.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out_.push_back('\\');
            out_.push_back(ch);
        } else if (c < 0x20) {
            out_.append("\\u00");
            out_.push_back(hex[c >> 4]);
            out_.push_back(hex[c & 15]);
        } else {
            out_.push_back(ch);
        }
    }
    out_.push_back('"');
    return *this;
}

// Bytes that need no change are gathered as the run [runStart, i) and appended in one piece. For
// a"b the run a is flushed, the escaped quote is appended, runStart moves to 2, and b goes out
// with the final flush.
JsonWriter& JsonWriter::string(std::string_view text) {
    out_.push_back('"');
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t runStart = 0;
    std::size_t i = 0;
    auto flushRun = [&] {
        if (i > runStart) out_.append(text.data() + runStart, i - runStart);
    };
    while (i < n) {
        const unsigned char c = s[i];
        if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            std::size_t bad = 0;
            // A length of 0 marks a malformed sequence, and bad then says how many bytes to skip.
            // The loop needs bad to be at least 1 in that case to advance.
            const std::size_t len = limits::utf8SequenceLength(s + i, n - i, &bad);
            if (len != 0) {
                i += len;
                continue;
            }
            // Flush before moving i, because the run ends at i; otherwise the malformed bytes
            // would be copied too.
            flushRun();
            out_.append("\\ufffd");
            i += bad;
            runStart = i;
            continue;
        }
        flushRun();
        if (const char* esc = shortEscape(c)) {
            out_.append(esc);
        } else {
            static constexpr char kHex[] = "0123456789abcdef";
            const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
            out_.append(u, sizeof u);
        }
        ++i;
        runStart = i;
    }
    // The loop flushes only at an escape or replacement, so the tail, or a whole plain string, is
    // appended here.
    flushRun();
    out_.push_back('"');
    return *this;
}

JsonWriter& JsonWriter::integer(std::int64_t v) {
    char buf[kMaxNumberChars];
    // The longest value, the int64 minimum, takes 20 characters, so to_chars cannot run out of
    // room.
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, static_cast<std::size_t>(r.ptr - buf));
    return *this;
}

JsonWriter& JsonWriter::unsignedInteger(std::uint64_t v) {
    char buf[kMaxNumberChars];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, static_cast<std::size_t>(r.ptr - buf));
    return *this;
}

JsonWriter& JsonWriter::number(double v, int significantDigits) {
    char buf[kMaxNumberChars];
    out_.append(buf, formatGeneral(v, significantDigits, buf));
    return *this;
}

JsonWriter& JsonWriter::number(double v) {
    char buf[kMaxNumberChars];
    out_.append(buf, formatShortest(v, buf));
    return *this;
}

JsonWriter& JsonWriter::fixed(double v, int decimals) {
    char buf[kMaxFixedChars];
    out_.append(buf, formatFixed(v, decimals, buf));
    return *this;
}

JsonWriter& JsonWriter::boolean(bool v) {
    out_.append(v ? "true" : "false");
    return *this;
}

JsonWriter& JsonWriter::null() {
    out_.append(kNull);
    return *this;
}

JsonWriter& JsonWriter::numberArray(std::span<const double> values, int significantDigits) {
    out_.push_back('[');
    bool first = true;
    for (const double v : values) {
        if (!first) out_.push_back(',');
        first = false;
        // A non-finite value becomes null rather than being left out, so later elements keep their
        // index. An empty span gives [].
        number(v, significantDigits);
    }
    out_.push_back(']');
    return *this;
}

} // namespace kirvo
