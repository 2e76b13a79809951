#pragma once
// The attributes of the saved element "KirvoRerovev": written in a fixed order, and on restore all
// checked before anything changes. JUCE-free: the processor reads and writes the element itself and
// hands over (name, value) pairs.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "limits/InputBusFormats.h"
#include "logic/RerovevLabels.h"
#include "wire/RerovevTransportSync.h"

namespace kirvo::rerovev {

inline constexpr std::string_view kStateElementName = "KirvoRerovev";

using StateAttribute = std::pair<std::string, std::string>;

/// The settings a state carries.
struct SavedSettings {
    std::int32_t role = 0; ///< 0 Master, 1 Stem
    std::string stemName;
    InputBusFormat busFormat = 0;
    std::array<InputBusFormat, 4> busFormatByCount{}; ///< for 8, 10, 12 and 14 channels
    InputOrder inputOrder = kHostOrder;
    /// Written only for a Master whose room mode is known; read only for a Master.
    std::optional<RerovevTransportSync::Mode> transportSync;
};

/// True when `name` is "KirvoRerovev" in any case.
bool isStateElementName(std::string_view name) noexcept;

/// The attributes in the order they are written.
std::vector<StateAttribute> stateAttributes(const SavedSettings& settings);

/// The settings of a saved element's attributes (names compared exactly, others ignored), or nothing
/// when a rule fails: "version" 1, "role" exactly "Master" or "Stem", a valid "stemName", "busFormat"
/// 0..7, "inputOrder" 0 or 1 (0 when missing), each per-count format 0 or a row of that count.
std::optional<SavedSettings> readStateAttributes(const std::vector<StateAttribute>& attributes);

/// The value of a leading decimal: white space, an optional sign, the leading digits; 0 without
/// digits. Saturates far outside the 32-bit range, so no text wraps into a valid value.
std::int64_t leadingDecimal(std::string_view text) noexcept;

} // namespace kirvo::rerovev
