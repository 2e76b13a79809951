#pragma once
// The room client's own HTTP/1.0 GET to a loopback room server.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kirvo::room {

/** The request bytes of a GET of `path` with the bearer token; nothing when `path` does not begin
    with "/" or holds a byte outside visible ASCII. */
std::optional<std::string> loopbackRequest(std::int64_t port, std::string_view token, std::string_view path);

/** The body of a whole HTTP/1.x response with status 200 and a body of at most `maxBody` bytes
    (matching its Content-Length when one is given); nothing otherwise. */
std::optional<std::vector<std::uint8_t>> okResponseBody(std::string_view response, std::size_t maxBody);

/** One GET at 127.0.0.1:`port` within the room client's loopback deadline. */
std::optional<std::vector<std::uint8_t>> loopbackGet(std::int64_t port, std::string_view token, std::string_view path);

} // namespace kirvo::room
