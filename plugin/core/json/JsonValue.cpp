/*
 * Converts between JSON text and an owned tree of values. Parsing runs simdjson on a padded copy
 * of the text, then a recursive walk copies each element into a JsonValue, so the result no longer
 * depends on the parser's buffers, which the next parse on the same thread overwrites. Writing is
 * the reverse walk: it visits the stored alternative and hands scalars to JsonWriter, adding
 * brackets and commas itself. Lookups, the non-finite check and the cleaned copy work on the same
 * tree, with objects held as ordered vectors rather than maps.
 */
#include "json/JsonValue.h"

#include "json/JsonWriter.h"

#include <simdjson.h>

#include <algorithm>

namespace kirvo {

namespace {

std::optional<JsonValue> fromElement(simdjson::dom::element element) {
    using simdjson::dom::element_type;
    // The reported type picks the getter, so value_unsafe() below cannot meet a type mismatch.
    switch (element.type()) {
    case element_type::NULL_VALUE:
        return JsonValue();
    case element_type::BOOL:
        return JsonValue(element.get_bool().value_unsafe());
    case element_type::INT64:
        return JsonValue(element.get_int64().value_unsafe());
    // simdjson reports this type only above the signed range: 9223372036854775807 arrives as
    // INT64, 9223372036854775808 as UINT64.
    case element_type::UINT64:
        return JsonValue(element.get_uint64().value_unsafe());
    case element_type::DOUBLE:
        return JsonValue(element.get_double().value_unsafe());
    case element_type::STRING: {
        std::string_view text;
        // get() returns an error code, and non-zero means failure.
        if (element.get(text)) return std::nullopt;
        return JsonValue(std::string(text));
    }
    case element_type::ARRAY: {
        simdjson::dom::array array;
        if (element.get(array)) return std::nullopt;
        JsonValue::Array items;
        for (const auto item : array) {
            auto value = fromElement(item);
            // One failed descendant discards the whole tree; a partial array is not returned.
            if (!value) return std::nullopt;
            items.push_back(std::move(*value));
        }
        return JsonValue(std::move(items));
    }
    case element_type::OBJECT: {
        simdjson::dom::object object;
        if (element.get(object)) return std::nullopt;
        JsonValue::Object members;
        for (const auto field : object) {
            auto value = fromElement(field.value);
            if (!value) return std::nullopt;
            // Repeated keys are all kept: {"a":1,"a":2} gives two members, of which find() returns
            // the first and write() prints both.
            members.push_back({std::string(field.key), std::move(*value)});
        }
        return JsonValue(std::move(members));
    }
    }
    return std::nullopt;
}

} // namespace

std::optional<JsonValue> JsonValue::parse(std::string_view text) {
    // One parser per thread needs no lock and reuses its buffers between calls.
    thread_local simdjson::dom::parser parser(simdjson::SIMDJSON_MAXSIZE_BYTES);
    // A new parser reports simdjson's default depth of 1024, which differs from kMaxDepth, so the
    // first call on a thread allocates with the lower limit and later calls skip this. That limit
    // also bounds the recursion in fromElement. The first allocation covers at least 4096 bytes,
    // even for a ten-byte text.
    if (parser.max_depth() != kMaxDepth && parser.allocate(std::max<std::size_t>(text.size(), 4096), kMaxDepth))
        return std::nullopt;
    // simdjson may read past the end of its input, and a string_view promises no readable bytes
    // there, so the text is copied with padding.
    simdjson::padded_string padded(text);
    simdjson::dom::element root;
    if (parser.parse(padded).get(root)) return std::nullopt;
    return fromElement(root);
}

bool JsonValue::isNumber() const noexcept {
    return std::holds_alternative<std::int64_t>(value_) || std::holds_alternative<std::uint64_t>(value_) ||
           std::holds_alternative<double>(value_);
}

// Integers beyond 2^53 may be rounded: 9007199254740993 comes back as 9007199254740992. Use
// int64() or uint64() where the exact value matters.
std::optional<double> JsonValue::number() const noexcept {
    if (const auto* v = std::get_if<std::int64_t>(&value_)) return static_cast<double>(*v);
    if (const auto* v = std::get_if<std::uint64_t>(&value_)) return static_cast<double>(*v);
    if (const auto* v = std::get_if<double>(&value_)) return *v;
    return std::nullopt;
}

// Linear scan in member order. The pointer refers into the object's vector, so adding or removing
// members can invalidate it.
const JsonValue* JsonValue::find(std::string_view key) const noexcept {
    const auto* members = object();
    if (!members) return nullptr;
    for (const auto& member : *members)
        if (member.key == key) return &member.value;
    return nullptr;
}

JsonValue* JsonValue::find(std::string_view key) noexcept {
    // Casting const away is allowed here because this overload is only called on a non-const
    // value.
    return const_cast<JsonValue*>(static_cast<const JsonValue*>(this)->find(key));
}

const std::string* JsonValue::findString(std::string_view key) const noexcept {
    const auto* value = find(key);
    return value ? value->string() : nullptr;
}

// The recursion passes sortKeys down, so nested objects follow the same order rule as the
// outermost one.
void JsonValue::write(JsonWriter& out, bool sortKeys) const {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>)
                out.null();
            else if constexpr (std::is_same_v<T, bool>)
                out.boolean(v);
            else if constexpr (std::is_same_v<T, std::int64_t>)
                out.integer(v);
            else if constexpr (std::is_same_v<T, std::uint64_t>)
                out.unsignedInteger(v);
            else if constexpr (std::is_same_v<T, double>)
                out.number(v);
            else if constexpr (std::is_same_v<T, std::string>)
                out.string(v);
            else if constexpr (std::is_same_v<T, Array>) {
                out.raw("[");
                for (std::size_t i = 0; i < v.size(); ++i) {
                    if (i) out.raw(",");
                    v[i].write(out, sortKeys);
                }
                out.raw("]");
            } else if (!sortKeys) {
                out.raw("{");
                for (std::size_t i = 0; i < v.size(); ++i) {
                    if (i) out.raw(",");
                    out.key(v[i].key);
                    v[i].value.write(out, sortKeys);
                }
                out.raw("}");
            } else {
                // Sorting pointers leaves the const members in place and copies no keys or values.
                std::vector<const JsonMember*> order;
                order.reserve(v.size());
                for (const auto& member : v) order.push_back(&member);
                // Stable, so members with equal keys keep their stored order and the output is
                // repeatable. Keys compare by byte, which puts "Z" before "a".
                std::stable_sort(order.begin(), order.end(),
                                 [](const JsonMember* a, const JsonMember* b) { return a->key < b->key; });
                out.raw("{");
                for (std::size_t i = 0; i < order.size(); ++i) {
                    if (i) out.raw(",");
                    out.key(order[i]->key);
                    order[i]->value.write(out, sortKeys);
                }
                out.raw("}");
            }
        },
        value_);
}

std::string JsonValue::toJson(bool sortKeys) const {
    std::string text;
    JsonWriter out(text);
    write(out, sortKeys);
    return text;
}

// Stops at the first non-finite double found. Callers can use it to detect numbers that write()
// would turn into null.
bool JsonValue::containsNonFinite() const noexcept {
    if (const auto* v = std::get_if<double>(&value_)) return !JsonWriter::isFinite(*v);
    if (const auto* items = array())
        return std::any_of(items->begin(), items->end(), [](const JsonValue& v) { return v.containsNonFinite(); });
    if (const auto* members = object())
        return std::any_of(members->begin(), members->end(),
                           [](const JsonMember& m) { return m.value.containsNonFinite(); });
    return false;
}

// Both sides must hold the same alternative: an int64 1 differs from a uint64 1 and from a double
// 1.0. Object members must also match in order, and a NaN makes a value unequal even to itself.
bool JsonValue::operator==(const JsonValue& other) const {
    return value_ == other.value_;
}

JsonValue jsonSafe(const JsonValue& value) {
    if (const auto* items = value.array()) {
        JsonValue::Array copy;
        copy.reserve(items->size());
        for (const auto& item : *items) copy.push_back(jsonSafe(item));
        return JsonValue(std::move(copy));
    }
    if (const auto* members = value.object()) {
        JsonValue::Object copy;
        copy.reserve(members->size());
        for (const auto& member : *members) copy.push_back({member.key, jsonSafe(member.value)});
        return JsonValue(std::move(copy));
    }
    // isNumber() must come first, since number() is empty for other types and is dereferenced
    // here. Integers always convert to a finite double, so only doubles can become null.
    if (value.isNumber() && !JsonWriter::isFinite(*value.number())) return JsonValue();
    return value;
}

} // namespace kirvo
