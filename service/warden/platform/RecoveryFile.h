#pragma once
// The private file that carries the master programme over a restart: read only when it is safe to
// trust, replaced whole through a temporary file.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kirvo::platform {

/** Smallest and largest recovery file accepted, bytes. */
inline constexpr std::uint64_t minRecoveryBytes = 24;
inline constexpr std::uint64_t maxRecoveryBytes = 536'870'912;

/** The write call the save uses; tests replace it to make a write fail. */
using WriteCall = ssize_t (*)(int fd, const void* data, std::size_t size);

/** Reads `path` whole into `bytes` when it is, opened without following a symbolic link, a regular
    file owned by the real user id with no group or other permission bit and of 24 to 536,870,912
    bytes, and every byte could be read. False otherwise, `bytes` then unspecified. */
bool readRecoveryFile(const std::string& path, std::vector<std::uint8_t>& bytes);

/** Replaces `path` with `bytes`: removes a leftover "<path>.tmp", creates it exclusively with mode
    0600 without following a symbolic link, writes everything, syncs and renames it over `path`.
    On any failure the temporary file is removed and `path` is left as it was; false. */
bool writeRecoveryFile(const std::string& path, const std::vector<std::uint8_t>& bytes, WriteCall write = nullptr);

} // namespace kirvo::platform
