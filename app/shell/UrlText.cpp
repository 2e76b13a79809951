/*
 * Converts between raw and percent-encoded text and takes URL paths apart, byte by byte and
 * without locale. urlPathComponents splits what urlPath returns, and urlPath cuts the raw URL
 * first and decodes last.
 */
#include "shell/UrlText.h"

#include "limits/HexDigits.h"

namespace kirvo {

namespace {

// A percent sign is not in the set, so it is encoded as %25 and percentDecode restores the
// original text.
bool allowedInPath(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
}

} // namespace

std::string percentEncodePath(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Unsigned, so that the shift below gives an index from 0 to 15 for bytes above 127 too:
        // 0xC3 gives 12 and 3, written %C3.
        const auto c = static_cast<unsigned char>(ch);
        if (allowedInPath(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must exist, so a cut-off "%4" at the end is copied as it stands. Decoding is
        // a single pass: "%2541" becomes "%41", not "A".
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = limits::hexDigitValue(text[i + 1]);
            const int lo = limits::hexDigitValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string urlPath(std::string_view url) {
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos) return {};
    std::string_view rest = url.substr(colon + 1);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const std::size_t slash = rest.find_first_of("/?#");
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    rest = rest.substr(0, rest.find_first_of("?#"));
    // Decoding after the cut keeps an encoded %3F or %23 inside the path.
    return percentDecode(rest);
}

std::vector<std::string> urlPathComponents(std::string_view url) {
    const std::string path = urlPath(url);
    std::vector<std::string> components;
    if (path.starts_with('/')) components.emplace_back("/");
    std::size_t from = 0;
    // For "/web//x" the components are "/", "web" and "x"; an empty path gives none.
    while (from <= path.size()) {
        const std::size_t slash = path.find('/', from);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        if (end > from) components.push_back(path.substr(from, end - from));
        if (slash == std::string::npos) break;
        from = slash + 1;
    }
    return components;
}

std::string asciiLowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string lastPathComponent(std::string_view path) {
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    // "/" is its own last component.
    if (slash == std::string_view::npos || path.size() == 1) return std::string(path);
    return std::string(path.substr(slash + 1));
}

} // namespace kirvo
