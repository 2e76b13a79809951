#pragma once

// An owned JSON value for the page bridge: parsed from the page's message bodies and the
// command line, built by the shell, and written back in the received key order or with sorted
// keys. Integers stay integers (signed or unsigned 64-bit) and other numbers are doubles written
// in their shortest round-trip form, so a body printed again reads exactly as it came.

#include "json/JsonWriter.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kirvo {

struct JsonMember;

class JsonValue {
public:
    using Array = std::vector<JsonValue>;
    /// Members in the order they were parsed or added.
    using Object = std::vector<JsonMember>;

    /// Containers nested deeper than this refuse the text.
    static constexpr std::size_t kMaxDepth = 256;

    // Defined below JsonMember: clang with libstdc++ needs the member type complete before the
    // variant is built.
    JsonValue() noexcept; ///< null
    JsonValue(std::nullptr_t) noexcept;
    JsonValue(bool v);
    JsonValue(std::int64_t v);
    JsonValue(int v);
    JsonValue(std::uint64_t v);
    JsonValue(double v);
    JsonValue(std::string v);
    JsonValue(std::string_view v);
    JsonValue(const char* v);
    JsonValue(Array v);
    JsonValue(Object v);

    /// The value of a UTF-8 JSON text, or nothing when it is not valid JSON (bad UTF-8, numbers
    /// beyond double range or integers beyond 64 bits, nesting deeper than kMaxDepth).
    static std::optional<JsonValue> parse(std::string_view text);

    bool isNull() const noexcept { return std::holds_alternative<std::nullptr_t>(value_); }
    bool isNumber() const noexcept;
    const bool* boolean() const noexcept { return std::get_if<bool>(&value_); }
    /// Integers as they were parsed or built: negative ones are int64, the rest above its range uint64.
    const std::int64_t* int64() const noexcept { return std::get_if<std::int64_t>(&value_); }
    const std::uint64_t* uint64() const noexcept { return std::get_if<std::uint64_t>(&value_); }
    const std::string* string() const noexcept { return std::get_if<std::string>(&value_); }
    const Array* array() const noexcept { return std::get_if<Array>(&value_); }
    Array* array() noexcept { return std::get_if<Array>(&value_); }
    const Object* object() const noexcept { return std::get_if<Object>(&value_); }
    Object* object() noexcept { return std::get_if<Object>(&value_); }
    /// Any number as a double.
    std::optional<double> number() const noexcept;

    /// The first member named key of an object; null for a missing key or a non-object.
    const JsonValue* find(std::string_view key) const noexcept;
    JsonValue* find(std::string_view key) noexcept;
    /// The text of member key, or null when it is missing or not a text.
    const std::string* findString(std::string_view key) const noexcept;

    /// Compact JSON (no white space). sortKeys orders every object's members by key bytes.
    /// Non-finite numbers are written as null (see containsNonFinite).
    std::string toJson(bool sortKeys = false) const;
    void write(JsonWriter& out, bool sortKeys = false) const;

    /// Whether a number anywhere in the value is infinite or not a number.
    bool containsNonFinite() const noexcept;

    bool operator==(const JsonValue& other) const;

private:
    std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object> value_;
};

struct JsonMember {
    std::string key;
    JsonValue value;
    bool operator==(const JsonMember&) const = default;
};

inline JsonValue::JsonValue() noexcept = default;
inline JsonValue::JsonValue(std::nullptr_t) noexcept {}
inline JsonValue::JsonValue(bool v) : value_(v) {}
inline JsonValue::JsonValue(std::int64_t v) : value_(v) {}
inline JsonValue::JsonValue(int v) : value_(std::int64_t{v}) {}
inline JsonValue::JsonValue(std::uint64_t v) : value_(v) {}
inline JsonValue::JsonValue(double v) : value_(v) {}
inline JsonValue::JsonValue(std::string v) : value_(std::move(v)) {}
inline JsonValue::JsonValue(std::string_view v) : value_(std::string(v)) {}
inline JsonValue::JsonValue(const char* v) : value_(std::string(v)) {}
inline JsonValue::JsonValue(Array v) : value_(std::move(v)) {}
inline JsonValue::JsonValue(Object v) : value_(std::move(v)) {}

/// A copy of value in which every non-finite number has become null; everything else (texts,
/// booleans, finite numbers, null) is kept as it is, containers member by member.
JsonValue jsonSafe(const JsonValue& value);

} // namespace kirvo
