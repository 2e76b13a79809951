#pragma once

// Reads the fields of one object into a record, one call per field, in the shape that
// `JsonFieldWriter` writes them back: a record lists its fields once, as a template over the
// direction (`template <class IO, class R> void fields(IO& io, R& r)`), and both sides use it.
//
// Rules: a required key must be present with a value of the listed type (null is a wrong type);
// an optional key may be absent or null, both giving absent. Keys the record does not list are
// ignored. The first failure marks the reader failed; the record's fields are then unspecified
// and the caller throws the record away (check `ok()` once after the list).

#include "model/json/StrictJson.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kirvo::overlay {

class JsonFieldReader {
public:
    explicit JsonFieldReader(JsonObject object) noexcept : object_(object) {}

    bool ok() const noexcept { return ok_; }
    void fail() noexcept { ok_ = false; }

    template <JsonInteger T>
    void integer(std::string_view key, T& out) {
        if (auto v = required(key)) take(v->integer<T>(), out);
    }
    void number(std::string_view key, double& out);
    void boolean(std::string_view key, bool& out);
    void text(std::string_view key, std::string& out);

    template <JsonInteger T>
    void optionalInteger(std::string_view key, std::optional<T>& out) {
        out.reset();
        if (auto v = optional(key)) takeOptional(v->integer<T>(), out);
    }
    void optionalNumber(std::string_view key, std::optional<double>& out);
    void optionalText(std::string_view key, std::optional<std::string>& out);

    // A required array of plain entries: T is double, bool, std::string, an integer type, or
    // std::optional<double> (an entry that is null or a number). Any other entry fails.
    template <class T>
    void array(std::string_view key, std::vector<T>& out) {
        out.clear();
        if (auto v = required(key)) readItems(*v, out);
    }

    // The same array as an optional key.
    template <class T>
    void optionalArray(std::string_view key, std::optional<std::vector<T>>& out) {
        out.reset();
        if (auto v = optional(key)) readItems(*v, out.emplace());
    }

    // A required object read by fields(JsonFieldReader&, R&).
    template <class R, class Fields>
    void object(std::string_view key, R& out, Fields fields) {
        if (auto v = required(key)) readObject(*v, out, fields);
    }

    // An optional object read by fields(JsonFieldReader&, R&).
    template <class R, class Fields>
    void optionalObject(std::string_view key, std::optional<R>& out, Fields fields) {
        out.reset();
        auto v = optional(key);
        if (!v) return;
        out = R{};
        readObject(*v, *out, fields);
    }

    // A required array whose every entry is an object read by fields(JsonFieldReader&, R&).
    template <class R, class Fields>
    void objectArray(std::string_view key, std::vector<R>& out, Fields fields) {
        out.clear();
        if (auto v = required(key)) readObjects(*v, out, fields);
    }

    // The same array as an optional key.
    template <class R, class Fields>
    void optionalObjectArray(std::string_view key, std::optional<std::vector<R>>& out, Fields fields) {
        out.reset();
        if (auto v = optional(key)) readObjects(*v, out.emplace(), fields);
    }

private:
    template <class R, class Fields>
    void readObject(JsonValue value, R& out, Fields fields) {
        auto object = value.object();
        if (!object) return fail();
        JsonFieldReader inner(*object);
        fields(inner, out);
        if (!inner.ok()) fail();
    }

    // The value of a required key; nothing (and failed) when absent or null.
    std::optional<JsonValue> required(std::string_view key);
    // The value of an optional key; nothing when absent or null.
    std::optional<JsonValue> optional(std::string_view key);

    template <class R, class Fields>
    void readObjects(JsonValue value, std::vector<R>& out, Fields fields) {
        auto array = value.array();
        if (!array) return fail();
        out.reserve(array->size());
        for (const JsonValue item : *array) {
            readObject(item, out.emplace_back(), fields);
            if (!ok_) return;
        }
    }

    template <class T>
    void readItems(JsonValue value, std::vector<T>& out) {
        auto array = value.array();
        if (!array) return fail();
        out.reserve(array->size());
        for (const JsonValue item : *array) {
            auto v = readItem<T>(item);
            if (!v) return fail();
            out.push_back(std::move(*v));
        }
    }

    // One array entry as T, or nothing when it has another type (or does not fit T).
    template <class T>
    static std::optional<T> readItem(JsonValue item) {
        if constexpr (std::same_as<T, double>)
            return item.number();
        else if constexpr (std::same_as<T, bool>)
            return item.boolean();
        else if constexpr (std::same_as<T, std::string>) {
            if (auto s = item.string()) return std::string(*s);
            return std::nullopt;
        } else if constexpr (std::same_as<T, std::optional<double>>) {
            if (item.isNull()) return T{};
            if (auto n = item.number()) return T{*n};
            return std::nullopt;
        } else
            return item.template integer<T>();
    }

    template <class T, class V>
    void take(const std::optional<V>& v, T& out) {
        if (v)
            out = T(*v);
        else
            fail();
    }
    template <class T, class V>
    void takeOptional(const std::optional<V>& v, std::optional<T>& out) {
        if (v)
            out = T(*v);
        else
            fail();
    }

    JsonObject object_;
    bool ok_ = true;
};

// The record read from one JSON text by its field list, or nothing when the text is not strict
// JSON or a field fails. The record's own value rules are the caller's.
template <class R, class Fields>
std::optional<R> readRecord(std::string_view json, Fields fields) {
    const auto parsed = ParsedJson::parse(json);
    if (!parsed) return std::nullopt;
    R record{};
    JsonFieldReader reader(parsed->root());
    fields(reader, record);
    if (!reader.ok()) return std::nullopt;
    return record;
}

} // namespace kirvo::overlay
