// Loudness, plain RMS and history replies of a joined room, accepted only when they name the
// route that was asked and the room state the request was pinned to.

#include "lan/receiver/RerovevLanReceiver.h"
#include "room/PcmTiming.h"
#include "room/RoomJson.h"

namespace kirvo {
namespace {

using Route = RerovevLanInventory::Route;

LanBytes toBytes(std::string_view text) {
    return LanBytes(text.begin(), text.end());
}

std::string_view textOf(const LanBytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

/// The last non-empty "|" piece of a uid.
std::optional<std::string_view> aliasOf(std::string_view uid) {
    while (!uid.empty() && uid.back() == '|') uid.remove_suffix(1);
    if (uid.empty()) return std::nullopt;
    const auto bar = uid.rfind('|');
    return bar == std::string_view::npos ? uid : uid.substr(bar + 1);
}

/// A non-zero unsigned decimal without sign or leading zeros.
bool canonicalSerial(std::optional<std::string_view> text) {
    if (!text) return false;
    const auto value = room::canonicalUnsignedDecimal(*text);
    return value && *value != 0;
}

} // namespace

std::optional<RerovevLanReceiver::JsonReply> RerovevLanReceiver::readLoudness(const std::string& uid) const {
    auto result = scopedRequest(uid, [](const Scope& scope, const Route& route) {
        return std::optional(toBytes(scope.inventory.loudnessRequest(route)));
    });
    if (!result || result->reply.size() > maxLoudnessReply) return std::nullopt;
    std::string json(textOf(result->reply));
    const auto document = room::parseObject(json);
    if (!document) return std::nullopt;
    const auto object = document->root();
    const auto& inventory = result->scope.inventory;
    const auto serial = room::textAt(object, "sessionSerial");
    if (room::textAt(object, "sourceId") != result->route.id ||
        room::textAt(object, "resetAuthorityEpoch") != inventory.authorityEpoch || !canonicalSerial(serial) ||
        (result->route.kind == "M" && *serial != inventory.sessionSerial))
        return std::nullopt;
    return JsonReply{std::move(json), std::move(result->scope), std::move(result->route)};
}

std::optional<RerovevRoomClient::Programme> RerovevLanReceiver::programme(const std::string& uid) const {
    const auto read = readLoudness(uid);
    if (!read || read->route.kind != "M") return std::nullopt;
    const auto serial = room::canonicalUnsignedDecimal(read->scope.inventory.sessionSerial);
    if (!serial) return std::nullopt;
    auto programme = RerovevRoomClient::decodeProgramme(read->json, read->route.id, *serial);
    if (!programme) return std::nullopt;
    programme->authorityEpoch = read->scope.inventory.authorityEpoch;
    return programme;
}

std::optional<LanBytes> RerovevLanReceiver::loudnessWire(const std::string& uid) const {
    const auto read = readLoudness(uid);
    if (!read) return std::nullopt;
    return aliasWire(read->json, uid);
}

std::optional<LanBytes> RerovevLanReceiver::aliasWire(std::string_view reply, std::string_view uid) {
    const auto alias = aliasOf(uid);
    if (!alias || !room::parseObject(reply)) return std::nullopt;
    // Every other member stays exactly as received; "sourceId" is replaced or added last.
    const std::string value = JsonValue(*alias).toJson();
    std::string out(reply);
    while (!out.empty() && (out.back() == ' ' || out.back() == '\n' || out.back() == '\r' || out.back() == '\t'))
        out.pop_back();
    if (const auto raw = room::rawMember(reply, "sourceId")) {
        const auto at = static_cast<std::size_t>(raw->data() - reply.data());
        out.replace(at, raw->size(), value);
    } else {
        out.pop_back(); // "}"
        const bool empty = room::memberCount(reply) == 0;
        out += (empty ? "" : ",") + std::string("\"sourceId\":") + value + "}";
    }
    return toBytes(out);
}

std::optional<RerovevRoomClient::PlainRms> RerovevLanReceiver::plainRms(const std::string& uid) const {
    const auto result = scopedRequest(uid, [](const Scope& scope, const Route& route) {
        if (!scope.inventory.plainRms) return std::optional<LanBytes>();
        return std::optional(toBytes(scope.inventory.plainRmsRequest(route)));
    });
    if (!result || result->reply.size() > maxPlainRmsReply) return std::nullopt;
    const std::string_view json = textOf(result->reply);
    const auto document = room::parseObject(json);
    if (!document || room::memberCount(json) != 5) return std::nullopt;
    const auto& inventory = result->scope.inventory;
    if (room::textAt(document->root(), "resetAuthorityEpoch") != inventory.authorityEpoch) return std::nullopt;
    // The other four members, as received, are the local room's reply.
    std::string rest = "{";
    for (const std::string_view key : {"sourceId", "generation", "sessionSerial", "plainRms"}) {
        const auto raw = room::rawMember(json, key);
        if (!raw) return std::nullopt;
        if (rest.size() > 1) rest += ',';
        rest += JsonValue(key).toJson() + ":" + std::string(*raw);
    }
    rest += "}";
    const auto decoded = RerovevRoomClient::decodePlainRms(rest, result->route.id);
    const auto alias = aliasOf(uid);
    if (!decoded || !alias) return std::nullopt;
    if (result->route.kind == "M" && std::to_string(decoded->sessionSerial) != inventory.sessionSerial)
        return std::nullopt;
    return RerovevRoomClient::PlainRms{std::string(*alias), decoded->generation, decoded->sessionSerial, decoded->value,
                                       inventory.authorityEpoch};
}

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
    if (!result) return std::nullopt;
    std::string json(textOf(result->reply));
    const auto document = room::parseObject(json);
    if (!document) return std::nullopt;
    const auto object = document->root();
    if (room::textAt(object, "sourceId") != result->route.id || room::textAt(object, "sessionSerial") != session ||
        room::textAt(object, "resetAuthorityEpoch") != result->scope.inventory.authorityEpoch)
        return std::nullopt;
    return JsonReply{std::move(json), std::move(result->scope), std::move(result->route)};
}

} // namespace kirvo
