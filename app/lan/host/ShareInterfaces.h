#pragma once

// The interfaces a room may be shared on: every IPv4 address of an interface that is up and
// running, not loopback, and private or link-local (the transport's private-address test),
// sorted by interface name, then by address text. An interface with several such addresses
// gives several entries.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/LanServices.h"

namespace kirvo::lan {

/// One address of one interface, as the system lists them.
struct InterfaceAddress {
    std::string name;
    bool up = false;
    bool running = false;
    bool loopback = false;
    std::optional<std::array<std::uint8_t, 4>> ipv4; ///< none for another family or no address
};

/// The transport's private-address test (10/8, 172.16/12, 192.168/16, 169.254/16).
using PrivateAddressTest = bool (*)(std::array<std::uint8_t, 4>);

std::vector<LanInterface> shareInterfaces(std::span<const InterfaceAddress> addresses, PrivateAddressTest isPrivate);

/// The system's list (getifaddrs), read afresh; empty when it cannot be read
/// (platform/SystemInterfaces.cpp).
std::vector<InterfaceAddress> systemInterfaceAddresses();
/// The index of the interface named `name` (if_nametoindex), or nothing.
std::optional<int> interfaceIndex(const std::string& name);

} // namespace kirvo::lan
