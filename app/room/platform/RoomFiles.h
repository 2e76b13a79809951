#pragma once
// The file-system and process calls of the room client: directory listings, private small files,
// the liveness of a room's process and the creation of the private directory.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kirvo::room::platform {

/** The entry names of a directory ("." and ".." left out); nothing when it cannot be listed. */
std::optional<std::vector<std::string>> entryNames(const std::string& directory);

/** The bytes of a small private file: opened read-only, close-on-exec, without following a final
    link; a regular file owned by `owner` with no group or other bit, of 1 … `maxBytes` bytes,
    which one read returns whole. Nothing otherwise. */
std::optional<std::string> readPrivateSmallFile(const std::string& path, uid_t owner, std::size_t maxBytes);

/** True unless a null signal to `pid` fails because no such process exists (a process of another
    user counts as live). */
bool processExists(std::int64_t pid);

enum class PathState { Missing, Present, Unknown };
/** Whether anything (a dangling link included) exists at `path`, by lstat. */
PathState pathState(const std::string& path);

/** Creates one directory with mode 0700 (the umask cannot widen it); false on failure. */
bool makePrivateDirectory(const std::string& path);

/** A shared, non-blocking advisory lock on the whole file; true when held. */
bool lockShared(int fd);

} // namespace kirvo::room::platform
