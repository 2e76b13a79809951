#pragma once

// Byte rules for channel labels shared by the packet reader and the native
// meter interface.

#include <cstddef>
#include <string_view>

namespace kirvo::labels {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no
// truncated sequence.
bool validUtf8(std::string_view text) noexcept;

// True when the text holds a comma, a byte below 0x20 or 0x7F.
bool hasCommaOrControl(std::string_view text) noexcept;

} // namespace kirvo::labels
