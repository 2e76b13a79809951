#include "room/RoomJson.h"

#include <string>

namespace kirvo::room {
namespace {

std::string_view withoutTrailingSpace(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

/// The key under which a list is wrapped so that the object reader's rules cover it too.
constexpr std::string_view wrapKey = "list";

} // namespace

std::optional<ParsedJson> parseObject(std::string_view text) {
    return ParsedJson::parse(withoutTrailingSpace(text));
}

std::optional<ParsedList> parseList(std::string_view text) {
    text = withoutTrailingSpace(text);
    if (!text.starts_with('[')) return std::nullopt;
    std::string wrapped = "{\"" + std::string(wrapKey) + "\":";
    wrapped += text;
    wrapped += '}';
    auto document = ParsedJson::parse(wrapped);
    if (!document) return std::nullopt;
    auto list = listAt(document->root(), wrapKey);
    if (!list) return std::nullopt;
    return ParsedList{std::move(*document), *list};
}

std::optional<std::string_view> textAt(const JsonObject& object, std::string_view key) {
    const auto value = object.find(key);
    return value ? value->string() : std::nullopt;
}

std::optional<bool> flagAt(const JsonObject& object, std::string_view key) {
    const auto value = object.find(key);
    return value ? value->boolean() : std::nullopt;
}

std::optional<double> numberAt(const JsonObject& object, std::string_view key) {
    const auto value = object.find(key);
    return value ? value->number() : std::nullopt;
}

std::optional<JsonArray> listAt(const JsonObject& object, std::string_view key) {
    const auto value = object.find(key);
    return value ? value->array() : std::nullopt;
}

std::optional<JsonObject> objectAt(const JsonObject& object, std::string_view key) {
    const auto value = object.find(key);
    return value ? value->object() : std::nullopt;
}

bool allObjects(const JsonArray& list) {
    for (const auto value : list) {
        if (!value.object()) return false;
    }
    return true;
}

} // namespace kirvo::room
