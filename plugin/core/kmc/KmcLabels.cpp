#include "kmc/KmcLabels.h"

#include "wire/LabelRules.h"

#include <cstring>
#include <string_view>

namespace kirvo::nativecore {

namespace {
constexpr int kMaxLabels = 32;
constexpr std::size_t kMaxLabelBytes = 32;
} // namespace

std::vector<std::string> fitLabels(const char* text, int channels) {
    std::vector<std::string> labels;
    if (text != nullptr && *text != '\0') {
        std::string_view rest(text);
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            labels.emplace_back(rest.substr(0, comma));
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    if (labels.size() > static_cast<std::size_t>(channels)) labels.resize(static_cast<std::size_t>(channels));
    while (labels.size() < static_cast<std::size_t>(channels)) labels.push_back("Ch" + std::to_string(labels.size() + 1));
    return labels;
}

std::optional<std::vector<std::string>> parseLabels(const char* text, int count) {
    if (count < 1 || count > kMaxLabels || text == nullptr || *text == '\0') return std::nullopt;
    const std::string_view all(text);
    if (all.back() == ',') return std::nullopt;
    std::vector<std::string> labels;
    std::string_view rest = all;
    while (true) {
        const std::size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        if (item.empty() || item.size() > kMaxLabelBytes || !labels::validUtf8(item)) return std::nullopt;
        for (const auto& earlier : labels)
            if (earlier == item) return std::nullopt;
        if (static_cast<int>(labels.size()) == count) return std::nullopt;
        labels.emplace_back(item);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    if (static_cast<int>(labels.size()) != count) return std::nullopt;
    return labels;
}

} // namespace kirvo::nativecore
