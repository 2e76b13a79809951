/*
 * Derives the per-user room directory from the real user id and splits a shared uid into its kind
 * letter and checked id, giving nothing at the first part that does not fit.
 */
#include "room/RerovevRoomClient.h"

#include <unistd.h>

#include "room/WireText.h"

namespace kirvo {
namespace {

constexpr std::size_t maxRouteIdBytes = 128;

} // namespace

std::string RerovevRoomClient::directory() {
    return std::string(directoryPrefix) + std::to_string(::getuid());
}

std::optional<RerovevRoomClient::WireRoute> RerovevRoomClient::sharedWireRoute(std::string_view uid) {
    constexpr std::string_view shared = "kirvo:connect:shared|";
    if (!uid.starts_with(shared)) return std::nullopt;
    const std::string_view rest = uid.substr(shared.size());
    // The shortest valid rest is three bytes, such as "m|a"; this also makes both index reads
    // valid.
    if (rest.size() < 3 || rest[1] != '|') return std::nullopt;
    const char kind = rest[0];
    if (kind != 'm' && kind != 's' && kind != 'g') return std::nullopt;
    const std::string_view id = rest.substr(2);
    if (!room::isIdentifier(id, maxRouteIdBytes)) return std::nullopt;
    return WireRoute{kind, std::string(id)};
}

} // namespace kirvo
