#pragma once

// The dispatcher's readers of request fields, and the reply envelope.

#include "json/JsonValue.h"
#include "logic/replies/ProgrammeFields.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kirvo::plugin {

/// A paging field: absent takes `fallback`, else the lenient reader.
inline bool pagingField(const JsonValue& request, std::string_view name, std::uint64_t fallback,
                        std::uint64_t& out) noexcept {
    const JsonValue& value = requestField(request, name);
    if (value.isNull()) {
        out = fallback;
        return true;
    }
    return unsignedField(value, out);
}

/// A page limit of 1 … `most`, its default `most`.
inline bool pageLimit(const JsonValue& request, std::string_view name, std::uint64_t most,
                      std::uint64_t& out) noexcept {
    return pagingField(request, name, most, out) && out >= 1 && out <= most;
}

inline bool nonZeroUnsigned(const JsonValue& request, std::string_view name, std::uint64_t& out) noexcept {
    return unsignedField(requestField(request, name), out) && out != 0;
}

inline bool strictDecimal(const JsonValue& request, std::string_view name, std::uint64_t& out) noexcept {
    return decimalStringField(requestField(request, name), out);
}

inline bool nonZeroDecimal(const JsonValue& request, std::string_view name, std::uint64_t& out) noexcept {
    return strictDecimal(request, name, out) && out != 0;
}

/// Sets (or replaces) a member, keeping its place.
inline void setMember(JsonValue::Object& object, std::string_view key, JsonValue value) {
    for (auto& member : object)
        if (member.key == key) {
            member.value = std::move(value);
            return;
        }
    object.push_back({std::string(key), std::move(value)});
}

inline void setStatus(JsonValue::Object& reply, std::string_view status) {
    setMember(reply, "status", JsonValue(status));
}

} // namespace kirvo::plugin
