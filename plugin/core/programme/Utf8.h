#pragma once

#include <string_view>

namespace kirvo {

/// Well-formed UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF,
/// continuation bytes where required. The empty string and NUL bytes are well-formed.
bool isWellFormedUtf8(std::string_view text) noexcept;

} // namespace kirvo
