/*
 * Offers two views of one JSON text. parseObject and parseList trim trailing white space and run
 * the strict parser, after which the typed reads take members from the result. rawMember,
 * memberCount and rawElements scan the text itself, for callers that need a value's exact spelling
 * or the number of keys. The scans rely on the parser for full syntax checking, so callers parse
 * the same text first.
 */
#include "room/RoomJson.h"

#include <cmath>
#include <forward_list>
#include <string>

#include "model/json/JsonScan.h"

namespace kirvo::room {
namespace {

// Drops just the four JSON white space characters, so any other trailing byte still reaches the
// parser.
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
    // Leading white space is refused here, since only the end of the text has been trimmed.
    if (!text.starts_with('[')) return std::nullopt;
    // "[1,2]" is parsed as {"list":[1,2]}; the wrapper adds one level of nesting to the caller's
    // text.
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
    return member(object, key, [](const JsonValue& v) { return v.string(); });
}

std::optional<bool> flagAt(const JsonObject& object, std::string_view key) {
    return member(object, key, [](const JsonValue& v) { return v.boolean(); });
}

std::optional<double> numberAt(const JsonObject& object, std::string_view key) {
    return member(object, key, [](const JsonValue& v) { return v.number(); });
}

std::optional<JsonArray> listAt(const JsonObject& object, std::string_view key) {
    return member(object, key, [](const JsonValue& v) { return v.array(); });
}

std::optional<JsonObject> objectAt(const JsonObject& object, std::string_view key) {
    return member(object, key, [](const JsonValue& v) { return v.object(); });
}

namespace {

/// Calls visit(key, value) for each top-level member until it returns true; false when the text
/// is not one object.
template <class Visit>
bool visitMembers(std::string_view text, Visit visit) {
    namespace scan = overlay::jsonscan;
    text = withoutTrailingSpace(text);
    // The size test must come first, because front() and back() are undefined on an empty text.
    if (text.size() < 2 || text.front() != '{' || text.back() != '}') return false;
    const std::size_t close = text.size() - 1;
    std::forward_list<std::string> keys;
    std::size_t pos = scan::skipSpace(text, 1);
    while (pos < close) {
        scan::Member member;
        const auto end = scan::readMember(text, pos, close, overlay::kMaxJsonDepth, member, keys);
        if (!end) return false;
        // A stop asked for by the visitor counts as success, and the rest of the text is then not
        // looked at.
        if (visit(std::string_view(member.key), std::string_view(member.value))) return true;
        pos = scan::skipSpace(text, *end);
        // A comma is skipped but not demanded; the parser has already judged the separators.
        if (pos < close && text[pos] == ',') pos = scan::skipSpace(text, pos + 1);
    }
    return true;
}

} // namespace

// The scan's own result is dropped, so a text that is not an object gives nothing, just like an
// absent key.
std::optional<std::string_view> rawMember(std::string_view text, std::string_view key) {
    std::optional<std::string_view> found;
    visitMembers(text, [&](std::string_view name, std::string_view value) {
        if (name == key) found = value;
        return found.has_value();
    });
    return found;
}

std::optional<std::size_t> memberCount(std::string_view text) {
    std::size_t count = 0;
    // The comma expression counts the member and then yields false, so the scan runs to the end;
    // "{}" gives 0.
    if (!visitMembers(text, [&](std::string_view, std::string_view) { return ++count, false; })) return std::nullopt;
    return count;
}

// Unlike the object scans, this trims nothing, so the closing bracket must be the last byte. "[1,
// 2]" gives the slices "1" and "2", which point into the caller's text and must not outlive it.
std::optional<std::vector<std::string_view>> rawElements(std::string_view text) {
    namespace scan = overlay::jsonscan;
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
    const std::size_t close = text.size() - 1;
    std::vector<std::string_view> elements;
    std::size_t pos = scan::skipSpace(text, 1);
    while (pos < close) {
        const auto end = scan::valueEnd(text, pos, overlay::kMaxJsonDepth);
        if (!end || *end > close) return std::nullopt;
        elements.push_back(text.substr(pos, *end - pos));
        pos = scan::skipSpace(text, *end);
        if (pos < close && text[pos] == ',') pos = scan::skipSpace(text, pos + 1);
    }
    return elements;
}

std::optional<std::optional<double>> readingAt(const JsonObject& object, std::string_view key) {
    const auto value = object.find(key);
    if (!value) return std::nullopt;
    // The explicit inner optional matters: returning std::nullopt would set the outer one to
    // nothing and turn a valid null reading into a failed decode.
    if (value->isNull()) return std::optional<double>();
    const auto number = value->number();
    if (!number) return std::nullopt;
    if (!std::isfinite(*number)) return std::nullopt;
    return std::optional<double>(*number);
}

bool allObjects(const JsonArray& list) {
    for (const auto value : list) {
        if (!value.object()) return false;
    }
    return true;
}

} // namespace kirvo::room
