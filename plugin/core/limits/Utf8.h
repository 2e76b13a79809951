#pragma once

// The one UTF-8 validator of the native core: labels, source ids and JSON text all use it.

#include <cstddef>
#include <string_view>

namespace kirvo::limits {

/// Length (1 ... 4) of the well-formed UTF-8 sequence at s[0], of which `avail` (at least 1) bytes
/// are readable; 0 when it is not well-formed (overlong, surrogate, above U+10FFFF, bad or
/// missing continuation). Then `*badPrefix`, when given, holds the bytes of the broken sequence
/// (at least 1), so a reader can replace it and resume after it.
std::size_t utf8SequenceLength(const unsigned char* s, std::size_t avail, std::size_t* badPrefix = nullptr) noexcept;

/// Well-formed UTF-8 (RFC 3629). The empty text and NUL bytes are well-formed.
bool isWellFormedUtf8(std::string_view text) noexcept;

} // namespace kirvo::limits
