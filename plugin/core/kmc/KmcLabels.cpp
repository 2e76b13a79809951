#include "kmc/KmcLabels.h"

#include "limits/Labels.h"

#include <string_view>

namespace kirvo::nativecore {
namespace {

// Items between commas, in order, at most `maxItems`: an empty item is kept, a trailing comma
// adds nothing, an empty text gives none.
std::vector<std::string> splitLabels(const char* text, std::size_t maxItems) {
    std::vector<std::string> items;
    std::string_view rest = text != nullptr ? std::string_view(text) : std::string_view();
    while (!rest.empty() && items.size() < maxItems) {
        const std::size_t comma = rest.find(',');
        items.emplace_back(rest.substr(0, comma));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return items;
}

} // namespace

std::vector<std::string> fitLabels(const char* text, int channels) {
    const auto count = static_cast<std::size_t>(channels < 0 ? 0 : channels);
    std::vector<std::string> labels = splitLabels(text, count);
    while (labels.size() < count) labels.push_back("Ch" + std::to_string(labels.size() + 1));
    return labels;
}

std::optional<std::vector<std::string>> parseLabels(const char* text, int count) {
    if (count < 1 || count > limits::kMaxChannels || text == nullptr || *text == '\0') return std::nullopt;
    if (std::string_view(text).back() == ',') return std::nullopt;
    // One item more than asked for is enough to refuse the list.
    std::vector<std::string> labels = splitLabels(text, static_cast<std::size_t>(count) + 1);
    if (labels.size() != static_cast<std::size_t>(count)) return std::nullopt;
    if (limits::labelListFault(labels) != limits::LabelFault::None) return std::nullopt;
    return labels;
}

} // namespace kirvo::nativecore
