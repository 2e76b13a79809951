/*
 * Turns a JSON text into a tree of JsonValue nodes by recursive descent, or into nothing when any
 * grammar rule fails. StrictJsonReader::parse drives it: value() looks at one character and hands
 * over to the routine for that kind, and array() and object() call value() again for their
 * elements. These routines share one cursor that only moves forward, so a false return ends the
 * whole parse and leaves the partly filled tree to be dropped. The tree copies its strings, so it
 * doesn't depend on the input text once parsing is done.
 */
#pragma once

// A small strict JSON reader for tests (RFC 8259 grammar, no extensions, no trailing text), so
// the tests do not trust the writer's own idea of what valid JSON is.

#include <charconv>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kirvo::test {

struct JsonValue {
    enum class Kind { null, boolean, number, string, array, object };
    Kind kind = Kind::null;
    bool boolean = false;
    double number = 0.0;
    std::string text;  // string value, or the raw number text
    // Shared by arrays and objects. For an object, items[i] is the value of keys[i], so both must
    // grow together; for an array, keys stays empty.
    std::vector<JsonValue> items;     // array elements, or object member values
    std::vector<std::string> keys;    // object member keys, parallel to items

    // Linear search, so the first of two equal keys wins, though both stay stored. Returns null on
    // anything but an object, since only objects have keys. The pointer refers into items and
    // lasts only while that vector is unchanged.
    const JsonValue* find(std::string_view key) const {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (keys[i] == key) return &items[i];
        }
        return nullptr;
    }
    // An absent key gives a shared null value instead of failing, so lookups can be chained
    // through missing members. An absent member and an explicit null look alike here; find() tells
    // them apart.
    const JsonValue& operator[](std::string_view key) const {
        static const JsonValue missing{};
        const JsonValue* v = find(key);
        return v != nullptr ? *v : missing;
    }
    bool isNull() const { return kind == Kind::null; }
};

class StrictJsonReader {
public:
    // The value of a complete text, or nothing when the text is not exactly one JSON value.
    static std::optional<JsonValue> parse(std::string_view text) {
        StrictJsonReader r(text);
        JsonValue v;
        if (!r.value(v, 0)) return std::nullopt;
        r.skipSpace();
        // Anything but whitespace after the value fails the parse, so "1 2" is refused.
        if (r.pos_ != text.size()) return std::nullopt;
        return v;
    }

private:
    explicit StrictJsonReader(std::string_view t) : t_(t) {}

    void skipSpace() {
        while (pos_ < t_.size() && (t_[pos_] == ' ' || t_[pos_] == '\t' || t_[pos_] == '\n' || t_[pos_] == '\r')) ++pos_;
    }
    bool literal(std::string_view word) {
        if (t_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }
    static bool digit(char c) { return c >= '0' && c <= '9'; }

    bool value(JsonValue& v, int depth) {
        // Bounds the recursion. The outermost value has depth 0, so 65 nested arrays are accepted
        // and a 66th is refused.
        if (depth > 64) return false;
        skipSpace();
        if (pos_ >= t_.size()) return false;
        const char c = t_[pos_];
        if (c == 'n') return (v.kind = JsonValue::Kind::null, literal("null"));
        if (c == 't') return (v.kind = JsonValue::Kind::boolean, v.boolean = true, literal("true"));
        if (c == 'f') return (v.kind = JsonValue::Kind::boolean, v.boolean = false, literal("false"));
        if (c == '"') return (v.kind = JsonValue::Kind::string, string(v.text));
        if (c == '[') return array(v, depth);
        if (c == '{') return object(v, depth);
        // Every other character lands here, and number() refuses it unless it is a minus sign or a
        // digit.
        return number(v);
    }

    bool number(JsonValue& v) {
        const std::size_t start = pos_;
        if (pos_ < t_.size() && t_[pos_] == '-') ++pos_;
        if (pos_ >= t_.size() || !digit(t_[pos_])) return false;
        // A leading zero ends the integer part. For "01" the number stops after "0", and the
        // caller then fails on the leftover "1".
        if (t_[pos_] == '0') {
            ++pos_;
        } else {
            while (pos_ < t_.size() && digit(t_[pos_])) ++pos_;
        }
        if (pos_ < t_.size() && t_[pos_] == '.') {
            ++pos_;
            if (pos_ >= t_.size() || !digit(t_[pos_])) return false;
            while (pos_ < t_.size() && digit(t_[pos_])) ++pos_;
        }
        if (pos_ < t_.size() && (t_[pos_] == 'e' || t_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < t_.size() && (t_[pos_] == '+' || t_[pos_] == '-')) ++pos_;
            if (pos_ >= t_.size() || !digit(t_[pos_])) return false;
            while (pos_ < t_.size() && digit(t_[pos_])) ++pos_;
        }
        v.kind = JsonValue::Kind::number;
        v.text = std::string(t_.substr(start, pos_ - start));
        const auto r = std::from_chars(t_.data() + start, t_.data() + pos_, v.number);
        // A number too large or too small for a double is still valid JSON: number keeps its 0.0
        // and text holds the digits.
        return r.ec == std::errc{} || r.ec == std::errc::result_out_of_range;
    }

    bool string(std::string& out) {
        ++pos_;  // opening quote
        while (pos_ < t_.size()) {
            const unsigned char c = static_cast<unsigned char>(t_[pos_++]);
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c != '\\') {
                out.push_back(static_cast<char>(c));
                continue;
            }
            if (pos_ >= t_.size()) return false;
            const char e = t_[pos_++];
            switch (e) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case '/': out.push_back('/'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': {
                    if (pos_ + 4 > t_.size()) return false;
                    unsigned code = 0;
                    const auto r = std::from_chars(t_.data() + pos_, t_.data() + pos_ + 4, code, 16);
                    // All four characters must be hex digits. from_chars stops early at the first
                    // other one, so "00g1" leaves ptr two characters in.
                    if (r.ptr != t_.data() + pos_ + 4) return false;
                    pos_ += 4;
                    appendUtf8(out, code);
                    break;
                }
                default: return false;
            }
        }
        return false;
    }

    // Four hex digits reach at most 0xFFFF, so three bytes are enough. 0xE9 takes the two-byte
    // branch and becomes C3 A9.
    static void appendUtf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }

    bool array(JsonValue& v, int depth) {
        v.kind = JsonValue::Kind::array;
        ++pos_;
        skipSpace();
        if (pos_ < t_.size() && t_[pos_] == ']') return (++pos_, true);
        for (;;) {
            JsonValue item;
            // After a comma a value is required: in "[1,]" the bracket reaches number(), which
            // refuses it.
            if (!value(item, depth + 1)) return false;
            v.items.push_back(std::move(item));
            skipSpace();
            if (pos_ >= t_.size()) return false;
            if (t_[pos_] == ']') return (++pos_, true);
            if (t_[pos_++] != ',') return false;
        }
    }

    bool object(JsonValue& v, int depth) {
        v.kind = JsonValue::Kind::object;
        ++pos_;
        skipSpace();
        if (pos_ < t_.size() && t_[pos_] == '}') return (++pos_, true);
        for (;;) {
            skipSpace();
            // Also refuses a trailing comma, since a closing brace is only accepted right after
            // the opening one or after a member.
            if (pos_ >= t_.size() || t_[pos_] != '"') return false;
            std::string key;
            if (!string(key)) return false;
            skipSpace();
            if (pos_ >= t_.size() || t_[pos_++] != ':') return false;
            JsonValue member;
            if (!value(member, depth + 1)) return false;
            v.keys.push_back(std::move(key));
            v.items.push_back(std::move(member));
            skipSpace();
            if (pos_ >= t_.size()) return false;
            if (t_[pos_] == '}') return (++pos_, true);
            if (t_[pos_++] != ',') return false;
        }
    }

    std::string_view t_;
    // Index of the next unread character, never beyond t_.size().
    std::size_t pos_ = 0;
};

}  // namespace kirvo::test
