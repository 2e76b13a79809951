/*
 * Turns absolute file paths into application URLs and back, and decides whether a document belongs
 * to the application's own pages. The last check rests on the reverse conversion: it compares the
 * normalised path with the normalised resources folder, as text and without touching the disk.
 */
#include "shell/ApplicationUrl.h"

#include "shell/UrlText.h"

#include <filesystem>

namespace kirvo {

std::string applicationUrl(std::string_view absolutePath) {
    std::string url(kResourceScheme);
    url += "://";
    url += kResourceHost;
    url += percentEncodePath(absolutePath);
    return url;
}

std::optional<std::string> applicationPath(std::string_view url) {
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos || asciiLowercase(url.substr(0, colon)) != kResourceScheme) return std::nullopt;
    std::string_view rest = url.substr(colon + 1);
    if (!rest.starts_with("//")) return std::nullopt;
    rest.remove_prefix(2);
    const std::size_t end = rest.find_first_of("/?#");
    // The host alone: a user, a port or another host is another origin.
    if (rest.substr(0, end) != kResourceHost || end == std::string_view::npos || rest[end] != '/') return std::nullopt;
    const std::string path = urlPath(url);
    if (path.find('\0') != std::string::npos) return std::nullopt;
    return std::filesystem::path(path).lexically_normal().string();
}

bool isApplicationDocument(std::string_view url, const std::string& resourceDirectory) {
    if (resourceDirectory.empty()) return false;
    const auto path = applicationPath(url);
    if (!path) return false;
    std::string folder = std::filesystem::path(resourceDirectory).lexically_normal().string();
    // The closing slash stops a folder "/app/res" from also matching "/app/res2/x.html".
    if (!folder.ends_with('/')) folder += '/';
    return path->starts_with(folder);
}

} // namespace kirvo
