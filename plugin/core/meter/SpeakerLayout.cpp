/*
 * Supplies loudness weights for speaker labels and default labels for a channel count. A weight
 * follows from the label alone, by way of an LFE test and a table of speaker positions, so the two
 * halves meet only in the label spelling: the named default layouts use labels that the test or
 * the table recognises. Labels are case-sensitive except for the LFE prefix.
 */
#include "meter/SpeakerLayout.h"

#include <cctype>
#include <cmath>
#include <map>
#include <utility>

namespace kirvo {
namespace {

// Azimuth (positive to the left) and elevation in degrees of every known speaker label.
const std::map<std::string, std::pair<double, double>>& positions() {
    // Built once at the first call and shared afterwards, so the returned reference stays valid.
    static const std::map<std::string, std::pair<double, double>> table{
        {"M", {0, 0}},      {"L", {30, 0}},     {"R", {-30, 0}},    {"C", {0, 0}},
        {"Ls", {110, 0}},   {"Rs", {-110, 0}},  {"Lss", {90, 0}},   {"Rss", {-90, 0}},
        {"Lrs", {135, 0}},  {"Rrs", {-135, 0}}, {"Lw", {60, 0}},    {"Rw", {-60, 0}},
        {"Cs", {180, 0}},   {"Ltf", {45, 45}},  {"Rtf", {-45, 45}}, {"Ltm", {90, 45}},
        {"Rtm", {-90, 45}}, {"Ltr", {135, 45}}, {"Rtr", {-135, 45}},
    };
    return table;
}

const std::map<int, std::vector<std::string>>& defaultLayouts() {
    // The order of the labels is the channel order, and each key must equal the length of its
    // list, since callers ask by channel count.
    static const std::map<int, std::vector<std::string>> table{
        {1, {"M"}},
        {2, {"L", "R"}},
        {5, {"L", "R", "C", "Ls", "Rs"}},
        {6, {"L", "R", "C", "LFE", "Ls", "Rs"}},
        {8, {"L", "R", "C", "LFE", "Ls", "Rs", "Ltf", "Rtf"}},
        {10, {"L", "R", "C", "LFE", "Lss", "Rss", "Lrs", "Rrs", "Ltf", "Rtf"}},
        {12, {"L", "R", "C", "LFE", "Lss", "Rss", "Lrs", "Rrs", "Ltf", "Rtf", "Ltr", "Rtr"}},
        {16, {"L", "R", "C", "LFE", "Lss", "Rss", "Lrs", "Rrs", "Lw", "Rw", "Ltf", "Rtf", "Ltm",
              "Rtm", "Ltr", "Rtr"}},
        {17, {"L", "R", "C", "LFE", "LFE2", "Lss", "Rss", "Lrs", "Rrs", "Lw", "Rw", "Ltf", "Rtf",
              "Ltm", "Rtm", "Ltr", "Rtr"}},
    };
    return table;
}

// Matches the prefix in any case, so "lfe" and "LFE2" both pass.
bool isLfe(const std::string& label) {
    if (label.size() < 3) return false;
    const char* lfe = "LFE";
    for (int i = 0; i < 3; ++i) {
        // The cast matters because toupper is undefined for negative values, which a plain char
        // may hold.
        if (std::toupper(static_cast<unsigned char>(label[i])) != lfe[i]) return false;
    }
    return true;
}

}  // namespace

double channelWeight(const std::string& label) {
    if (isLfe(label)) return 0.0;
    const auto& table = positions();
    const auto it = table.find(label);
    if (it == table.end()) return 1.0;
    // The absolute value treats left and right alike. Ls at 110 degrees gets 1.41, Lrs at 135 gets
    // 1.0, and Ltm at 90 also gets 1.0 because it is 45 degrees up.
    const double azimuth = std::fabs(it->second.first);
    const double elevation = std::fabs(it->second.second);
    // Side and side-rear speakers at ear height count +1.5 dB.
    if (elevation < 30.0 && azimuth >= 60.0 && azimuth <= 120.0) return 1.41;
    return 1.0;
}

std::vector<double> weightsFor(const std::vector<std::string>& labels) {
    std::vector<double> weights;
    weights.reserve(labels.size());
    for (const auto& label : labels) weights.push_back(channelWeight(label));
    return weights;
}

// A count without a named layout gets numbered labels: 3 gives Ch1, Ch2 and Ch3, each of which
// weighs 1.0. Zero or less gives an empty list.
std::vector<std::string> defaultLayout(int channels) {
    if (channels <= 0) return {};
    const auto& table = defaultLayouts();
    if (const auto it = table.find(channels); it != table.end()) return it->second;
    std::vector<std::string> labels;
    labels.reserve(static_cast<std::size_t>(channels));
    for (int c = 1; c <= channels; ++c) labels.push_back("Ch" + std::to_string(c));
    return labels;
}

}  // namespace kirvo
