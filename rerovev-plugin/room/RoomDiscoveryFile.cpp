/*
 * Names, words and writes the small text file through which a room server is found. The same
 * process id and token go into path and content, and create then stores the text.
 */
#include "room/RoomDiscoveryFile.h"

#include <fcntl.h>
#include <unistd.h>

#include "unix/UniqueFd.h"

namespace kirvo {

std::string RoomDiscoveryFile::path(const std::string& directory, pid_t pid, const std::string& token) {
    std::string path = directory;
    path += "/room-";
    path += std::to_string(pid);
    path += '-';
    // A token shorter than the prefix length is taken whole.
    path += std::string_view(token).substr(0, kTokenPrefixChars);
    path += ".txt";
    return path;
}

std::string RoomDiscoveryFile::content(pid_t pid, std::uint16_t port, const std::string& token) {
    std::string text = kMagicLine;
    for (const std::string& line : {std::to_string(pid), std::to_string(port), token}) {
        text += '\n';
        text += line;
    }
    text += '\n';
    return text;
}

bool RoomDiscoveryFile::create(const std::string& path, const std::string& text) {
    platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return false;
    const ssize_t written = ::write(fd.get(), text.data(), text.size());
    fd.reset();
    // The sign is tested first, because a failed write's -1 cast to size_t would be a huge count.
    if (written < 0 || static_cast<std::size_t>(written) != text.size()) {
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

} // namespace kirvo
