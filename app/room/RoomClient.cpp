/*
 * Looks up room sources, reads PCM from them through the room directory, and picks the status text
 * for when no PCM is available.
 */
#include "room/RoomClient.h"

#include "room/RoomSources.h"

namespace kirvo {

std::optional<RerovevRoomClient::Source> RoomClient::localMaster() {
    for (auto& candidate : sources()) {
        const auto route = sharedWireRoute(candidate.uid);
        // The room id alone is not enough: the uid must also yield a route of kind 'm'. The first
        // match wins.
        if (candidate.roomId == "local" && route && route->kind == 'm') return std::move(candidate);
    }
    return std::nullopt;
}

std::optional<RerovevRoomClient::Source> RoomClient::source(const std::string& uid, const std::string& directory) {
    return listedSource(uid, directory);
}

std::optional<RerovevRoomClient::PCM> RoomClient::take(const Source& source, std::int64_t frames,
                                                       std::int64_t stemDelayMs) {
    return takeFrom(roomDirectory(), source, frames, stemDelayMs);
}

std::string RoomClient::unavailablePCMStatus(const Source& source) {
    const auto route = sharedWireRoute(source.uid);
    if (route && route->kind == 'm') {
        // With no authority reply, or no status in its line, control falls through to the listing
        // check below.
        const auto state = authority("L", roomDirectory(), maxReplyPayloadBytes);
        if (state) {
            if (auto status = room::masterStatus(state->line, source)) return std::move(*status);
        }
    }
    // The parameter hides the method of the same name, hence this->.
    return this->source(source.uid, roomDirectory()) ? "idle" : "offline";
}

} // namespace kirvo
