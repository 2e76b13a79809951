/*
 * Judges a single label by size first and then by the optional byte rules, stopping at the first
 * fault.
 */
#include "limits/Labels.h"

namespace kirvo::limits {

bool hasCommaOrControl(std::string_view text) noexcept {
    for (const char ch : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up would otherwise compare below 0x20.
        const auto c = static_cast<unsigned char>(ch);
        if (c == ',' || c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

LabelFault labelFault(std::string_view label, LabelRules rules) noexcept {
    if (label.empty()) return LabelFault::Empty;
    if (label.size() > kMaxLabelBytes) return LabelFault::TooLong;
    if (rules.utf8 && !isWellFormedUtf8(label)) return LabelFault::NotUtf8;
    if (rules.plainText && hasCommaOrControl(label)) return LabelFault::Character;
    return LabelFault::None;
}

} // namespace kirvo::limits
