/*
 * Turns a host's inventory reply into a checked inventory, or into nothing at the first fault.
 * Decoding runs in two passes: the first reads members and their types into the structure, the
 * second tests values, counts and the relations between routes. A success therefore promises one
 * master route in front, only G routes after it, and distinct ids. The request builders and reply
 * checks rely on that.
 */
#include <set>

#include "lan/RerovevLanInventory.h"
#include "room/PcmTiming.h"
#include "room/RoomJson.h"
#include "room/WireText.h"

namespace kirvo {
namespace {

using Inventory = RerovevLanInventory;
using room::JsonObject;

/// An optional flag: absent or null is false; any other type fails the decode.
bool readFlag(const JsonObject& object, std::string_view key, bool& out) {
    const auto value = object.find(key);
    if (!value || value->isNull()) {
        out = false;
        return true;
    }
    const auto flag = value->boolean();
    if (!flag) return false;
    out = *flag;
    return true;
}

// Copies the text, so the inventory does not depend on the parsed document staying alive. A
// missing member fails, unlike a missing flag.
bool readText(const JsonObject& object, std::string_view key, std::string& out) {
    const auto text = room::textAt(object, key);
    if (!text) return false;
    out = std::string(*text);
    return true;
}

bool plainName(std::string_view name) {
    if (name.empty() || name.size() > Inventory::maxNameBytes) return false;
    for (const char c : name) {
        // Without the cast, a platform with signed char would see bytes from 0x80 up as negative
        // and refuse every non-ASCII name as a control character.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return false;
    }
    return true;
}

// Checks presence and type only; an empty label list or an absurd rate passes here and is left to
// validRoute. One label that is not a string drops the route, and with it the whole decode.
std::optional<Inventory::Route> decodeRoute(const room::JsonValue& value) {
    const auto object = value.object();
    if (!object) return std::nullopt;
    Inventory::Route route;
    const auto rate = room::numberAt(*object, "sampleRate");
    const auto labels = room::listAt(*object, "labels");
    if (!readText(*object, "kind", route.kind) || !readText(*object, "id", route.id) ||
        !readText(*object, "name", route.name) || !rate || !labels)
        return std::nullopt;
    route.sampleRate = *rate;
    for (const auto label : *labels) {
        const auto text = label.string();
        if (!text) return std::nullopt;
        route.labels.emplace_back(*text);
    }
    return route;
}

bool validRoute(const Inventory::Route& route) {
    if (!room::isIdentifier(route.id, Inventory::maxRouteIdBytes) || !plainName(route.name)) return false;
    // Written so that NaN fails too.
    if (!(route.sampleRate >= Inventory::minSampleRate && route.sampleRate <= Inventory::maxSampleRate)) return false;
    if (route.labels.empty() || route.labels.size() > Inventory::maxLabels) return false;
    // The views point into route.labels, which does not change while the set lives. A repeated
    // label makes insert report false, so L, L fails where L, R passes.
    std::set<std::string_view> seen;
    for (const auto& label : route.labels)
        if (!room::isIdentifier(label, Inventory::maxLabelBytes) || !seen.insert(label).second) return false;
    return true;
}

} // namespace

std::optional<Inventory> Inventory::decode(std::span<const std::uint8_t> reply) {
    return decode(std::string_view(reinterpret_cast<const char*>(reply.data()), reply.size()));
}

std::optional<Inventory> Inventory::decode(std::string_view reply) {
    // The size is tested first so that an oversized reply is never parsed.
    if (reply.size() > maxBytes) return std::nullopt;
    const auto document = room::parseObject(reply);
    if (!document) return std::nullopt;
    const auto root = document->root();

    Inventory inventory;
    const auto version = room::integerAt<std::int64_t>(root, "version");
    const auto routes = room::listAt(root, "routes");
    if (!version || !routes || !readText(root, "roomId", inventory.roomId) ||
        !readText(root, "masterId", inventory.masterId) ||
        !readText(root, "authorityEpoch", inventory.authorityEpoch) ||
        !readText(root, "sessionSerial", inventory.sessionSerial))
        return std::nullopt;
    // Pairs each key with the field it fills, so a new flag needs only a row here besides its
    // field.
    const std::pair<std::string_view, bool*> flags[] = {
        {"timedPCM", &inventory.timedPCM},
        {"originalClock", &inventory.originalClock},
        {"groupOriginalClock", &inventory.groupOriginalClock},
        {"deltaPCM", &inventory.deltaPCM},
        {"stemSyncPCM", &inventory.stemSyncPCM},
        {"timedStemSyncPCM", &inventory.timedStemSyncPCM},
        {"plainRms", &inventory.plainRms},
        {"remoteReset", &inventory.remoteReset},
        {"remoteHeal", &inventory.remoteHeal},
        {"remoteBusFormat", &inventory.remoteBusFormat},
    };
    for (const auto& [key, flag] : flags)
        if (!readFlag(root, key, *flag)) return std::nullopt;
    for (const auto value : *routes) {
        auto route = decodeRoute(value);
        if (!route) return std::nullopt;
        inventory.routes.push_back(std::move(*route));
    }
    inventory.version = *version;

    if (inventory.version != 1) return std::nullopt;
    if (!room::isIdentifier(inventory.roomId, maxRoomIdBytes)) return std::nullopt;
    if (!room::nonZeroSerial(inventory.authorityEpoch) || !room::nonZeroSerial(inventory.sessionSerial))
        return std::nullopt;
    // The empty case must be refused before front() is called below.
    if (inventory.routes.empty() || inventory.routes.size() > maxRoutes) return std::nullopt;
    // The master comes first and its id must equal masterId, which heal requests depend on when
    // they repeat that id as the route.
    if (inventory.routes.front().kind != "M" || inventory.routes.front().id != inventory.masterId) return std::nullopt;
    std::set<std::string_view> ids;
    for (std::size_t i = 0; i < inventory.routes.size(); ++i) {
        // With the first route fixed as M, demanding G for the rest leaves exactly one master.
        if (i > 0 && inventory.routes[i].kind != "G") return std::nullopt;
        // Ids must be unique across both kinds because pcmRequest looks a route up by id alone.
        if (!ids.insert(inventory.routes[i].id).second) return std::nullopt;
    }
    for (const auto& route : inventory.routes)
        if (!validRoute(route)) return std::nullopt;
    return inventory;
}

} // namespace kirvo
