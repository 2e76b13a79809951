#pragma once

// The one channel-label rule of the native core: every list of labels that crosses an entry
// point (a capture core's lists, the analysis feed, the analysis packet) is checked here.

#include "limits/CoreLimits.h"
#include "limits/Utf8.h"

#include <cstddef>
#include <string_view>

namespace kirvo::limits {

/// The first fault of a label list, in the order of the checks.
enum class LabelFault {
    None,
    Empty,     // a label without bytes
    TooLong,   // a label above kMaxLabelBytes
    NotUtf8,   // not well-formed UTF-8 (only when asked for)
    Character, // a comma, a byte below 0x20 or DEL (only when asked for)
    Duplicate, // equal, byte for byte, to an earlier label
};

/// Which byte rules apply beyond size and uniqueness.
struct LabelRules {
    bool utf8 = true;       // must be well-formed UTF-8
    bool plainText = false; // must hold no comma, control byte or DEL
};

/// True when the text holds a comma, a byte below 0x20 or DEL (0x7F).
bool hasCommaOrControl(std::string_view text) noexcept;

/// The fault of one label on its own (size, then UTF-8, then characters).
LabelFault labelFault(std::string_view label, LabelRules rules) noexcept;

/// Walks the labels in order; for each one checks it on its own, then against every earlier one.
/// Returns the first fault, or None. The list's length is the caller's to check.
/// `Labels` is any range of texts convertible to std::string_view.
template <class Labels>
LabelFault labelListFault(const Labels& labels, LabelRules rules = {}) noexcept {
    std::size_t index = 0;
    for (const auto& item : labels) {
        const std::string_view label(item);
        if (const LabelFault fault = labelFault(label, rules); fault != LabelFault::None) return fault;
        std::size_t earlierIndex = 0;
        for (const auto& earlier : labels) {
            if (earlierIndex++ == index) break;
            if (std::string_view(earlier) == label) return LabelFault::Duplicate;
        }
        ++index;
    }
    return LabelFault::None;
}

} // namespace kirvo::limits
