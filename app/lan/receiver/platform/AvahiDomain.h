#pragma once

// Avahi names a domain without its root dot ("local"); the receiver names it with one ("local.").

#include <string>
#include <string_view>

namespace kirvo::lan::platform {

inline std::string withRootDot(std::string_view domain) {
    std::string text(domain);
    if (!text.empty() && text.back() != '.') text += '.';
    return text;
}

inline std::string withoutRootDot(std::string_view domain) {
    if (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
    return std::string(domain);
}

} // namespace kirvo::lan::platform
