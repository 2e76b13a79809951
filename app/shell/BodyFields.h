#pragma once

// Reading the fields of a page command's body: each answers nothing (or the stated default) for
// a missing member or one of another type.

#include "json/JsonValue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kirvo {

/// A whole finite number within ±9.2e18.
std::optional<std::int64_t> integerMember(const JsonValue& body, std::string_view key);
/// An array holding texts only.
std::optional<std::vector<std::string>> textsMember(const JsonValue& body, std::string_view key);
/// The text, or "" when missing or not a text.
std::string textMember(const JsonValue& body, std::string_view key);
/// A boolean.
std::optional<bool> booleanMember(const JsonValue& body, std::string_view key);

} // namespace kirvo
