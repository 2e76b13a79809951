#pragma once

// The small pieces of URL text the shell needs: percent-encoding for a URL path, the path
// components of a URL, the last component of a path, and ASCII case folding.

#include <string>
#include <string_view>
#include <vector>

namespace kirvo {

/// text with every byte outside the URL-path set (letters, digits and -._~!$&'()*+,;=:@/)
/// written as %XX (upper-case hex).
std::string percentEncodePath(std::string_view text);

/// text with every valid %XX decoded; other characters kept.
std::string percentDecode(std::string_view text);

/// The decoded path components of a URL, the leading "/" counted as the first one; empty
/// segments are skipped. The query and fragment are not part of the path.
std::vector<std::string> urlPathComponents(std::string_view url);

/// The decoded path of a URL (no query, no fragment); empty when it has none.
std::string urlPath(std::string_view url);

/// text with the ASCII letters A-Z in lower case (URL schemes and file name extensions compare
/// without regard to case).
std::string asciiLowercase(std::string_view text);

/// The last component of a path ("a.wav" of "/x/a.wav"); a trailing "/" is ignored.
std::string lastPathComponent(std::string_view path);

} // namespace kirvo
