/*
 * Finds an executable for the room host and spawns it detached. The environment gives the folders,
 * each desktop entry in them is reduced to a program path or to nothing, and the results follow
 * the install path in one list without duplicates. The start walks that list and stops at the
 * first executable file, so a failed spawn is reported and no later candidate is tried.
 */
#include "platform/RoomHostLaunch.h"

#include "unix/DetachedProcess.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

namespace kirvo::rerovev {
namespace {

constexpr std::size_t kMaxEntryBytes = 64 * 1024;

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::string(v) : std::string();
}

std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// The first word of an Exec value: quoted ("…" with \-escapes) or up to the first space.
std::string firstWord(std::string_view exec) {
    exec = trim(exec);
    std::string out;
    if (!exec.empty() && exec.front() == '"') {
        for (std::size_t i = 1; i < exec.size(); ++i) {
            if (exec[i] == '"') return out;
            // The character after a backslash is taken as it is, so an escaped quote does not end
            // the word.
            if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
            out += exec[i];
        }
        return {}; // an unterminated quote
    }
    return std::string(exec.substr(0, exec.find_first_of(" \t")));
}

std::string readEntry(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text(kMaxEntryBytes, '\0');
    // A short file is normal here; gcount tells how much arrived. A file that did not open gives
    // an empty text, from which roomHostProgram finds no program.
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

} // namespace

RoomHostPlaces RoomHostPlaces::fromEnvironment(std::string installPath) {
    RoomHostPlaces places;
    places.installPath = std::move(installPath);
    std::string dataHome = env("XDG_DATA_HOME");
    // With neither variable set no user folder is searched, but the system folders below still
    // are.
    if (dataHome.empty() && !env("HOME").empty()) dataHome = env("HOME") + "/.local/share";
    if (!dataHome.empty()) places.applicationDirs.push_back(dataHome + "/applications");
    std::string dataDirs = env("XDG_DATA_DIRS");
    if (dataDirs.empty()) dataDirs = "/usr/local/share/:/usr/share/";
    std::stringstream dirs(dataDirs);
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty()) places.applicationDirs.push_back(dir + "/applications");
    return places;
}

std::string roomHostProgram(const std::string& desktopEntry) {
    std::istringstream lines(desktopEntry);
    bool mainGroup = false, roomHost = false;
    std::string exec;
    for (std::string raw; std::getline(lines, raw);) {
        const std::string_view line = trim(raw);
        if (line.starts_with("[")) {
            // Other groups, such as the desktop actions, have an Exec of their own, which must not
            // replace that of the main group.
            mainGroup = line == "[Desktop Entry]";
            continue;
        }
        const auto eq = line.find('=');
        if (!mainGroup || eq == std::string_view::npos) continue;
        const auto key = trim(line.substr(0, eq));
        const auto value = trim(line.substr(eq + 1));
        if (key == "X-KIRVO-RerovevRoomHost") roomHost = value == "true";
        if (key == "Exec") exec = firstWord(value);
    }
    // Only a path names one program without a search of PATH.
    return roomHost && exec.starts_with("/") ? exec : std::string();
}

std::vector<std::string> roomHostCandidates(const RoomHostPlaces& places) {
    std::vector<std::string> out;
    const auto add = [&out](std::string path) {
        if (!path.empty() && std::find(out.begin(), out.end(), path) == out.end()) out.push_back(std::move(path));
    };
    add(places.installPath);
    for (const auto& dir : places.applicationDirs) {
        // A folder that cannot be opened sets `ec` and is passed over; an error halfway ends its
        // walk, and the entries found until then still count.
        std::error_code ec;
        std::vector<std::filesystem::path> entries;
        for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::end(it);
             it.increment(ec))
            if (it->path().extension() == ".desktop") entries.push_back(it->path());
        // Directory order is unspecified; sorting makes the same folders give the same choice
        // every time.
        std::sort(entries.begin(), entries.end());
        for (const auto& entry : entries) add(roomHostProgram(readEntry(entry)));
    }
    return out;
}

RoomHostStart startRoomHost(const RoomHostPlaces& places) {
    for (const auto& path : roomHostCandidates(places))
        if (platform::executableFile(path))
            return platform::spawnDetached({path, "--connect-room-host"}) ? RoomHostStart::started
                                                                          : RoomHostStart::failed;
    return RoomHostStart::notFound;
}

} // namespace kirvo::rerovev
