#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kirvo {

/// Writes bytes to path through a temporary file in the same folder and a rename, so a reader
/// sees the old file or the whole new one. The file gets mode 0644 (less the umask). False when
/// any step fails (nothing is left behind then; error, when given, gets the system's description).
bool writeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes, std::string* error = nullptr);

} // namespace kirvo
