#pragma once
// The discovery file that announces a process's loopback room server to the application's room
// client: "room-<pid>-<first 8 token characters>.txt" in the private directory, mode 0600, four
// newline-ended lines ("KIRVO_REROVEV_1", the process id, the port, the token).

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace kirvo {

struct RoomDiscoveryFile {
    static constexpr const char* kMagicLine = "KIRVO_REROVEV_1";
    static constexpr std::size_t kTokenPrefixChars = 8;

    /// "<directory>/room-<pid>-<token prefix>.txt".
    static std::string path(const std::string& directory, pid_t pid, const std::string& token);

    /// The four lines, each ended by a newline.
    static std::string content(pid_t pid, std::uint16_t port, const std::string& token);

    /** Creates the file new (never overwriting or following a link), mode 0600, and writes `text` in
        one write. False when the file cannot be created or the write falls short; a short write
        removes the file again. */
    static bool create(const std::string& path, const std::string& text);
};

} // namespace kirvo
