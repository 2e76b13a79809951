#pragma once
// The typed reads every room and LAN reply decoder shares, over the overlay model's strict JSON
// reader: one object (or, for the loopback rooms' lists, one array), nothing before it, JSON white
// space allowed after it (some room-warden replies end in "}\n"), no repeated key, numbers within
// double range.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "model/json/StrictJson.h"

namespace kirvo::room {

using overlay::JsonArray;
using overlay::JsonObject;
using overlay::JsonValue;
using overlay::ParsedJson;

/** The document when `text` is one JSON object followed by nothing but white space. */
std::optional<ParsedJson> parseObject(std::string_view text);

/** A parsed JSON array, followed by nothing but white space; `list` stays valid while `document`
    lives. */
struct ParsedList {
    ParsedJson document;
    JsonArray list;
};
std::optional<ParsedList> parseList(std::string_view text);

/** Typed members of an object: nothing when the key is absent or holds another type. */
std::optional<std::string_view> textAt(const JsonObject& object, std::string_view key);
std::optional<bool> flagAt(const JsonObject& object, std::string_view key);
std::optional<double> numberAt(const JsonObject& object, std::string_view key);
std::optional<JsonArray> listAt(const JsonObject& object, std::string_view key);
std::optional<JsonObject> objectAt(const JsonObject& object, std::string_view key);
/** read(value) of the member, or nothing when the key is absent. */
template <class Read>
auto member(const JsonObject& object, std::string_view key, Read read) -> decltype(read(*object.find(key))) {
    const auto value = object.find(key);
    if (!value) return std::nullopt;
    return read(*value);
}
template <overlay::JsonInteger T>
std::optional<T> integerAt(const JsonObject& object, std::string_view key) {
    return member(object, key, [](const JsonValue& v) { return v.integer<T>(); });
}

/** Reads one typed member into `out`; false when it is missing or of another type. */
template <class T, class Read>
bool readInto(const JsonObject& object, std::string_view key, T& out, Read read) {
    const auto value = read(object, key);
    if (!value) return false;
    out = *value;
    return true;
}

/** The text of a top-level member's value exactly as it stands in `text` (one object that
    parseObject accepted); nothing when the key is absent. */
std::optional<std::string_view> rawMember(std::string_view text, std::string_view key);

/** The number of top-level members of one object text; nothing when it is not one. */
std::optional<std::size_t> memberCount(std::string_view text);

/** The texts of the elements of a JSON array text, in order; nothing when it is not one. */
std::optional<std::vector<std::string_view>> rawElements(std::string_view arrayText);

/** A reading: the key present, null for no value, else a finite number. The outer nothing means
    the decode fails. */
std::optional<std::optional<double>> readingAt(const JsonObject& object, std::string_view key);

/** True when every entry of the list is an object (an empty list passes). */
bool allObjects(const JsonArray& list);

} // namespace kirvo::room
