// The one table of selectable input bus formats, shared by the Zadudiv plug-in and the room
// service's bus-format commands. Self-contained (no room state), so plug-in code can include it.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kirvo {

/// 0 is the host layout (labels follow the host's speaker layout); 1..7 name a row of `inputBusFormats`.
using InputBusFormat = std::int32_t;

struct InputBusFormatRow {
    InputBusFormat id = 0;
    std::string_view name;
    std::uint64_t channels = 0;
    std::array<std::string_view, 14> labels{}; ///< slots after the last label are empty
};

inline constexpr std::array<InputBusFormatRow, 7> inputBusFormats{{
    {1, "7.1", 8, {"L", "R", "C", "LFE", "Lss", "Rss", "Lrs", "Rrs"}},
    {2, "5.1.2", 8, {"L", "R", "C", "LFE", "Ls", "Rs", "Ltm", "Rtm"}},
    {3, "5.1.4", 10, {"L", "R", "C", "LFE", "Ls", "Rs", "Ltf", "Rtf", "Ltr", "Rtr"}},
    {4, "7.1.2", 10, {"L", "R", "C", "LFE", "Lss", "Rss", "Lrs", "Rrs", "Ltm", "Rtm"}},
    {5, "9.1.4", 14, {"L", "R", "C", "LFE", "Lss", "Rss", "Lrs", "Rrs", "Lw", "Rw", "Ltf", "Rtf", "Ltr", "Rtr"}},
    {6, "7.1.6", 14, {"L", "R", "C", "LFE", "Lss", "Rss", "Lrs", "Rrs", "Ltf", "Rtf", "Ltm", "Rtm", "Ltr", "Rtr"}},
    {7, "7.1.4", 12, {"L", "R", "C", "LFE", "Lss", "Rss", "Lrs", "Rrs", "Ltf", "Rtf", "Ltr", "Rtr"}},
}};

/// The row of format `id` (1..7), or null for 0 (host layout) and any other value.
constexpr const InputBusFormatRow* inputBusFormatRow(InputBusFormat id) {
    for (const auto& row : inputBusFormats)
        if (row.id == id) return &row;
    return nullptr;
}

} // namespace kirvo
