#pragma once

// Strict JSON checked and read straight from the text, one value at a time, with no parse tree:
// the building blocks of `ScannedJson.h`. Every function here applies the rules of StrictJson.h
// except UTF-8, which the caller checks once for the whole text. StrictJson.h is the reference
// (it says why both engines exist); this one serves the texts too large for its parse tree, and
// where the two could differ, the reference is right.
//
// Depths count as in StrictJson.h: the top-level object is level 1, a container inside it level 2,
// and no container may sit deeper than kMaxJsonDepth.

#include "model/json/StrictJson.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <forward_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kirvo::overlay::jsonscan {

// The offset of the first byte at or after pos that is not JSON white space (space, tab, line
// feed, carriage return); text.size() when there is none.
inline std::size_t skipSpace(std::string_view text, std::size_t pos) noexcept {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r'))
        ++pos;
    return pos;
}

// Whether the n bytes at a and b are equal. Keys are a few bytes long: compared a word at a time
// (the last word may overlap the one before), where a library call costs more than the bytes.
inline bool sameBytes(const char* a, const char* b, std::size_t n) noexcept {
    const auto word = [](const char* p, auto w) {
        std::memcpy(&w, p, sizeof w);
        return w;
    };
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8)
            if (word(a + i, std::uint64_t{}) != word(b + i, std::uint64_t{})) return false;
        return word(a + n - 8, std::uint64_t{}) == word(b + n - 8, std::uint64_t{});
    }
    if (n >= 4)
        return word(a, std::uint32_t{}) == word(b, std::uint32_t{}) &&
               word(a + n - 4, std::uint32_t{}) == word(b + n - 4, std::uint32_t{});
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// The offset just past the value that starts at pos, found without checking the value (its read
// or `isValidValue` does that): a string runs to its closing quote, a container to the bracket
// that closes it, any other token to the next separator or white space. Nothing when the text ends
// first, or when the value opens more than nestLimit levels of containers (itself included).
std::optional<std::size_t> valueEnd(std::string_view text, std::size_t pos, std::size_t nestLimit) noexcept;

// The offset just past the array that opens at pos, found as by `valueEnd`, and in entries the
// number of its entries (exact when the array is well formed).
std::optional<std::size_t> arrayEnd(std::string_view text, std::size_t pos, std::size_t nestLimit,
                                    std::size_t& entries) noexcept;

// The string that opens at pos, checked as below: the offset just past its closing quote. When
// out is given, the unescaped content replaces its content (also when nothing is returned).
std::optional<std::size_t> checkedStringEnd(std::string_view text, std::size_t pos, std::string* out);

// A key: the string that opens at pos, checked, and the offset past it. key is its unescaped
// content: a view into the text, or into a new entry of store when the key has escapes.
std::optional<std::size_t> readKey(std::string_view text, std::size_t pos, std::string_view& key,
                                   std::forward_list<std::string>& store);

// One member of an object: where it sits in the object's text.
struct Member {
    std::string_view key; // unescaped
    std::string_view value;
    bool plainString = false; // value is a string already checked, with no escape
    bool read = false;        // the reader has taken the value (left to the reader)
    // When value is an array: how many entries it has, or kManyEntries when this field cannot hold
    // the count (4 bytes keep a member at 40).
    std::uint32_t entries = 0;
};
inline constexpr std::uint32_t kManyEntries = static_cast<std::uint32_t>(-1);

// The member `"key": value` that starts at pos, inside an object whose closing bracket is at close:
// the key checked and unescaped as by `readKey`, the value's extent found as by `valueEnd` (checked
// only when it is a string without escapes, then marked plainString), and the offset just past the
// value; an array value's entries counted as by `arrayEnd`. Nothing when any of that fails or the
// member runs past close.
std::optional<std::size_t> readMember(std::string_view text, std::size_t pos, std::size_t close, std::size_t nestLimit,
                                      Member& member, std::forward_list<std::string>& store);

// The members of the object that opens at text[open] and closes before limit, each read as by
// `readMember` and appended to members in text order: the offset just past its closing bracket, or
// nothing when a member fails or the frame is malformed (members then holds some of them). Keys are
// not compared here.
std::optional<std::size_t> readMembers(std::string_view text, std::size_t open, std::size_t limit,
                                       std::size_t nestLimit, std::vector<Member>& members,
                                       std::forward_list<std::string>& store);

// The first offset in [pos, limit) whose byte is a quote, a backslash or below 0x20; limit when
// there is none.
std::size_t stringStop(std::string_view text, std::size_t pos, std::size_t limit) noexcept;

// The bytes that end a bare token, as a table: one load per byte of a number.
inline constexpr auto kTokenEnds = [] {
    std::array<bool, 256> ends{};
    for (const char c : {',', '}', ']', ' ', '\t', '\n', '\r'}) ends[static_cast<unsigned char>(c)] = true;
    return ends;
}();

constexpr bool endsToken(char c) noexcept {
    return kTokenEnds[static_cast<unsigned char>(c)];
}

// The offset just past the bare token (a number or a literal, unchecked) that starts at pos.
inline std::size_t tokenEnd(std::string_view text, std::size_t pos) noexcept {
    while (pos < text.size() && !endsToken(text[pos])) ++pos;
    return pos;
}

// The member `"key":value` that starts at pos in the compact shape writers use: the key's bytes as
// given (key holds no quote, backslash or control byte), no white space, and a value that is a
// string without escapes (checked, then plainString) or a bare token (its extent found as by
// `readMember`, not checked). The value's text, with pos moved just past it; nothing when the
// member has any other shape or reaches limit, for `readMember` to judge. Inline: it runs once a
// field of every record.
inline std::optional<std::string_view> compactMember(std::string_view text, std::size_t& pos, std::size_t limit,
                                                     std::string_view key, bool& plainString) noexcept {
    const std::size_t value = pos + key.size() + 3;
    if (value >= limit || text[pos] != '"' || !sameBytes(text.data() + pos + 1, key.data(), key.size()) ||
        text[value - 2] != '"' || text[value - 1] != ':')
        return std::nullopt;
    const char first = text[value];
    std::size_t end = 0;
    if (first == '"') {
        end = stringStop(text, value + 1, limit);
        if (end >= limit || text[end] != '"') return std::nullopt;
        ++end;
        plainString = true;
    } else {
        if (first == '{' || first == '[' || endsToken(first)) return std::nullopt;
        end = tokenEnd(text, value);
        if (end >= limit) return std::nullopt;
        plainString = false;
    }
    pos = end;
    return text.substr(value, end - value);
}

// A quoted string (both quotes included, nothing around them): only the escapes \" \\ \/ \b \f
// \n \r \t and \uXXXX, surrogate escapes only as high-low pairs, no raw byte below 0x20. When out
// is given, the unescaped content replaces its content (also when false is returned).
bool readString(std::string_view quoted, std::string* out);

// A number token (JSON grammar, nothing around it) whose value is finite as a double; a value too
// small for a double reads as 0.
std::optional<double> numberValue(std::string_view token) noexcept;

// A number token without ".", "e" or "E" whose value fits T.
template <JsonInteger T>
std::optional<T> integerValue(std::string_view token) noexcept;

// The whole text is one strict JSON value (white space around it refused) that sits at level
// depth: a container there may hold containers down to kMaxJsonDepth; no object repeats a key.
bool isValidValue(std::string_view value, std::size_t depth);

// Whether two of the n keys keyAt(0) ... keyAt(n - 1) are equal.
template <class KeyAt>
bool repeatsKey(std::size_t n, KeyAt keyAt) {
    constexpr std::size_t kFewKeys = 16; // a record's fields: checked in place, nothing allocated
    if (n <= kFewKeys) {
        // A print of each key (length, first, middle and last byte) hashed to one of 256 bits: only a
        // key whose bit is taken already is compared (with 64 bits, most records of 16 keys had a
        // collision), and only with keys of the same print. Only prints already set are read.
        std::array<std::uint64_t, kFewKeys> prints;
        std::array<std::uint64_t, 4> taken{};
        for (std::size_t i = 0; i < n; ++i) {
            const std::string_view key = keyAt(i);
            std::uint64_t print = key.size();
            if (!key.empty())
                print |= std::uint64_t{static_cast<unsigned char>(key.front())} << 32 |
                         std::uint64_t{static_cast<unsigned char>(key[key.size() / 2])} << 40 |
                         std::uint64_t{static_cast<unsigned char>(key.back())} << 48;
            const std::uint64_t slot = (print * 0x9E3779B97F4A7C15ull) >> 56;
            const std::uint64_t bit = std::uint64_t{1} << (slot & 63);
            std::uint64_t& word = taken[slot >> 6];
            if (word & bit)
                for (std::size_t j = 0; j < i; ++j)
                    if (prints[j] == print && keyAt(j) == key) return true;
            word |= bit;
            prints[i] = print;
        }
        return false;
    }
    std::vector<std::string_view> keys;
    keys.reserve(n);
    for (std::size_t i = 0; i < n; ++i) keys.push_back(keyAt(i));
    std::sort(keys.begin(), keys.end());
    return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
}

// A number token of the JSON grammar, and whether it has a fraction or an exponent.
bool isNumberToken(std::string_view token, bool& integral) noexcept;

template <JsonInteger T>
std::optional<T> integerValue(std::string_view token) noexcept {
    bool integral = false;
    if (!isNumberToken(token, integral) || !integral) return std::nullopt;
    const char* first = token.data();
    const char* last = first + token.size();
    if (token.front() == '-') {
        std::int64_t v = 0;
        if (std::from_chars(first, last, v).ec != std::errc()) return std::nullopt;
        if (std::in_range<T>(v)) return static_cast<T>(v);
    } else {
        std::uint64_t v = 0;
        if (std::from_chars(first, last, v).ec != std::errc()) return std::nullopt;
        if (std::in_range<T>(v)) return static_cast<T>(v);
    }
    return std::nullopt;
}

} // namespace kirvo::overlay::jsonscan
