#pragma once

// The shared preset bank: the page's Board presets in one UTF-8 file that every instance of the
// meter plug-in of the user reads and writes. Opaque text here; writers take a lock file beside it
// and replace it only when it still holds the text their page last read.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kirvo::files {

inline constexpr std::size_t kLayoutBankMaxBytes = 1048576;
inline constexpr const char* kLayoutBankLockName = ".layouts.lock";

namespace bank_message {
inline constexpr const char* kInvalidRequest = "Invalid shared preset bank request";
inline constexpr const char* kInvalidSize = "Invalid shared preset bank size";
inline constexpr const char* kFolder = "The shared preset folder could not be created";
inline constexpr const char* kLock = "The shared preset folder could not be locked";
inline constexpr const char* kBusy = "The shared preset bank is busy";
inline constexpr const char* kChanged = "The shared preset bank changed. Close this dialog and try again";
inline constexpr const char* kRead = "The shared preset bank could not be read";
inline constexpr const char* kWrite = "The shared preset bank could not be written";
} // namespace bank_message

/// True when decoding `bytes` code point by code point up to the first zero code point and
/// adding up each one's UTF-8 length gives back their count: no NUL, no overlong or broken
/// sequence.
bool utf8LengthHolds(const std::string& bytes) noexcept;

/// The bank text at `file`: empty when there is no file; nothing for a link, a non-file, an empty
/// or oversized file, a short read or text that fails utf8LengthHolds.
std::optional<std::string> readLayoutBank(const std::string& file);

/// {"raw": text} when the bank reads, else {}.
std::string layoutBankStateJson(const std::string& file);

/// The page's write: `args` are its arguments, a text or nothing for any other value. Replaces the
/// bank by the second when it still holds the first. The empty text when written, else the
/// first failing check's message (bank_message, in that order).
std::string writeLayoutBank(const std::string& file, const std::vector<std::optional<std::string>>& args);

} // namespace kirvo::files
