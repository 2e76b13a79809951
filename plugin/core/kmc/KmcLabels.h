#pragma once

// Channel label lists of the native meter interface.

#include <optional>
#include <string>
#include <vector>

namespace kirvo::nativecore {

// Lenient form: split at every comma (empty items kept, a trailing comma adds
// nothing, null or empty text gives none), then fit to `channels`: append
// "Ch<n>" for missing labels, drop surplus ones.
std::vector<std::string> fitLabels(const char* text, int channels);

// Strict form: exactly `count` (1..32) items, each 1..32 bytes of valid UTF-8 and
// different from every earlier item; no trailing comma. Nothing otherwise.
std::optional<std::vector<std::string>> parseLabels(const char* text, int count);

} // namespace kirvo::nativecore
