/*
 * Checks replies from a joined room against the route and inventory the request was built from,
 * and relabels them for the caller. Each JSON check compares the names and serials inside the
 * reply with the expected ones, and a mismatch gives false or nothing rather than a partial
 * result. The host knows a route by its shared uid or id while the caller knows it by a LAN uid,
 * so replies are first matched under the host's name and only then given the caller's uid or
 * alias.
 */
#include "lan/LanReplies.h"

#include "json/JsonValue.h"
#include "limits/Utf8.h"
#include "logic/rerovev-read/RerovevLimits.h"
#include "room/PcmTiming.h"
#include "room/RoomJson.h"

namespace kirvo::lan {
namespace {

/// A non-zero unsigned decimal without sign or leading zeros.
bool canonicalSerial(std::optional<std::string_view> text) {
    if (!text) return false;
    const auto value = room::canonicalUnsignedDecimal(*text);
    return value && *value != 0;
}

} // namespace

// Any kind other than M becomes g|, which fits a decoded inventory because its routes are M or G
// only. A master with id main ends in m|main.
std::string sharedRouteUid(const RerovevLanInventory::Route& route) {
    std::string uid(rerovevAuthorityRead::kSharedUidPrefix);
    uid.append(route.kind == "M" ? "m|" : "g|").append(route.id);
    return uid;
}

std::string sharedStemUid(std::string_view sourceId) {
    std::string uid(rerovevAuthorityRead::kSharedUidPrefix);
    uid.append("s|").append(sourceId);
    return uid;
}

std::optional<RerovevRoomClient::BusFormatControl> decodeFormat(std::span<const std::uint8_t> reply,
                                                                std::string_view uid,
                                                                const RerovevLanInventory::Route& route,
                                                                std::string_view epoch) {
    if (reply.size() > maxFormatReply) return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(reply.data()), reply.size());
    if (!limits::isWellFormedUtf8(text)) return std::nullopt;
    // The reply is matched against the route's shared uid, not the caller's `uid`, which is put on
    // only in the returned control.
    auto decoded = RerovevRoomClient::decodeBusFormatReply(text, sharedRouteUid(route));
    if (!decoded || decoded->authorityEpoch != epoch) return std::nullopt;
    const auto channels = static_cast<std::int64_t>(route.labels.size());
    std::string selection;
    for (const auto& member : decoded->members) {
        if (member.channels != channels || !member.selection) return std::nullopt;
        // A selection must open with its own member's source and generation. For source a at
        // generation 3 the head is "a=3:", so "a=3:vox" passes with stem vox, and "a=2:vox" fails
        // as belonging to another generation.
        const std::string head = member.sourceId + "=" + std::to_string(member.generation) + ":";
        if (!member.selection->starts_with(head)) return std::nullopt;
        const auto stem = std::string_view(*member.selection).substr(head.size());
        if (!RerovevRoomClient::sharedWireRoute(sharedStemUid(stem))) return std::nullopt;
        // Joins the members in reply order, for example "a=3:vox,b=1:drum".
        if (!selection.empty()) selection += ',';
        selection += *member.selection;
    }
    // A G route's own selection must equal the one rebuilt from its members, so order counts too.
    // For M the rebuilt text is returned without this comparison.
    if (route.kind == "G" && selection != decoded->selection) return std::nullopt;
    return RerovevRoomClient::BusFormatControl{std::string(uid), std::string(epoch), std::move(selection),
                                               std::move(decoded->members)};
}

bool healReplyNames(std::string_view reply, std::string_view sourceId, std::string_view session,
                    std::string_view epoch) {
    const auto document = room::parseObject(reply);
    if (!document) return false;
    const auto object = document->root();
    // A missing member is an empty optional, which never equals a string, so absence fails like a
    // wrong value.
    return room::textAt(object, "sourceId") == sourceId && room::textAt(object, "sessionSerial") == session &&
           room::textAt(object, "resetAuthorityEpoch") == epoch;
}

bool loudnessReplyFits(std::string_view reply, const RerovevLanInventory& inventory,
                       const RerovevLanInventory::Route& route) {
    if (reply.size() > maxLoudnessReply) return false;
    const auto document = room::parseObject(reply);
    if (!document) return false;
    const auto object = document->root();
    const auto serial = room::textAt(object, "sessionSerial");
    // canonicalSerial also rejects a missing serial, so it must stay ahead of the dereference in
    // the master test. A G route may carry any non-zero serial, as the inventory pins only the
    // master's.
    return room::textAt(object, "sourceId") == route.id &&
           room::textAt(object, "resetAuthorityEpoch") == inventory.authorityEpoch && canonicalSerial(serial) &&
           (route.kind != "M" || *serial == inventory.sessionSerial);
}

bool historyReplyFits(std::string_view reply, const RerovevLanInventory& inventory,
                      const RerovevLanInventory::Route& route, std::string_view session) {
    const auto document = room::parseObject(reply);
    if (!document) return false;
    const auto object = document->root();
    return room::textAt(object, "sourceId") == route.id && room::textAt(object, "sessionSerial") == session &&
           room::textAt(object, "resetAuthorityEpoch") == inventory.authorityEpoch;
}

std::optional<RerovevRoomClient::PlainRms> plainRmsReply(std::string_view reply, const RerovevLanInventory& inventory,
                                                         const RerovevLanInventory::Route& route,
                                                         std::string_view uid) {
    if (reply.size() > maxPlainRmsReply) return std::nullopt;
    const auto document = room::parseObject(reply);
    // Five is the epoch checked next plus the four members copied below, so a reply with an extra
    // member fails.
    if (!document || room::memberCount(reply) != 5) return std::nullopt;
    if (room::textAt(document->root(), "resetAuthorityEpoch") != inventory.authorityEpoch) return std::nullopt;
    // The other four members, as received, are the local room's reply.
    std::string rest = "{";
    // Rebuilds an object without the epoch from the raw member text, so numbers reach the decoder
    // spelled as they were received.
    for (const std::string_view key : {"sourceId", "generation", "sessionSerial", "plainRms"}) {
        const auto raw = room::rawMember(reply, key);
        if (!raw) return std::nullopt;
        if (rest.size() > 1) rest += ',';
        rest += JsonValue(key).toJson() + ":" + std::string(*raw);
    }
    rest += "}";
    const auto decoded = RerovevRoomClient::decodePlainRms(rest, route.id);
    const auto alias = aliasOf(uid);
    if (!decoded || !alias) return std::nullopt;
    // The master's session is known from the inventory and must match; a G route's is taken from
    // the reply.
    if (route.kind == "M" && std::to_string(decoded->sessionSerial) != inventory.sessionSerial) return std::nullopt;
    return RerovevRoomClient::PlainRms{std::string(*alias), decoded->generation, decoded->sessionSerial, decoded->value,
                                       inventory.authorityEpoch};
}

// Trailing bars are dropped first: "x|m|main||" gives main, "main" gives itself, and "||" gives
// nothing. The result is a view into `uid`, which must outlive it.
std::optional<std::string_view> aliasOf(std::string_view uid) {
    while (!uid.empty() && uid.back() == '|') uid.remove_suffix(1);
    if (uid.empty()) return std::nullopt;
    const auto bar = uid.rfind('|');
    return bar == std::string_view::npos ? uid : uid.substr(bar + 1);
}

std::optional<LanBytes> aliasWire(std::string_view reply, std::string_view uid) {
    const auto alias = aliasOf(uid);
    if (!alias || !room::parseObject(reply)) return std::nullopt;
    // "sourceId" is replaced where it stands, or added last.
    const std::string value = JsonValue(*alias).toJson();
    std::string out(reply);
    // Trimming makes the closing brace the last character, which the append branch removes. Only
    // the end is cut, so offsets taken from `reply` still fit `out`.
    while (!out.empty() && (out.back() == ' ' || out.back() == '\n' || out.back() == '\r' || out.back() == '\t'))
        out.pop_back();
    if (const auto raw = room::rawMember(reply, "sourceId")) {
        // The raw member is a view into `reply`, so the pointer difference is its offset there.
        const auto at = static_cast<std::size_t>(raw->data() - reply.data());
        out.replace(at, raw->size(), value);
    } else {
        out.pop_back(); // "}"
        // An empty object takes no comma: {} becomes {"sourceId":"main"}, while {"a":1} becomes
        // {"a":1,"sourceId":"main"}.
        const bool empty = room::memberCount(reply) == 0;
        out += (empty ? "" : ",") + std::string("\"sourceId\":") + value + "}";
    }
    return LanBytes(out.begin(), out.end());
}

} // namespace kirvo::lan
