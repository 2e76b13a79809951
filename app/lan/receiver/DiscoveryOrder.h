#pragma once

// The order of the discovered-room list: the room the current selection pins first, then by the
// name lower-cased in the user's locale (NFC, compared by code point, no collation), then by id.

#include <optional>
#include <string>
#include <string_view>

namespace kirvo::lan {

/// `name` lower-cased in the user's locale and in NFC, as UTF-8 (whose byte order is code point
/// order). Ill-formed UTF-8 reads with U+FFFD in place of each broken sequence.
std::string discoveryNameKey(std::string_view name);

/// What the order reads of one room.
struct DiscoveryOrderEntry {
    std::string_view id;
    std::string_view nameKey; ///< discoveryNameKey of the room's name
    const std::optional<std::string>& fingerprint;
};

/// True when `a` comes before `b`; `preferred` is the fingerprint the selection pins, if any.
bool discoveryBefore(const DiscoveryOrderEntry& a, const DiscoveryOrderEntry& b,
                     const std::optional<std::string>& preferred);

} // namespace kirvo::lan
