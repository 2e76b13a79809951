#pragma once

// The strict JSON reading every overlay document shares, over simdjson's DOM.
//
// This is the reference reading of the overlay model: the rules below are defined here, and every
// document kind but the archive reads through it (single lines, and backfills of up to 6 MiB). A
// second engine, `ScannedJson.h` over `JsonScan.h`, applies the same rules straight from the text
// for the texts too large for a parse tree (the archive's 32 MiB would need 15 to 17 times that)
// and for the assembler's check of every completed text. Both stay: this one rests on simdjson's
// validating parser, an implementation independent of the hand-written scanner, and the tests hold
// the scanner to it on every rule, at every block offset and for every one-byte change of a text
// (OverlayScannedJsonTest); the scanner keeps the archive within its memory bound.
//
// A text is accepted only when all of these hold:
// - it starts with "{" and ends with "}": one object, no byte-order mark, no white space around it;
// - it is well-formed JSON in UTF-8 (no invalid sequence, no lone surrogate escape);
// - no object, at any depth, names the same key twice (keys compared after unescaping);
// - containers nest at most `kMaxJsonDepth` deep (the top-level object counts as 1);
// - every number lies within double range (1e400 refuses; 1e-400 reads as 0).
// An integer token of any length is read; one beyond 64 bits reads as a double, so it can fill a
// real field but never an integer field.
//
// Values are views into the thread's parser: a `JsonValue`, `JsonObject`, `JsonArray` or string
// view stays valid only while the `ParsedJson` it came from lives. A `ParsedJson` may be opened
// while another one lives on the same thread (a document that carries JSON as text); the inner one
// then uses a parser of its own.

#include <simdjson.h>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

namespace kirvo::overlay {

inline constexpr std::size_t kMaxJsonDepth = 32;

class JsonObject;
class JsonArray;

// An integer type a field can be read into (bool is not one).
template <class T>
concept JsonInteger = std::integral<T> && !std::same_as<T, bool>;

// One value of a parsed document.
class JsonValue {
public:
    explicit JsonValue(simdjson::dom::element element) noexcept : element_(element) {}

    bool isNull() const noexcept { return element_.is_null(); }

    // A number token without ".", "e" or "E" whose value fits T; nothing otherwise.
    template <JsonInteger T>
    std::optional<T> integer() const noexcept;

    // Any number token, as a double; nothing for another type.
    std::optional<double> number() const noexcept;
    std::optional<bool> boolean() const noexcept;
    // The unescaped UTF-8 content of a string.
    std::optional<std::string_view> string() const noexcept;
    // The same into out (content replaced, untouched when false is returned).
    bool string(std::string& out) const;
    std::optional<JsonObject> object() const noexcept;
    std::optional<JsonArray> array() const noexcept;

private:
    simdjson::dom::element element_;
};

class JsonObject {
public:
    explicit JsonObject(simdjson::dom::object object) noexcept : object_(object) {}

    // The value of key (matched exactly, case included), or nothing when the key is absent.
    std::optional<JsonValue> find(std::string_view key) const noexcept;
    // Nothing is left to check: parsing judged every value.
    bool validateUnread() const noexcept { return true; }

private:
    simdjson::dom::object object_;
};

class JsonArray {
public:
    class Iterator {
    public:
        explicit Iterator(simdjson::dom::array::iterator it) noexcept : it_(it) {}
        JsonValue operator*() const noexcept { return JsonValue(*it_); }
        Iterator& operator++() noexcept {
            ++it_;
            return *this;
        }
        bool operator!=(const Iterator& other) const noexcept { return it_ != other.it_; }

    private:
        simdjson::dom::array::iterator it_;
    };

    // The entries in order, as `ScannedArray::Cursor` reads them: an entry that is not an object
    // stops `nextObject`, and `ok` then says so.
    class Cursor {
    public:
        explicit Cursor(const JsonArray& array) noexcept : it_(array.array_.begin()), end_(array.array_.end()) {}
        std::optional<JsonValue> next() noexcept {
            if (failed_ || it_ == end_) return std::nullopt;
            const JsonValue value(*it_);
            ++it_;
            return value;
        }
        std::optional<JsonObject> nextObject() noexcept {
            auto value = next();
            if (!value) return std::nullopt;
            auto object = value->object();
            if (!object) failed_ = true;
            return object;
        }
        bool ok() const noexcept { return !failed_ && it_ == end_; }

    private:
        simdjson::dom::array::iterator it_;
        simdjson::dom::array::iterator end_;
        bool failed_ = false;
    };

    explicit JsonArray(simdjson::dom::array array) noexcept : array_(array) {}

    std::size_t size() const noexcept { return array_.size(); }
    Iterator begin() const noexcept { return Iterator(array_.begin()); }
    Iterator end() const noexcept { return Iterator(array_.end()); }
    Cursor cursor() const noexcept { return Cursor(*this); }

private:
    simdjson::dom::array array_;
};

// One parsed document. Not copyable; moving keeps its values valid.
class ParsedJson {
public:
    // The document when text passes every rule above, otherwise nothing. Never throws.
    static std::optional<ParsedJson> parse(std::string_view text);

    ParsedJson(ParsedJson&& other) noexcept;
    ParsedJson& operator=(ParsedJson&&) = delete;
    ParsedJson(const ParsedJson&) = delete;
    ParsedJson& operator=(const ParsedJson&) = delete;
    ~ParsedJson();

    JsonObject root() const noexcept { return root_; }

private:
    struct Lease;
    ParsedJson(std::unique_ptr<Lease> lease, JsonObject root) noexcept;

    std::unique_ptr<Lease> lease_;
    JsonObject root_;
};

template <JsonInteger T>
std::optional<T> JsonValue::integer() const noexcept {
    using simdjson::dom::element_type;
    if (element_.type() == element_type::INT64) {
        const std::int64_t v = element_.get_int64().value_unsafe();
        if (std::in_range<T>(v)) return static_cast<T>(v);
    } else if (element_.type() == element_type::UINT64) {
        const std::uint64_t v = element_.get_uint64().value_unsafe();
        if (std::in_range<T>(v)) return static_cast<T>(v);
    }
    return std::nullopt;
}

} // namespace kirvo::overlay
