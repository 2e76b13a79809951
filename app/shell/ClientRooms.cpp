/*
 * Carries the route commands over to the room client, working in the room directory of the client
 * it holds. The bus format calls also translate between two control types: the client's control is
 * reduced to the shell's on the way out and rebuilt when the shell passes it back. Nothing is
 * cached between calls, so the control passed in must carry everything the client needs.
 */
#include "shell/ClientRooms.h"

namespace kirvo {
namespace {

std::optional<BusFormatControl> shellControl(const std::optional<RerovevRoomClient::BusFormatControl>& control) {
    if (!control) return std::nullopt;
    BusFormatControl out{control->uid, control->authorityEpoch, control->selection, {}};
    // The braces fill the shell's member by position, so this order must follow that type's
    // declaration. The client's request status and the member's own epoch are dropped here;
    // roomControl supplies them again.
    for (const auto& m : control->members)
        out.members.push_back({m.channels, m.format, m.sourceId, m.requestId, m.generation});
    return out;
}

/// A control the room client answered: every member with a request id was queued by it (the
/// shell's member keeps no request status).
RerovevRoomClient::BusFormatControl roomControl(const BusFormatControl& control) {
    RerovevRoomClient::BusFormatControl out{control.uid, control.authorityEpoch, control.selection, {}};
    for (const auto& m : control.members) {
        RerovevRoomClient::BusFormatMember member;
        member.sourceId = m.id;
        // The shell keeps the epoch once per control, so each rebuilt member gets the same one.
        member.authorityEpoch = control.authorityEpoch;
        member.channels = m.channels;
        member.format = m.format;
        member.generation = m.generation;
        member.requestId = m.requestId;
        // The status is derived from the request id: "0" gives "none", and another id such as "42"
        // gives "queued".
        member.requestStatus = m.requestId == "0" ? "none" : "queued";
        out.members.push_back(std::move(member));
    }
    return out;
}

} // namespace

bool ClientRouteRoom::resetRerovevRoute(const std::string& uid, const std::string& session, const std::string& epoch) {
    return RerovevRoomClient::resetRerovevRoute(room_.roomDirectory(), uid, session, epoch);
}

std::optional<std::string> ClientRouteRoom::rerovevHeal(const std::vector<std::string>& params) {
    return RerovevRoomClient::rerovevHeal(room_.roomDirectory(), params);
}

std::optional<BusFormatControl> ClientRouteRoom::busFormatControl(const std::string& uid) {
    return shellControl(RerovevRoomClient::busFormatControlOf(room_.roomDirectory(), uid));
}

std::optional<BusFormatControl> ClientRouteRoom::requestBusFormat(const BusFormatControl& control,
                                                                  std::int64_t format) {
    // Converts twice: the shell's control is rebuilt for the client, and the client's answer is
    // reduced again. An empty answer stays empty, which busFormatResult reports as unconfirmed.
    return shellControl(RerovevRoomClient::requestBusFormat(roomControl(control), format, room_.roomDirectory()));
}

std::vector<std::string> ClientRouteRoom::busFormatProgress(const BusFormatControl& control, std::int64_t format) {
    std::vector<std::string> words;
    // Gives one word per outcome, in the client's order; followChange matches the words to members
    // by index, so that order must be kept.
    for (const auto outcome : RerovevRoomClient::busFormatProgress(roomControl(control), format, room_.roomDirectory()))
        words.emplace_back(RerovevRoomClient::busFormatOutcomeText(outcome));
    return words;
}

} // namespace kirvo
