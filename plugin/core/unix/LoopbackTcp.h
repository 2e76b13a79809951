#pragma once
// IPv4 loopback stream sockets: a listener on a port the system picks, and a client connection to it.

#include <cstdint>

#include "unix/UniqueFd.h"

namespace kirvo::platform {

/** A close-on-exec IPv4 stream socket bound to 127.0.0.1 with port 0 and listening with `backlog`;
    `port` receives the bound port (host order). Invalid (and `port` untouched) on any failure. */
UniqueFd listenLoopbackTcp(int backlog, std::uint16_t& port);

/** A close-on-exec stream socket connected to 127.0.0.1:`port`; invalid on failure. */
UniqueFd connectLoopbackTcp(std::uint16_t port);

} // namespace kirvo::platform
