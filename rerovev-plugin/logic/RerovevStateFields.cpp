/*
 * Converts settings to named text attributes and back. Reading looks each name up, parses numbers
 * leniently and then checks their range, so one bad required value rejects the whole set.
 * Attributes that may be absent get a default or are derived from another one.
 */
#include "logic/RerovevStateFields.h"

#include "logic/RerovevStemName.h"

namespace kirvo::rerovev {
namespace {

// Index i here is the index into busFormatByCount and matches the slots of formatSlot; the order
// must stay the same in both.
constexpr std::array<std::size_t, 4> kCounts{8, 10, 12, 14};
// Far above every accepted value, yet low enough that another multiplication by ten fits in 64
// bits.
constexpr std::int64_t kSaturated = std::int64_t{1} << 40;

// The first of several equal names wins. The pointer is into the given vector and lives only as
// long as its element.
const std::string* find(const std::vector<StateAttribute>& attributes, std::string_view name) {
    for (const auto& [key, value] : attributes)
        if (key == name) return &value;
    return nullptr;
}

bool rowHasChannels(std::int64_t format, std::size_t channels) {
    // The range is tested before the cast, as narrowing a huge value could turn it into a valid
    // row number.
    const InputBusFormatRow* row =
        format >= 1 && format <= 7 ? inputBusFormatRow(static_cast<InputBusFormat>(format)) : nullptr;
    return row != nullptr && row->channels == channels;
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

bool isStateElementName(std::string_view name) noexcept {
    if (name.size() != kStateElementName.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (lower(name[i]) != lower(kStateElementName[i])) return false;
    return true;
}

// Skips white space, takes one optional sign and stops at the first other character: " +7x" gives
// 7, "-3" gives -3. Text without leading digits gives 0, so callers cannot tell it from a real
// zero.
std::int64_t leadingDecimal(std::string_view text) noexcept {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value >= kSaturated ? kSaturated : value * 10 + (text[i] - '0');
    return negative ? -value : value;
}

std::vector<StateAttribute> stateAttributes(const SavedSettings& s) {
    std::vector<StateAttribute> out{
        {"version", "1"},
        {"role", s.role == 0 ? "Master" : "Stem"},
        {"stemName", s.stemName},
        {"busFormat", std::to_string(s.busFormat)},
    };
    for (std::size_t i = 0; i < kCounts.size(); ++i)
        out.emplace_back("busFormat" + std::to_string(kCounts[i]), std::to_string(s.busFormatByCount[i]));
    out.emplace_back("inputOrder", std::to_string(s.inputOrder));
    // Left out when unset, so that reading finds no mode either.
    if (s.transportSync) out.emplace_back("transportSync", std::string(RerovevTransportSync::text(*s.transportSync)));
    return out;
}

std::optional<SavedSettings> readStateAttributes(const std::vector<StateAttribute>& attributes) {
    SavedSettings s;
    const std::string* version = find(attributes, "version");
    if (version == nullptr || leadingDecimal(*version) != 1) return std::nullopt;
    const std::string* role = find(attributes, "role");
    if (role == nullptr || (*role != "Master" && *role != "Stem")) return std::nullopt;
    s.role = *role == "Master" ? 0 : 1;
    if (const std::string* name = find(attributes, "stemName")) s.stemName = *name;
    // Also covers the default name that stays in place when the attribute is absent.
    if (!validStemName(s.stemName)) return std::nullopt;
    const std::string* busFormat = find(attributes, "busFormat");
    // A missing busFormat becomes -1 and fails the range test, whereas a missing inputOrder below
    // means host order.
    const std::int64_t format = busFormat != nullptr ? leadingDecimal(*busFormat) : -1;
    if (format < 0 || format > 7) return std::nullopt;
    s.busFormat = static_cast<InputBusFormat>(format);
    const std::string* order = find(attributes, "inputOrder");
    const std::int64_t inputOrder = order != nullptr ? leadingDecimal(*order) : 0;
    if (inputOrder != kHostOrder && inputOrder != kFlatSmpteOrder) return std::nullopt;
    s.inputOrder = static_cast<InputOrder>(inputOrder);
    for (std::size_t i = 0; i < kCounts.size(); ++i) {
        const std::string* entry = find(attributes, "busFormat" + std::to_string(kCounts[i]));
        if (entry == nullptr) {
            // Without its own entry, a count inherits busFormat if that row has this many
            // channels, else 0. An entry that is present but does not fit its count rejects
            // everything instead.
            s.busFormatByCount[i] = rowHasChannels(format, kCounts[i]) ? s.busFormat : 0;
            continue;
        }
        const std::int64_t value = leadingDecimal(*entry);
        if (value != 0 && !rowHasChannels(value, kCounts[i])) return std::nullopt;
        s.busFormatByCount[i] = static_cast<InputBusFormat>(value);
    }
    RerovevTransportSync::Mode mode{};
    // The one lenient attribute: an unknown mode, or any mode on a stem, is ignored and the other
    // settings still load.
    if (const std::string* sync = find(attributes, "transportSync");
        sync != nullptr && s.role == 0 && RerovevTransportSync::parse(*sync, mode))
        s.transportSync = mode;
    return s;
}

} // namespace kirvo::rerovev
