#pragma once

#include <string_view>

namespace kirvo::rerovev {

/// A stem name the editor, the stem names file and a saved state may set: not blank once the
/// surrounding spaces go, at most 28 characters in all, no control character or DEL (UTF-8 text).
bool validStemName(std::string_view name) noexcept;

} // namespace kirvo::rerovev
