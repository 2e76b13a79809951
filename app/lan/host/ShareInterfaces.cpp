/*
 * Reduces a list of interface addresses to the shareable ones and returns them as name and dotted
 * text in sorted order. Both the list and the private-address test come from the caller, so
 * nothing here queries the system.
 */
#include "lan/host/ShareInterfaces.h"

#include <algorithm>

namespace kirvo::lan {
namespace {

std::string dotted(const std::array<std::uint8_t, 4>& a) {
    std::string text;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (i > 0) text.push_back('.');
        text += std::to_string(a[i]);
    }
    return text;
}

} // namespace

std::vector<LanInterface> shareInterfaces(std::span<const InterfaceAddress> addresses, PrivateAddressTest isPrivate) {
    std::vector<LanInterface> kept;
    for (const InterfaceAddress& entry : addresses) {
        // The test for a present IPv4 address must stay ahead of isPrivate, which is handed the
        // dereferenced value.
        if (!entry.up || !entry.running || entry.loopback || !entry.ipv4 || !isPrivate(*entry.ipv4)) continue;
        kept.push_back({entry.name, dotted(*entry.ipv4)});
    }
    // Plain text order: "….10" before "….9" on the same interface.
    std::stable_sort(kept.begin(), kept.end(), [](const LanInterface& a, const LanInterface& b) {
        return a.name != b.name ? a.name < b.name : a.address < b.address;
    });
    return kept;
}

} // namespace kirvo::lan
