// Loudness, plain RMS and history replies of a joined room, accepted only when they name the
// route that was asked and the room state the request was pinned to (the checks themselves are
// the LAN reply rules).

#include "lan/LanReplies.h"
#include "lan/receiver/RerovevLanReceiver.h"
#include "room/PcmTiming.h"

namespace kirvo {
namespace {

using Route = RerovevLanInventory::Route;

// A view into the reply and no copy, so the bytes must outlive it. Text that is kept longer is
// copied into a string first.
std::string_view textOf(const LanBytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

} // namespace

// The common read behind programme() and loudnessWire(). The scope and route travel on with the
// text, so that callers decode against the state the request was built from and not against a
// newer one.
std::optional<RerovevLanReceiver::JsonReply> RerovevLanReceiver::readLoudness(const std::string& uid) const {
    auto result = scopedRequest(uid, [](const Scope& scope, const Route& route) {
        const std::string request = scope.inventory.loudnessRequest(route);
        return std::optional(LanBytes(request.begin(), request.end()));
    });
    if (!result || !lan::loudnessReplyFits(textOf(result->reply), result->scope.inventory, result->route))
        return std::nullopt;
    // The text is copied out before the scope and route are moved, as the result and its buffer
    // end with this call.
    return JsonReply{std::string(textOf(result->reply)), std::move(result->scope), std::move(result->route)};
}

// Decodes the reply of a master route as a programme; a group gives nothing here, though
// loudnessWire would serve it.
std::optional<RerovevRoomClient::Programme> RerovevLanReceiver::programme(const std::string& uid) const {
    const auto read = readLoudness(uid);
    if (!read || read->route.kind != "M") return std::nullopt;
    // The inventory keeps the serial as text, while the decoder wants a number. Text that is not a
    // canonical unsigned decimal ends the read.
    const auto serial = room::canonicalUnsignedDecimal(read->scope.inventory.sessionSerial);
    if (!serial) return std::nullopt;
    auto programme = RerovevRoomClient::decodeProgramme(read->json, read->route.id, *serial);
    if (!programme) return std::nullopt;
    // The epoch comes from the scope and not from the decoded reply. programmeRadar needs it later
    // to ask for the history of this same programme.
    programme->authorityEpoch = read->scope.inventory.authorityEpoch;
    return programme;
}

// Unlike programme(), serves masters and groups alike and hands on the reply text under the
// caller's uid.
std::optional<LanBytes> RerovevLanReceiver::loudnessWire(const std::string& uid) const {
    const auto read = readLoudness(uid);
    if (!read) return std::nullopt;
    return aliasWire(read->json, uid);
}

std::optional<LanBytes> RerovevLanReceiver::aliasWire(std::string_view reply, std::string_view uid) {
    return lan::aliasWire(reply, uid);
}

std::optional<RerovevRoomClient::PlainRms> RerovevLanReceiver::plainRms(const std::string& uid) const {
    const auto result = scopedRequest(uid, [](const Scope& scope, const Route& route) {
        // An empty request makes scopedRequest stop before it sends anything, so a room that does
        // not offer plain RMS is not asked.
        if (!scope.inventory.plainRms) return std::optional<LanBytes>();
        const std::string request = scope.inventory.plainRmsRequest(route);
        return std::optional(LanBytes(request.begin(), request.end()));
    });
    if (!result) return std::nullopt;
    return lan::plainRmsReply(textOf(result->reply), result->scope.inventory, result->route, uid);
}

// The common reader of radar, timeline, distribution and archive. Epoch and session are compared
// with the scope before the maker runs, so a request for a past state costs no round trip.
std::optional<RerovevLanReceiver::JsonReply> RerovevLanReceiver::readHistory(const std::string& uid,
                                                                             const std::string& session,
                                                                             const std::string& epoch,
                                                                             const RequestMaker& make) const {
    auto result = scopedRequest(uid, [&](const Scope& scope, const Route& route) -> std::optional<LanBytes> {
        // A group is read whatever session the caller names.
        if (epoch != scope.inventory.authorityEpoch || (route.kind == "M" && session != scope.inventory.sessionSerial))
            return std::nullopt;
        return make(scope, route);
    });
    // The reply is held against the session the caller named, which for a group may differ from
    // the inventory's.
    if (!result || !lan::historyReplyFits(textOf(result->reply), result->scope.inventory, result->route, session))
        return std::nullopt;
    return JsonReply{std::string(textOf(result->reply)), std::move(result->scope), std::move(result->route)};
}

} // namespace kirvo
