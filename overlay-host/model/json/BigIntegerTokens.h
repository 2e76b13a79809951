#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kirvo::overlay {

// The JSON text with ".0" appended to every integer token (no ".", "e" or "E") whose value lies
// beyond the 64-bit range (below -2^63, above 2^64 - 1), so a parser that stops at 64 bits reads
// it as a double; nothing when the text holds no such token. Content of strings is left alone.
// The text is not otherwise checked: the parser still judges the result.
std::optional<std::string> widenBigIntegerTokens(std::string_view text);

} // namespace kirvo::overlay
