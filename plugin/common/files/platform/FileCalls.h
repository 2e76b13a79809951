#pragma once

// The system calls of the shared files: reads that refuse links and non-files, the atomic text
// write and the advisory lock file.

#include "unix/UniqueFd.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kirvo::files {

using platform::UniqueFd;

/// What reading a whole file found.
enum class ReadStatus { ok, missing, empty, failed };

/// The whole regular file at `path` when it holds 1 … `maxBytes` bytes (`empty` for 0). Opened without following
/// a symbolic link (a link fails) and checked on that descriptor, so nothing can swap the file
/// between the check and the read.
ReadStatus readWholeFile(const std::string& path, std::size_t maxBytes, std::string& out);

/// Creates `folder` and its missing parents (mode 0700 for new ones). False when it is no folder.
bool makeFolders(const std::string& folder);

/// Replaces the file at `path` by `text` at once: a hidden temporary file beside it, written
/// through a 16 KiB buffer, synchronised to disk and checked for its size, renamed over the
/// target. The temporary file never outlives the call.
bool writeCompleteTextFile(const std::string& path, std::string_view text);

/// The lock file at `path` (created 0600, never through a link), locked exclusively without
/// waiting. Not `opened`: the file cannot be opened or locked; `busy`: the lock is held elsewhere.
struct LockResult {
    UniqueFd fd; ///< holds the lock while open
    bool opened = false;
    bool busy = false;
};
LockResult tryLockFile(const std::string& path);
/// The same lock, waiting as long as another holder keeps it.
LockResult lockFile(const std::string& path);

} // namespace kirvo::files
