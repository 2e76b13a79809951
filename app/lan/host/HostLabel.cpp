#include "lan/host/HostLabel.h"

#include <optional>

namespace kirvo::lan {
namespace {

constexpr std::string_view kPrettyName = "PRETTY_HOSTNAME=";

// The value of one assignment as the shell reads it: "…" with backslash escapes, '…' literally,
// or bare text with backslash escapes; nothing when a quote is left open.
std::optional<std::string> unquote(std::string_view text) {
    std::string value;
    char quote = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quote == '\'') {
            if (c == '\'') {
                quote = 0;
            } else {
                value.push_back(c);
            }
        } else if (c == '\\' && i + 1 < text.size()) {
            value.push_back(text[++i]);
        } else if (quote == '"' && c == '"') {
            quote = 0;
        } else if (quote == 0 && (c == '"' || c == '\'')) {
            quote = c;
        } else {
            value.push_back(c);
        }
    }
    if (quote != 0) return std::nullopt;
    return value;
}

std::string prettyName(std::string_view machineInfo) {
    std::string found;
    while (!machineInfo.empty()) {
        const auto end = machineInfo.find('\n');
        std::string_view line = machineInfo.substr(0, end);
        machineInfo = end == std::string_view::npos ? std::string_view() : machineInfo.substr(end + 1);
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos) continue;
        line.remove_prefix(start);
        if (!line.starts_with(kPrettyName)) continue;
        // The last assignment wins, as when the file is sourced.
        found = unquote(line.substr(kPrettyName.size())).value_or("");
    }
    return found;
}

} // namespace

std::string hostLabel(std::string_view machineInfo, std::string_view hostName) {
    std::string pretty = prettyName(machineInfo);
    if (pretty.find_first_not_of(" \t\r") != std::string::npos) return pretty;
    if (!hostName.empty()) return std::string(hostName);
    return std::string(fallbackHostLabel);
}

} // namespace kirvo::lan
