#pragma once
// The one number the recovery tests read from a reply's JSON text.

#include <cmath>
#include <cstdlib>
#include <string>

namespace kirvo::recovery_testing {

/// The number after `"key":` (quoted or bare) in a JSON text; NaN when absent.
inline double number(const std::string& json, const std::string& key) {
    const std::string pattern = "\"" + key + "\":";
    std::size_t at = json.find(pattern);
    if (at == std::string::npos) return std::nan("");
    at += pattern.size();
    if (json[at] == '"') ++at;
    return std::strtod(json.c_str() + at, nullptr);
}

} // namespace kirvo::recovery_testing
