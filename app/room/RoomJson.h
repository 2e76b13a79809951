#pragma once
// The typed reads every room and LAN reply decoder shares, over the overlay model's strict JSON
// reader: one object (or, for the loopback rooms' lists, one array), nothing before it, JSON white
// space allowed after it (some room-warden replies end in "}\n"), no repeated key, numbers within
// double range.

#include <cstdint>
#include <optional>
#include <string_view>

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
template <overlay::JsonInteger T>
std::optional<T> integerAt(const JsonObject& object, std::string_view key) {
    const auto value = object.find(key);
    return value ? value->integer<T>() : std::nullopt;
}

/** True when every entry of the list is an object (an empty list passes). */
bool allObjects(const JsonArray& list);

} // namespace kirvo::room
