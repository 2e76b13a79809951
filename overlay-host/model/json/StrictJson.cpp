/*
 * Parses a text into a simdjson tree and hands out typed views of it, refusing anything outside
 * the strict rules. `ParsedJson::parse` checks the outer braces, borrows a parser, caps its depth,
 * parses, and then searches the tree for repeated keys. The parser is the thread's shared one
 * unless a living document already holds it. The `Lease` moves into the `ParsedJson` and gives the
 * parser back when that dies. The accessors only look at the finished tree and return nothing when
 * the type does not match.
 */
#include "model/json/StrictJson.h"

#include "model/json/BigIntegerTokens.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

namespace kirvo::overlay {

namespace {

// Room for one line; the parser grows by itself for longer documents and keeps its depth cap.
constexpr std::size_t kInitialCapacity = 8192;

struct ThreadParser {
    simdjson::dom::parser parser;
    bool inUse = false;
};

ThreadParser& threadParser() {
    thread_local ThreadParser slot;
    return slot;
}

// A parser already at the cap returns at once, so the allocation happens on its first use only.
// Taking the larger capacity keeps it from shrinking a buffer that has already grown.
bool capDepth(simdjson::dom::parser& parser) {
    if (parser.max_depth() == kMaxJsonDepth) return true;
    return parser.allocate(std::max(parser.capacity(), kInitialCapacity), kMaxJsonDepth) == simdjson::SUCCESS;
}

// simdjson itself accepts white space around a document, so this check is what refuses it.
bool hasOuterBraces(std::string_view text) {
    return text.size() >= 2 && text.front() == '{' && text.back() == '}';
}

bool hasRepeatedKey(simdjson::dom::element element, std::vector<std::string_view>& keys);

// Sorting brings equal keys together: a, b, a becomes a, a, b, and the neighbours match. `keys` is
// one scratch buffer for the whole walk.
bool objectRepeatsKey(simdjson::dom::object object, std::vector<std::string_view>& keys) {
    const std::size_t start = keys.size();
    for (const auto field : object) keys.push_back(field.key);
    std::sort(keys.begin() + static_cast<std::ptrdiff_t>(start), keys.end());
    const bool repeated =
        std::adjacent_find(keys.begin() + static_cast<std::ptrdiff_t>(start), keys.end()) != keys.end();
    // Dropped before descending, so a nested object is compared only with itself: {"a":{"a":1}}
    // passes.
    keys.resize(start);
    if (repeated) return true;
    for (const auto field : object)
        if (hasRepeatedKey(field.value, keys)) return true;
    return false;
}

// Recursion is bounded by the parser's depth cap.
bool hasRepeatedKey(simdjson::dom::element element, std::vector<std::string_view>& keys) {
    using simdjson::dom::element_type;
    if (element.type() == element_type::OBJECT) return objectRepeatsKey(element.get_object().value_unsafe(), keys);
    if (element.type() == element_type::ARRAY) {
        const simdjson::dom::array array = element.get_array().value_unsafe();
        for (const auto item : array)
            if (hasRepeatedKey(item, keys)) return true;
    }
    return false;
}

} // namespace

struct ParsedJson::Lease {
    ThreadParser* shared = nullptr;             // the thread's parser, marked in use
    std::unique_ptr<simdjson::dom::parser> own; // a nested document's parser
    std::string widened;                        // the text with big integers widened

    simdjson::dom::parser& parser() { return shared ? shared->parser : *own; }
    // Runs on the early returns of `parse` too, so a refused text also frees the thread's parser.
    ~Lease() {
        if (shared) shared->inUse = false;
    }
};

ParsedJson::ParsedJson(std::unique_ptr<Lease> lease, JsonObject root) noexcept
    : lease_(std::move(lease)), root_(root) {}

// Defaulted here because `Lease` is incomplete in the header. The moved-from lease is null, so the
// slot is released only once.
ParsedJson::ParsedJson(ParsedJson&& other) noexcept = default;
ParsedJson::~ParsedJson() = default;

std::optional<ParsedJson> ParsedJson::parse(std::string_view text) {
    if (!hasOuterBraces(text)) return std::nullopt;
    try {
        // Allocated before the slot is marked: if this throws, no flag is left set.
        auto lease = std::make_unique<Lease>();
        ThreadParser& slot = threadParser();
        if (!slot.inUse) {
            slot.inUse = true;
            lease->shared = &slot;
        } else {
            lease->own = std::make_unique<simdjson::dom::parser>();
        }
        simdjson::dom::parser& parser = lease->parser();
        if (!capDepth(parser)) return std::nullopt;

        simdjson::dom::element root;
        // The last argument lets simdjson copy the text into a padded buffer, since a string view
        // promises no readable bytes past its end.
        auto error = parser.parse(text.data(), text.size(), true).get(root);
        if (error == simdjson::NUMBER_ERROR) {
            // An integer token past 64 bits is a valid number; read it as a double instead.
            if (auto widened = widenBigIntegerTokens(text)) {
                lease->widened = std::move(*widened);
                // The whole text is judged again, so any other error still refuses it.
                error = parser.parse(lease->widened.data(), lease->widened.size(), true).get(root);
            }
        }
        if (error != simdjson::SUCCESS) return std::nullopt;
        simdjson::dom::object object;
        if (root.get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
        std::vector<std::string_view> keys;
        if (objectRepeatsKey(object, keys)) return std::nullopt;
        // The parser stays at its address when the lease moves, so `root` remains valid.
        return ParsedJson(std::move(lease), JsonObject(object));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<double> JsonValue::number() const noexcept {
    using simdjson::dom::element_type;
    switch (element_.type()) {
    case element_type::DOUBLE:
        return element_.get_double().value_unsafe();
    case element_type::INT64:
        return static_cast<double>(element_.get_int64().value_unsafe());
    case element_type::UINT64:
        // Rounds to the nearest double above 2^53: 9007199254740993 reads as 9007199254740992.
        return static_cast<double>(element_.get_uint64().value_unsafe());
    default:
        return std::nullopt;
    }
}

std::optional<bool> JsonValue::boolean() const noexcept {
    bool v = false;
    if (element_.get_bool().get(v) != simdjson::SUCCESS) return std::nullopt;
    return v;
}

std::optional<std::string_view> JsonValue::string() const noexcept {
    std::string_view v;
    if (element_.get_string().get(v) != simdjson::SUCCESS) return std::nullopt;
    return v;
}

bool JsonValue::string(std::string& out) const {
    const auto v = string();
    // Copies the bytes, so `out` may outlive the document.
    if (v) out.assign(*v);
    return v.has_value();
}

std::optional<JsonObject> JsonValue::object() const noexcept {
    simdjson::dom::object v;
    if (element_.get_object().get(v) != simdjson::SUCCESS) return std::nullopt;
    return JsonObject(v);
}

std::optional<JsonArray> JsonValue::array() const noexcept {
    simdjson::dom::array v;
    if (element_.get_array().get(v) != simdjson::SUCCESS) return std::nullopt;
    return JsonArray(v);
}

std::optional<JsonValue> JsonObject::find(std::string_view key) const noexcept {
    simdjson::dom::element v;
    // `parse` has refused repeated keys, so the first match is the only one.
    if (object_.at_key(key).get(v) != simdjson::SUCCESS) return std::nullopt;
    return JsonValue(v);
}

} // namespace kirvo::overlay
