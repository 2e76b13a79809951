/*
 * Tests candidate folders in a fixed order for the web page, and derives the data and key folders
 * by joining paths, without creating them.
 */
#include "files/Resources.h"

#include <filesystem>

namespace kirvo {

namespace {

// With the error_code overload, a folder that cannot be examined counts as having no page instead
// of throwing.
bool holdsPage(const std::filesystem::path& dir) {
    std::error_code error;
    return std::filesystem::is_regular_file(dir / "web" / "index.html", error);
}

} // namespace

std::string resourceDirectory(const char* overrideDir, const std::string& executableDir,
                              const std::string& installDir) {
    // Absolute, as the pages' URLs carry the folder's path.
    std::error_code error;
    // The override wins even when it holds no page.
    if (overrideDir && *overrideDir) return std::filesystem::absolute(overrideDir, error).lexically_normal().string();
    const std::filesystem::path exe(executableDir);
    if (holdsPage(exe)) return exe.string();
    // For /opt/x/bin this gives /opt/x/share/kirvo; the ".." is folded as text, without following
    // symlinks.
    const auto installed = (exe / ".." / "share" / "kirvo").lexically_normal();
    if (holdsPage(installed)) return installed.string();
    if (!installDir.empty() && holdsPage(installDir)) return installDir;
    return {};
}

std::string applicationDataDirectory(const std::string& userDataDir) {
    return (std::filesystem::path(userDataDir) / "KIRVO" / "Meter").string();
}

std::string applicationKeyStoreDirectory(const std::string& userDataDir) {
    return applicationDataDirectory(userDataDir) + "/keys";
}

} // namespace kirvo
