#pragma once

// Where the application's own pages live. They are served from the resources folder under a
// scheme of ours rather than as file URLs, so a page reaches its own files, the files handed to
// it through "kirvo-file" tokens, and nothing else on the disk. A page's URL is
// "kirvo-app://local" followed by the file's absolute path, percent-encoded.

#include <optional>
#include <string>
#include <string_view>

namespace kirvo {

inline constexpr std::string_view kResourceScheme = "kirvo-app";
inline constexpr std::string_view kResourceHost = "local";

/// The URL of the application file at absolutePath.
std::string applicationUrl(std::string_view absolutePath);

/// The file an application URL names: its percent-decoded path, made lexically normal, when url
/// has the resource scheme (in any case) and exactly the host "local" (no user, no port); else
/// nothing. Query and fragment are not part of it. The file need not exist.
std::optional<std::string> applicationPath(std::string_view url);

/// Whether a document URL is an application URL of a file inside the resources folder (the
/// application's own pages). File URLs and every other origin are not; an empty resources
/// folder refuses everything.
bool isApplicationDocument(std::string_view url, const std::string& resourceDirectory);

} // namespace kirvo
