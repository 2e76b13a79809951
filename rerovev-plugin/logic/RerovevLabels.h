#pragma once
// Channel labels of a Zadudiv source from the host's bus, the chosen bus format and the input order.
// JUCE-free: the processor describes the host's channel set as a `HostBus`.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "limits/InputBusFormats.h"

namespace kirvo::rerovev {

/// 0: the channels arrive in the host's order of its speaker layout; 1: in the row order of the table.
using InputOrder = std::int32_t;
inline constexpr InputOrder kHostOrder = 0;
inline constexpr InputOrder kFlatSmpteOrder = 1;

/// What the labels need to know of the host's main input set.
struct HostBus {
    std::vector<std::string> labels; ///< one per channel, from the channel types
    bool discrete = false;           ///< a plain channel set without speaker positions
    InputBusFormat native = 0;       ///< the table row the host's named layout equals, else 0
};

/// The labels of `bus` under `format` (0 host layout, 1..7 a row) and `order`.
std::vector<std::string> busLabels(const HostBus& bus, InputBusFormat format, InputOrder order);

/// The remembered-format slot of a channel count: 8, 10, 12, 14 → 0..3; others have none.
std::optional<std::size_t> formatSlot(std::size_t channels);

} // namespace kirvo::rerovev
