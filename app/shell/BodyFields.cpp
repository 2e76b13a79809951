/*
 * Reads single members of a JSON body by key and checks the type before handing the value on. The
 * readers keep no state and don't depend on each other.
 */
#include "shell/BodyFields.h"

#include <cmath>

namespace kirvo {

std::optional<std::int64_t> integerMember(const JsonValue& body, std::string_view key) {
    const JsonValue* value = body.find(key);
    if (!value) return std::nullopt;
    const auto number = value->number();
    if (!number || !std::isfinite(*number) || std::trunc(*number) != *number) return std::nullopt;
    // The limit lies just inside the 64-bit range of about 9.22e18, since casting a double outside
    // that range is undefined.
    if (*number < -9.2e18 || *number > 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(*number);
}

std::optional<std::vector<std::string>> textsMember(const JsonValue& body, std::string_view key) {
    const JsonValue* value = body.find(key);
    if (!value || !value->array()) return std::nullopt;
    std::vector<std::string> texts;
    for (const auto& item : *value->array()) {
        // One item of another type refuses the whole list, while an empty array gives an empty
        // list and not nothing.
        if (!item.string()) return std::nullopt;
        texts.push_back(*item.string());
    }
    return texts;
}

std::string textMember(const JsonValue& body, std::string_view key) {
    const std::string* text = body.findString(key);
    return text ? *text : std::string();
}

std::optional<bool> booleanMember(const JsonValue& body, std::string_view key) {
    const JsonValue* value = body.find(key);
    if (!value || !value->boolean()) return std::nullopt;
    return *value->boolean();
}

} // namespace kirvo
