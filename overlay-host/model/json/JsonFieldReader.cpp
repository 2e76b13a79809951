#include "model/json/JsonFieldReader.h"

namespace kirvo::overlay {

std::optional<JsonValue> JsonFieldReader::required(std::string_view key) {
    auto v = object_.find(key);
    if (!v || v->isNull()) {
        fail();
        return std::nullopt;
    }
    return v;
}

std::optional<JsonValue> JsonFieldReader::optional(std::string_view key) {
    auto v = object_.find(key);
    if (!v || v->isNull()) return std::nullopt;
    return v;
}

void JsonFieldReader::number(std::string_view key, double& out) {
    if (auto v = required(key)) take(v->number(), out);
}

void JsonFieldReader::boolean(std::string_view key, bool& out) {
    if (auto v = required(key)) take(v->boolean(), out);
}

void JsonFieldReader::text(std::string_view key, std::string& out) {
    if (auto v = required(key)) take(v->string(), out);
}

void JsonFieldReader::optionalNumber(std::string_view key, std::optional<double>& out) {
    out.reset();
    if (auto v = optional(key)) takeOptional(v->number(), out);
}

void JsonFieldReader::optionalText(std::string_view key, std::optional<std::string>& out) {
    out.reset();
    if (auto v = optional(key)) takeOptional(v->string(), out);
}

} // namespace kirvo::overlay
