/*
 * Chooses the label of each channel, either from the host's bus or from a row of the format table.
 * The input order can first replace the chosen format, then decides whether the row's labels are
 * rearranged into host order.
 */
#include "logic/RerovevLabels.h"

#include <array>

namespace kirvo::rerovev {
namespace {

// Where a named host layout puts the table row's labels: JUCE lists 9.1.4 and 7.1.6 with the
// height channels before the rear and wide pairs.
constexpr std::array<std::size_t, 14> kHost914{0, 1, 2, 3, 4, 5, 10, 11, 12, 13, 6, 7, 8, 9};
// Entry i is the row index whose label host channel i takes: channel 6 gets row label 8, channel
// 10 gets row label 6.
constexpr std::array<std::size_t, 14> kHost716{0, 1, 2, 3, 4, 5, 8, 9, 12, 13, 6, 7, 10, 11};

} // namespace

std::vector<std::string> busLabels(const HostBus& bus, InputBusFormat format, InputOrder order) {
    const std::size_t channels = bus.labels.size();
    if (order == kFlatSmpteOrder) {
        if (channels == 12)
            format = 7;
        else if (channels == 14 && format == 0)
            format = bus.native;
    }
    const InputBusFormatRow* row = inputBusFormatRow(format);
    // A format that does not fit the current channel count falls back to the host's labels.
    if (row == nullptr || row->channels != channels) return bus.labels;
    const bool rowOrder = order == kFlatSmpteOrder || bus.discrete;
    std::vector<std::string> labels;
    labels.reserve(channels);
    for (std::size_t i = 0; i < channels; ++i) {
        std::size_t from = i;
        if (!rowOrder && format == 5) from = kHost914[i];
        if (!rowOrder && format == 6) from = kHost716[i];
        labels.emplace_back(row->labels[from]);
    }
    return labels;
}

std::optional<std::size_t> formatSlot(std::size_t channels) {
    switch (channels) {
    case 8:
        return 0;
    case 10:
        return 1;
    case 12:
        return 2;
    case 14:
        return 3;
    default:
        return std::nullopt;
    }
}

} // namespace kirvo::rerovev
