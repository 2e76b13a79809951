// The joined room's routes as sources of the application: device rows, the native input's source
// records and its PCM windows, and the raw analysis packets the page reads.

#include "lan/receiver/RerovevLanReceiver.h"

namespace kirvo {
namespace {

/// The size of an analysis packet's header, which every packet starts with.
constexpr std::size_t packetHeaderBytes = 67;
// The first four bytes of a packet, compared in takePCM once the length is known to cover the
// header.
constexpr std::string_view packetMagic = "KRAV";

// The optional must be filled, as it is read without a test; both callers check it first.
LanBytes requestBytes(const std::optional<std::string>& request) {
    return LanBytes(request->begin(), request->end());
}

} // namespace

// The delay that really applies: the requested one for a group when the room offers both timed PCM
// and timed stem sync, otherwise 0. With 250 requested, such a group gets 250 and a master gets 0.
// The request and the stream id must both use this value, or a cursor would not match its own
// stream.
std::int64_t RerovevLanReceiver::nativeStemDelay(const RerovevLanInventory& inventory,
                                                 const RerovevLanInventory::Route& route, std::int64_t requested) {
    return route.kind == "G" && inventory.timedPCM && inventory.timedStemSyncPCM ? requested : 0;
}

JsonValue::Array RerovevLanReceiver::nativeSources() const {
    JsonValue::Array out;
    // A copy of the scope, so the rows below describe one inventory even if a poll replaces it
    // meanwhile. With no room the list is empty.
    const auto scope = this->scope();
    if (!scope) return out;
    for (const auto& route : scope->inventory.routes) {
        const bool group = route.kind == "G";
        out.emplace_back(JsonValue::Object{
            {"uid", uid(route, scope->roomKey)},
            {"name", "LAN · " + route.name},
            {"channels", static_cast<std::int64_t>(route.labels.size())},
            {"sampleRate", route.sampleRate},
            {"kind", "rerovev"},
            {"labels", JsonValue::Array(route.labels.begin(), route.labels.end())},
            {"roomId", "lan-" + scope->roomKey},
            {"stemName", group ? route.name : std::string()},
            {"canBusFormat", canBusFormat(scope->inventory, route)},
        });
    }
    return out;
}

std::optional<RerovevRoomClient::Source> RerovevLanReceiver::source(const std::string& uid) const {
    const auto scope = this->scope();
    if (!scope) return std::nullopt;
    // Looks the uid up in the scope's map instead of taking it apart, so a uid of an earlier room
    // or a vanished route gives nothing.
    const auto found = scope->uids.find(uid);
    if (found == scope->uids.end()) return std::nullopt;
    const auto& route = found->second;
    RerovevRoomClient::Source out;
    out.uid = uid;
    out.id = route.id;
    out.isGroup = route.kind == "G";
    out.name = "LAN · " + route.name;
    out.labels = route.labels;
    out.rate = route.sampleRate;
    out.roomId = "lan-" + scope->roomKey;
    out.lan = true;
    out.supportsPlainRms = scope->inventory.plainRms;
    return out;
}

// Fetches a window of PCM, continuing after the caller's cursor where that still belongs to the
// same stream. The stream id is written into the result so that the next call can make this
// comparison.
std::optional<RerovevRoomClient::PCM>
RerovevLanReceiver::takeNativePCM(const RerovevRoomClient::Source& source, std::int64_t frames,
                                  const std::optional<RerovevRoomClient::PCMCursor>& since,
                                  std::int64_t stemDelayMs) const {
    const auto result = scopedRequest(source.uid, [&](const Scope& scope, const RerovevLanInventory::Route& route) {
        // Worked out from the scope given to the maker, since the route may have lost or gained
        // timed delivery since the last window.
        const std::int64_t delay = nativeStemDelay(scope.inventory, route, stemDelayMs);
        std::optional<RerovevLanInventory::Cursor> cursor;
        // A cursor of another stream (a reset room, a new session, another delay) is not sent on.
        if (since && since->stream == streamID(scope, route, delay))
            cursor = RerovevLanInventory::Cursor{since->generation, since->epoch, since->end};
        // The builder may decline, which gives an empty request and ends the read without an
        // exchange.
        auto request = scope.inventory.pcmRequest(route.id, frames, scope.inventory.timedPCM, delay, cursor);
        return request ? std::optional(requestBytes(request)) : std::nullopt;
    });
    if (!result) return std::nullopt;
    // Decoded against the scope and route the request was built from.
    auto pcm = result->scope.inventory.timedPCM ? RerovevRoomClient::decodeTimedLanPCM(result->reply, source, frames)
                                                : RerovevRoomClient::decodePCM(result->reply, source, frames, false);
    if (!pcm) return std::nullopt;
    // Uses the effective delay again, not the requested one. For a master asked with 250 both
    // sides say 0, so the cursor stays valid.
    pcm->lanStream =
        streamID(result->scope, result->route, nativeStemDelay(result->scope.inventory, result->route, stemDelayMs));
    return pcm;
}

// Raw packet for the page: untimed and without a cursor, so each call stands alone. The delay goes
// to the request builder as given, without nativeStemDelay.
std::optional<LanBytes> RerovevLanReceiver::takePCM(const std::string& uid, std::int64_t frames,
                                                    std::int64_t stemDelayMs) const {
    auto result = scopedRequest(uid, [&](const Scope& scope, const RerovevLanInventory::Route& route) {
        auto request = scope.inventory.pcmRequest(route.id, frames, false, stemDelayMs, std::nullopt);
        return request ? std::optional(requestBytes(request)) : std::nullopt;
    });
    // The length is tested first, so the comparison of the first four bytes cannot run past a
    // short reply. Nothing beyond these two checks is decoded.
    if (!result || result->reply.size() < packetHeaderBytes ||
        !std::equal(packetMagic.begin(), packetMagic.end(), result->reply.begin()))
        return std::nullopt;
    return std::move(result->reply);
}

} // namespace kirvo
