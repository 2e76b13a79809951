#pragma once
// The built-in stem names and the user's custom ones: "Stem Names.txt" in the configuration folder,
// shared by every Zadudiv instance of every host process. Writers serialise on the lock file
// ".stem-names.lock" beside it; readers rely on the atomic replace and take no lock.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kirvo::rerovev {

inline constexpr std::size_t kStemNamesFileMaxBytes = 8192;
inline constexpr std::size_t kMaxCustomStemNames = 64;

/// "Dialog", "PFX", … "Stem 2", in menu order.
const std::vector<std::string>& presetStemNames();

/// Spaces, tabs and line ends cut from both ends.
std::string trimmedName(std::string_view name);

/// A name the file keeps: a valid stem name, not "Master" and no built-in name (ignoring case).
bool recordableStemName(std::string_view name);

/// The names of a file's text: trimmed lines that are recordable and new ignoring case, at most the
/// newest 64.
std::vector<std::string> parseCustomStemNames(std::string_view text);

/// The custom names of the file at `path`: an empty list when there is none (or it is empty);
/// nothing when it cannot be read: a symbolic link, too large, a short read, a NUL or broken UTF-8.
std::optional<std::vector<std::string>> readCustomStemNames(const std::string& path);

/// Where the names live: "<config>/KIRVO/Meter".
std::string stemNamesFolder();
/// "<folder>/Stem Names.txt".
std::string stemNamesFile(const std::string& folder);

/// Adds `name` to the file in `folder` under the lock: the oldest go beyond 64 names, every line
/// ends with "\n". True when the file was rewritten; false when the name is not recordable, the
/// file already holds it, cannot be read, or a folder, lock or write failed (the file is then as
/// it was).
bool recordCustomStemName(const std::string& folder, std::string_view name);

} // namespace kirvo::rerovev
