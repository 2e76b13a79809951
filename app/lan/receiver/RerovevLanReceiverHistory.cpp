// The programme history of a joined room: radar, distribution, timeline and archive, each read
// through the common history reader and then decoded for the native input or re-labelled for the
// page.

#include "lan/receiver/RerovevLanReceiver.h"

namespace kirvo {
namespace {

using Route = RerovevLanInventory::Route;

// Must match what uid() builds for a route of kind "M": this prefix, the room key and "-master".
// archiveWire tells the kinds apart by this text alone, before the room is asked anything.
constexpr std::string_view masterPrefix = "kirvo:connect:lan|m|";
// The counterpart for the other routes, where uid() ends in a digest of the route id. radarWire
// accepts only uids that start with it.
constexpr std::string_view groupPrefix = "kirvo:connect:lan|g|";
/// The radar of the native input asks for the newest hops at 10 per second, and a page of them
/// holds at most 600.
constexpr std::int64_t radarRate = 10;
// At radarRate, 600 hops span 60 seconds.
constexpr std::int64_t radarHops = 600;
// Used by the native timeline only; timelineWire passes on the rate its caller names.
constexpr std::int64_t timelineRate = 1;

// Turns a builder of request text into the RequestMaker that scopedRequest calls. The optional it
// returns is always filled, so refusing a request is left to readHistory, which checks epoch and
// session before it runs the maker.
RerovevLanReceiver::RequestMaker maker(std::function<std::string(const RerovevLanInventory&, const Route&)> build) {
    return [build = std::move(build)](const RerovevLanReceiver::Scope& scope, const Route& route) {
        const std::string request = build(scope.inventory, route);
        return std::optional(LanBytes(request.begin(), request.end()));
    };
}

// The session is copied into the closure because the returned maker outlives this call and its
// reference parameter.
RerovevLanReceiver::RequestMaker distribution(const std::string& session) {
    return maker([session](const RerovevLanInventory& inventory, const Route& route) {
        return inventory.distributionRequest(route, session);
    });
}

// Writes the position after which a page starts: 42 becomes "42" and no position becomes "-".
// Index 0 stays "0", so it is not mistaken for having no position.
std::string afterText(std::optional<std::uint64_t> after) {
    return after ? std::to_string(*after) : std::string("-");
}

} // namespace

std::optional<RerovevLanReceiver::JsonReply>
RerovevLanReceiver::readRadar_(const std::string& uid, const std::string& session, const std::string& epoch,
                               const std::string& after, std::int64_t rate) const {
    // Capturing by reference holds here because readHistory runs the maker before it returns,
    // while the arguments are still alive.
    return readHistory(uid, session, epoch, maker([&](const RerovevLanInventory& inventory, const Route& route) {
                           return inventory.radarRequest(route, session, after, rate);
                       }));
}

std::optional<RerovevLanReceiver::JsonReply>
RerovevLanReceiver::readTimeline_(const std::string& uid, const std::string& session, const std::string& epoch,
                                  const std::string& after, std::int64_t limit, std::int64_t rate) const {
    // The same by-reference capture as in readRadar_, valid for the same reason: the request is
    // built within this call.
    return readHistory(uid, session, epoch, maker([&](const RerovevLanInventory& inventory, const Route& route) {
                           return inventory.timelineRequest(route, session, after, limit, rate);
                       }));
}

// Reads the newest hops of a programme and projects them onto it. The programme has to carry the
// epoch it was read under, which programme() fills in; once the room has moved to another epoch,
// readHistory refuses and the result is empty.
std::optional<RerovevRoomClient::ProgrammeRadar>
RerovevLanReceiver::programmeRadar(const std::string& uid, const RerovevRoomClient::Programme& programme) const {
    // Without an epoch there is nothing to compare with the joined room, so no request is sent.
    if (!programme.authorityEpoch) return std::nullopt;
    const auto read =
        readRadar_(uid, std::to_string(programme.sessionSerial), *programme.authorityEpoch, "-", radarRate);
    // A group can also answer a radar request, but only a route of kind "M" is decoded as a
    // programme.
    if (!read || read->route.kind != "M") return std::nullopt;
    // The empty position and radarHops repeat what the request asked for: no position to start
    // after, and a page of at most 600 hops.
    const auto page = RerovevRoomClient::decodeProgrammeHops(read->json, read->route.id, programme.sessionSerial,
                                                             std::nullopt, radarHops);
    if (!page) return std::nullopt;
    return RerovevRoomClient::projectProgrammeRadar(*page, programme);
}

std::optional<RerovevRoomClient::ProgrammeDistribution>
RerovevLanReceiver::programmeDistribution(const std::string& uid, std::uint64_t session,
                                          const std::string& epoch) const {
    // One text serves both the session check in readHistory and the request itself, so the two
    // cannot name different sessions.
    const std::string text = std::to_string(session);
    const auto read = readHistory(uid, text, epoch, distribution(text));
    if (!read) return std::nullopt;
    return RerovevRoomClient::decodeProgrammeDistribution(read->json, read->route.id, session);
}

// Returns one page. The caller moves on by passing a later afterIndex, and an empty one asks
// without a position.
std::optional<RerovevRoomClient::ProgrammeTimelinePage>
RerovevLanReceiver::programmeTimeline(const std::string& uid, std::uint64_t session, const std::string& epoch,
                                      std::optional<std::uint64_t> afterIndex, std::int64_t limit) const {
    const auto read = readTimeline_(uid, std::to_string(session), epoch, afterText(afterIndex), limit, timelineRate);
    if (!read) return std::nullopt;
    // The decoder gets the same position, limit and epoch that were asked for, so that the page
    // can be held against its request.
    return RerovevRoomClient::decodeProgrammeTimeline(read->json, read->route.id, session, afterIndex, limit, epoch);
}

// Archive for the page: only uids with the master prefix are served, and any failure on the way,
// from an unknown uid to a reply that does not fit, ends in the same empty result.
std::optional<LanBytes> RerovevLanReceiver::archiveWire(const std::string& uid, const std::string& session,
                                                        const std::string& epoch,
                                                        const std::vector<std::string>& fields) const {
    if (!uid.starts_with(masterPrefix)) return std::nullopt;
    const auto read =
        readHistory(uid, session, epoch, maker([&](const RerovevLanInventory& inventory, const Route& route) {
                        return inventory.archiveRequest(route, session, fields);
                    }));
    // The reply is re-labelled with the uid the caller used, because the page knows the source by
    // that and not by the room's own route id.
    return read ? aliasWire(read->json, uid) : std::nullopt;
}

std::optional<LanBytes> RerovevLanReceiver::radarWire(const std::string& uid, const std::string& session,
                                                      const std::string& epoch, const std::string& after,
                                                      std::int64_t rate) const {
    // The opposite choice to archiveWire: here a master uid is turned away before any request is
    // made.
    if (!uid.starts_with(groupPrefix)) return std::nullopt;
    const auto read = readRadar_(uid, session, epoch, after, rate);
    return read ? aliasWire(read->json, uid) : std::nullopt;
}

// Has no prefix check, so masters and groups are both served. For a group, readHistory does not
// compare the session with the room's current one.
std::optional<LanBytes> RerovevLanReceiver::distributionWire(const std::string& uid, const std::string& session,
                                                             const std::string& epoch) const {
    const auto read = readHistory(uid, session, epoch, distribution(session));
    return read ? aliasWire(read->json, uid) : std::nullopt;
}

// Position, limit and rate go into the request as the caller gave them; no range is checked here.
std::optional<LanBytes> RerovevLanReceiver::timelineWire(const std::string& uid, const std::string& session,
                                                         const std::string& epoch, const std::string& after,
                                                         std::int64_t limit, std::int64_t rate) const {
    const auto read = readTimeline_(uid, session, epoch, after, limit, rate);
    return read ? aliasWire(read->json, uid) : std::nullopt;
}

} // namespace kirvo
