#pragma once

// Reads the fields of one object into a record, one call per field, in the shape that
// `JsonFieldWriter` writes them back: a record lists its fields once, as a template over the
// direction (`template <class IO, class R> void fields(IO& io, R& r)`), and both sides use it.
//
// Rules: a required key must be present with a value of the listed type (null is a wrong type);
// an optional key may be absent or null, both giving absent. Keys the record does not list are
// ignored. The first failure marks the reader failed; the record's fields are then unspecified
// and the caller throws the record away (check `finish()` once after the list).
//
// Object is the reader's source: `JsonObject` (a parsed tree) or `ScannedObject` (the text itself,
// for documents too large to parse whole); both give the same record for the same text.

#include "model/json/ScannedJson.h"
#include "model/json/StrictJson.h"

#include <simdjson.h>

#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kirvo::overlay {

template <class Object>
class BasicJsonFieldReader {
public:
    using Value = typename decltype(std::declval<Object&>().find(""))::value_type;

    explicit BasicJsonFieldReader(Object object) noexcept : object_(std::move(object)) {}

    bool ok() const noexcept { return ok_; }
    void fail() noexcept { ok_ = false; }
    // After the field list: whether every field was read and the values it left unread are
    // strict JSON too (a parsed tree checked them already).
    bool finish() {
        if (ok_ && !object_.validateUnread()) ok_ = false;
        return ok_;
    }

    template <JsonInteger T>
    void integer(std::string_view key, T& out) {
        if (auto v = required(key)) take(v->template integer<T>(), out);
    }
    void number(std::string_view key, double& out);
    void boolean(std::string_view key, bool& out);
    void text(std::string_view key, std::string& out);

    template <JsonInteger T>
    void optionalInteger(std::string_view key, std::optional<T>& out) {
        out.reset();
        if (auto v = optional(key)) takeOptional(v->template integer<T>(), out);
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
    // Entries reserved ahead at most: an array of tiny entries must not reserve room for as many
    // records (every document's own limits lie below this).
    static constexpr std::size_t kMaximumReserve = 65536;

    template <class R, class Fields>
    void readObject(const Value& value, R& out, Fields fields) {
        auto object = value.object();
        if (!object) return fail();
        readFields(std::move(*object), out, fields);
    }

    template <class O, class R, class Fields>
    void readFields(O object, R& out, Fields fields) {
        BasicJsonFieldReader<O> inner(std::move(object));
        fields(inner, out);
        if (!inner.finish()) fail();
    }

    // The value of a required key; nothing (and failed) when absent or null.
    std::optional<Value> required(std::string_view key);
    // The value of an optional key; nothing when absent or null.
    std::optional<Value> optional(std::string_view key);

    template <class R, class Fields>
    void readObjects(const Value& value, std::vector<R>& out, Fields fields) {
        auto array = value.array();
        if (!array) return fail();
        out.reserve(std::min(array->size(), kMaximumReserve));
        auto entries = array->cursor();
        if constexpr (std::same_as<Object, ScannedObject>) {
            while (entries.more()) {
                R& record = out.emplace_back();
                // Records in their writer's compact shape are read in one pass; any other shape, or a
                // value the pass refuses, is read again from the start by the full scan, which judges it.
                BasicJsonFieldReader<CompactObject> compact(entries.compactObject());
                fields(compact, record);
                if (compact.finish()) {
                    entries.skip(compact.object_);
                    continue;
                }
                record = R{}; // nothing the pass wrote stays
                auto object = entries.nextObject();
                if (!object) return fail();
                readFields(std::move(*object), record, fields);
                if (!ok_) return;
            }
        } else {
            while (auto object = entries.nextObject()) {
                readFields(std::move(*object), out.emplace_back(), fields);
                if (!ok_) return;
            }
        }
        if (!entries.ok()) fail();
    }

    template <class T>
    void readItems(const Value& value, std::vector<T>& out) {
        auto array = value.array();
        if (!array) return fail();
        out.reserve(std::min(array->size(), kMaximumReserve));
        auto entries = array->cursor();
        while (const auto item = entries.next()) {
            auto v = readItem<T>(*item);
            if (!v) return fail();
            out.push_back(std::move(*v));
        }
        if (!entries.ok()) fail();
    }

    // One array entry as T, or nothing when it has another type (or does not fit T).
    template <class T>
    static std::optional<T> readItem(const Value& item) {
        if constexpr (std::same_as<T, double>)
            return item.number();
        else if constexpr (std::same_as<T, bool>)
            return item.boolean();
        else if constexpr (std::same_as<T, std::string>) {
            if (auto s = item.string()) return std::string(std::move(*s));
            return std::nullopt;
        } else if constexpr (std::same_as<T, std::optional<double>>) {
            if (item.isNull()) return T{};
            if (auto n = item.number()) return T{*n};
            return std::nullopt;
        } else
            return item.template integer<T>();
    }

    // Texts are moved in, never copied twice.
    template <class T, class V>
    void take(std::optional<V> v, T& out) {
        if (v)
            out = T(std::move(*v));
        else
            fail();
    }
    template <class T, class V>
    void takeOptional(std::optional<V> v, std::optional<T>& out) {
        if (v)
            out = T(std::move(*v));
        else
            fail();
    }

    template <class>
    friend class BasicJsonFieldReader;

    Object object_;
    bool ok_ = true;
};

// One return of one variable: the value is built where the caller takes it, never copied (a copy
// through memory stalled on every field).
template <class Object>
inline auto BasicJsonFieldReader<Object>::required(std::string_view key) -> std::optional<Value> {
    auto v = object_.find(key);
    if (!v || v->isNull()) {
        fail();
        v.reset();
    }
    return v;
}

template <class Object>
inline auto BasicJsonFieldReader<Object>::optional(std::string_view key) -> std::optional<Value> {
    auto v = object_.find(key);
    if (v && v->isNull()) v.reset();
    return v;
}

template <class Object>
void BasicJsonFieldReader<Object>::number(std::string_view key, double& out) {
    if (auto v = required(key)) take(v->number(), out);
}

template <class Object>
void BasicJsonFieldReader<Object>::boolean(std::string_view key, bool& out) {
    if (auto v = required(key)) take(v->boolean(), out);
}

template <class Object>
void BasicJsonFieldReader<Object>::text(std::string_view key, std::string& out) {
    // Straight into the record's own string: one copy of the text.
    if (auto v = required(key); v && !v->string(out)) fail();
}

template <class Object>
void BasicJsonFieldReader<Object>::optionalNumber(std::string_view key, std::optional<double>& out) {
    out.reset();
    if (auto v = optional(key)) takeOptional(v->number(), out);
}

template <class Object>
void BasicJsonFieldReader<Object>::optionalText(std::string_view key, std::optional<std::string>& out) {
    out.reset();
    if (auto v = optional(key)) takeOptional(v->string(), out);
}

using JsonFieldReader = BasicJsonFieldReader<JsonObject>;
using ScannedFieldReader = BasicJsonFieldReader<ScannedObject>;
extern template class BasicJsonFieldReader<JsonObject>;
extern template class BasicJsonFieldReader<ScannedObject>;

// The record read from one JSON text by its field list, or nothing when the text is not strict
// JSON or a field fails. The record's own value rules are the caller's.
template <class R, class Fields>
std::optional<R> readRecord(std::string_view json, Fields fields) {
    const auto parsed = ParsedJson::parse(json);
    if (!parsed) return std::nullopt;
    R record{};
    JsonFieldReader reader(parsed->root());
    fields(reader, record);
    if (!reader.finish()) return std::nullopt;
    return record;
}

// The record read straight from the text (`ScannedJson.h`), holding no parse tree. Never throws.
template <class R, class Fields>
std::optional<R> scanRecord(std::string_view json, Fields fields) {
    if (!simdjson::validate_utf8(json.data(), json.size())) return std::nullopt;
    try {
        auto root = ScannedObject::scan(json, 1);
        if (!root) return std::nullopt;
        std::optional<R> record(std::in_place);
        ScannedFieldReader reader(std::move(*root));
        fields(reader, *record);
        if (!reader.finish()) return std::nullopt;
        return record;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

} // namespace kirvo::overlay
