/*
 * Builds the paths of the user's files from environment variables, with fallbacks under HOME. The
 * two file paths are put together from the folder functions; none of these functions creates a
 * folder or checks that one exists.
 */
#include "UserPaths.h"

#include <cstdlib>
#include <fstream>
#include <string_view>

namespace kirvo::files {
namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::string(v) : std::string();
}

std::string home() {
    return env("HOME");
}

std::string configHome() {
    auto dir = env("XDG_CONFIG_HOME");
    return dir.empty() ? home() + "/.config" : dir;
}

// XDG_DOCUMENTS_DIR="$HOME/Documents" from user-dirs.dirs: quoted, "$HOME/" the only expansion.
std::string documentsFromUserDirs() {
    std::ifstream in(configHome() + "/user-dirs.dirs");
    constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=";
    for (std::string line; std::getline(in, line);) {
        // The first line with the key decides. If its value is malformed or relative, the result
        // is empty and documentsFolder() falls back to its default.
        if (!line.starts_with(kKey)) continue;
        std::string_view v = std::string_view(line).substr(kKey.size());
        if (v.size() < 2 || v.front() != '"' || v.back() != '"') return {};
        v = v.substr(1, v.size() - 2);
        constexpr std::string_view kHome = "$HOME";
        // With HOME set to /home/u, "$HOME/Docs" becomes /home/u/Docs.
        if (v.starts_with(kHome)) return home() + std::string(v.substr(kHome.size()));
        return v.starts_with("/") ? std::string(v) : std::string();
    }
    return {};
}

// A lone "/" is kept, since removing it would turn the root into an empty path.
std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

} // namespace

std::string userConfigFolder() {
    return configHome() + "/KIRVO/Meter";
}

std::string documentsFolder() {
    // The environment variable wins over user-dirs.dirs, and an empty value counts as unset.
    if (auto dir = env("XDG_DOCUMENTS_DIR"); !dir.empty()) return withoutTrailingSlash(dir);
    if (auto dir = documentsFromUserDirs(); !dir.empty()) return withoutTrailingSlash(dir);
    return home() + "/Documents";
}

std::string layoutBankFile() {
    return documentsFolder() + "/KIRVO/Meter Layouts/Layouts.json";
}

std::string editorSizeFile() {
    return userConfigFolder() + "/Analyzer UI.settings";
}

} // namespace kirvo::files
