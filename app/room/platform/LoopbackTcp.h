#pragma once
// One request-and-response exchange with a loopback TCP server (127.0.0.1) under one deadline.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kirvo::room::platform {

/** Connects to 127.0.0.1:`port`, sends `request`, and reads until the server closes. Nothing
    when `deadline` (steady clock) passes first, on any socket error, or when more than `maxBytes`
    arrive. */
std::optional<std::string> loopbackExchange(int port, std::string_view request, std::size_t maxBytes,
                                            std::chrono::steady_clock::time_point deadline);

} // namespace kirvo::room::platform
