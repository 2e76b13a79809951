/*
 * Copies what getifaddrs reports about the machine's network interfaces into InterfaceAddress
 * records, and looks up an interface's kernel index by name. The system lists an interface once
 * per address, so one name can fill several records.
 */
#include "lan/host/ShareInterfaces.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <memory>

namespace kirvo::lan {

std::vector<InterfaceAddress> systemInterfaceAddresses() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return {};
    const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owned(list, &::freeifaddrs);
    std::vector<InterfaceAddress> entries;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        InterfaceAddress entry;
        entry.name = i->ifa_name ? i->ifa_name : "";
        entry.up = (i->ifa_flags & IFF_UP) != 0;
        entry.running = (i->ifa_flags & IFF_RUNNING) != 0;
        entry.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
            const auto* b = reinterpret_cast<const std::uint8_t*>(&in->sin_addr.s_addr);
            entry.ipv4 = std::array<std::uint8_t, 4>{b[0], b[1], b[2], b[3]};
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::optional<int> interfaceIndex(const std::string& name) {
    const unsigned index = ::if_nametoindex(name.c_str());
    if (index == 0) return std::nullopt;
    return static_cast<int>(index);
}

} // namespace kirvo::lan
