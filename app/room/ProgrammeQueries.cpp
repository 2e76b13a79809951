// The programme queries of the room's master: route, one exchange, one JSON object, the session
// echo, then the decoder of ProgrammeDecoding.cpp or TimelineDecoding.cpp.

#include <string>

#include "room/RerovevRoomClient.h"
#include "room/RoomJson.h"

namespace kirvo {
namespace {

using Client = RerovevRoomClient;

/// The id of a master route; nothing for any other uid.
std::optional<std::string> masterRoute(std::string_view uid) {
    // Stem and group uids stop here, before any exchange with the authority.
    const auto route = Client::sharedWireRoute(uid);
    if (!route || route->kind != 'm') return std::nullopt;
    return route->id;
}

// The view borrows the bytes, so the vector must outlive every use of it.
std::string_view text(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

/// The payload of a paged query whose "sessionSerial" echoes `session`.
std::optional<std::vector<std::uint8_t>> pagedReply(const std::string& directory, const std::string& command,
                                                    std::uint64_t session) {
    auto reply = Client::authority(command, directory, Client::maxReplyPayloadBytes);
    // An "ERR" line arrives as a reply without payload and ends here.
    if (!reply || !reply->payload) return std::nullopt;
    const auto document = room::parseObject(text(*reply->payload));
    // An absent echo compares unequal to any number, so a reply without "sessionSerial" is refused
    // like one from another session.
    if (!document || room::integerAt<std::uint64_t>(document->root(), "sessionSerial") != session) return std::nullopt;
    // A member of a local is not moved implicitly; without std::move up to 1.1 MB would be copied.
    return std::move(reply->payload);
}

} // namespace

std::optional<Client::Programme> Client::programmeOf(const std::string& directory, std::string_view uid) {
    const auto id = masterRoute(uid);
    if (!id) return std::nullopt;
    // This answer is the reply line itself, not a payload. No session is expected beforehand: the
    // serial is read from the reply, and callers pass it on to the paged queries. A serial of 0 is
    // refused by decodeProgramme.
    const auto reply = authority("M", directory, maxReplyPayloadBytes);
    if (!reply) return std::nullopt;
    const auto document = room::parseObject(reply->line);
    if (!document) return std::nullopt;
    const auto session = room::integerAt<std::uint64_t>(document->root(), "sessionSerial");
    if (!session) return std::nullopt;
    return decodeProgramme(reply->line, *id, *session);
}

std::optional<Client::ProgrammePage> Client::programmeHops(const std::string& directory, std::string_view uid,
                                                           std::uint64_t expectedSessionSerial,
                                                           std::optional<std::uint64_t> afterOrdinal,
                                                           std::int64_t limit, bool recent) {
    const auto id = masterRoute(uid);
    const std::int64_t maxLimit = recent ? radarSlots : maxHopPageRows;
    // All arguments are checked before anything is sent. A recent page takes no cursor because the
    // "V" command has no field for one.
    if (!id || expectedSessionSerial == 0 || limit < 1 || limit > maxLimit || (recent && afterOrdinal))
        return std::nullopt;
    const std::string session = std::to_string(expectedSessionSerial);
    // Id "main" in session 7 gives the tab-separated fields V, main, 7, 600 for the newest hops,
    // or J, main, 7, -, 256 for a first page without a cursor.
    const std::string command = recent ? "V\t" + *id + "\t" + session + "\t" + std::to_string(limit)
                                       : "J\t" + *id + "\t" + session + "\t" +
                                             (afterOrdinal ? std::to_string(*afterOrdinal) : "-") + "\t" +
                                             std::to_string(limit);
    const auto payload = pagedReply(directory, command, expectedSessionSerial);
    if (!payload) return std::nullopt;
    // Cursor and limit go to the decoder too, so the rows are held to what was asked.
    return decodeProgrammeHops(text(*payload), *id, expectedSessionSerial, afterOrdinal, limit);
}

std::optional<Client::ProgrammeRadar> Client::programmeRadarOf(const std::string& directory, std::string_view uid,
                                                               const Programme& programme) {
    // The summary has to be read first, as its serial selects the session. If the room has moved
    // to another session since, the echo check fails; a new generation is caught by the
    // projection.
    const auto page = programmeHops(directory, uid, programme.sessionSerial, std::nullopt, radarSlots, true);
    if (!page) return std::nullopt;
    return projectProgrammeRadar(*page, programme);
}

std::optional<Client::ProgrammeDistribution> Client::programmeDistributionOf(const std::string& directory,
                                                                             std::string_view uid,
                                                                             std::uint64_t expectedSessionSerial) {
    const auto id = masterRoute(uid);
    if (!id || expectedSessionSerial == 0) return std::nullopt;
    // The serial is both sent and compared with the echo, so counts of another session are not
    // returned.
    const auto payload =
        pagedReply(directory, "D\t" + *id + "\t" + std::to_string(expectedSessionSerial), expectedSessionSerial);
    if (!payload) return std::nullopt;
    return decodeProgrammeDistribution(text(*payload), *id, expectedSessionSerial);
}

std::optional<Client::ProgrammeTimelinePage>
Client::programmeTimelineOf(const std::string& directory, std::string_view uid, std::uint64_t expectedSessionSerial,
                            std::optional<std::uint64_t> afterIndex, std::int64_t limit) {
    const auto route = sharedWireRoute(uid);
    if (!route || route->kind != 'm' || expectedSessionSerial == 0 || limit < 1 || limit > maxTimelinePageRows)
        return std::nullopt;
    // A "-" in the cursor field asks without a starting index, as in W, main, 7, -, 1024.
    const std::string command = "W\t" + route->id + "\t" + std::to_string(expectedSessionSerial) + "\t" +
                                (afterIndex ? std::to_string(*afterIndex) : "-") + "\t" + std::to_string(limit);
    const auto payload = pagedReply(directory, command, expectedSessionSerial);
    if (!payload) return std::nullopt;
    // No authority epoch is passed, which selects the local form of the rows.
    return decodeProgrammeTimeline(text(*payload), route->id, expectedSessionSerial, afterIndex, limit, std::nullopt);
}

} // namespace kirvo
