#include "model/json/JsonFieldReader.h"

namespace kirvo::overlay {

// One return of one variable: the value is built where the caller takes it, never copied (a copy
// through memory stalled on every field).
template <class Object>
auto BasicJsonFieldReader<Object>::required(std::string_view key) -> std::optional<Value> {
    auto v = object_.find(key);
    if (!v || v->isNull()) {
        fail();
        v.reset();
    }
    return v;
}

template <class Object>
auto BasicJsonFieldReader<Object>::optional(std::string_view key) -> std::optional<Value> {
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

template class BasicJsonFieldReader<JsonObject>;
template class BasicJsonFieldReader<ScannedObject>;

} // namespace kirvo::overlay
