#pragma once

#include <cstddef>

namespace kirvo::overlay {

// Longest line the host reads, header included, line feed excluded. Every single-line decoder
// and the chunk assembler refuse a longer input by themselves.
inline constexpr std::size_t kMaximumLineBytes = 8192;

} // namespace kirvo::overlay
