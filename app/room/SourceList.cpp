/*
 * Lists a directory's sources, asking the authority first and reading the loopback rooms only when
 * it gives no usable state. The room readers add to one vector under a mutex, and the final sort
 * removes the effect of which finished first.
 */
#include <mutex>
#include <thread>

#include "room/RerovevRoomClient.h"
#include "room/RoomSources.h"

namespace kirvo {

std::vector<RerovevRoomClient::Source> RerovevRoomClient::sources(const std::string& directory) {
    const auto state = authority("L", directory, maxReplyPayloadBytes);
    if (state) {
        if (auto listed = room::authoritySources(state->line)) {
            room::sortByUid(*listed);
            return std::move(*listed);
        }
    }

    auto rooms = RerovevRoomClient::rooms(directory);
    // Also caps the number of threads started below.
    if (rooms.size() > maxLoopbackRooms) rooms.resize(maxLoopbackRooms);
    std::vector<Source> found;
    std::mutex foundMutex;
    const auto readRoom = [&](const Room& room) {
        const auto sourcesBody = get(room, "/sources");
        const auto groupsBody = get(room, "/groups");
        auto listed = room::loopbackSources(room, sourcesBody, groupsBody);
        // Locked only after both requests, so a slow room does not hold up the others.
        std::lock_guard lock(foundMutex);
        for (auto& source : listed) found.push_back(std::move(source));
    };
    // One reader per room, all at once: each read waits up to the loopback deadline.
    std::vector<std::thread> readers;
    for (const auto& room : rooms) {
        try {
            readers.emplace_back(readRoom, std::cref(room));
        } catch (const std::system_error&) {
            readRoom(room); // no thread to spare: read this room here
        }
    }
    // The readers use this function's locals by reference, so all must end before the result is
    // sorted and returned.
    for (auto& reader : readers) reader.join();
    room::sortByUid(found);
    return found;
}

} // namespace kirvo
