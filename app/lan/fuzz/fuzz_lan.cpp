// The LAN decoders and the gateway on arbitrary bytes. The first byte picks: 0 the remembered
// room's JSON (decoded, re-encoded and decoded again); otherwise its top two bits pick the frame
// reader (fed in pieces whose sizes come from the input), the inventory decoder, the service-name
// parser and builder, or the gateway, whose fake room-warden answers every command with the input's
// tail. Selectors 0xF0 to 0xF7 take the reply checks of a joined room against one fixed scope:
// loudness, history, plain RMS or a timed PCM window, of the master or of a group; 0xF8 and above
// those of its commands: a bus-format reply of an 8-channel route, or a heal reply.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "lan/LanGateway.h"
#include "lan/LanReplies.h"
#include "lan/RerovevLanInventory.h"
#include "lan/RerovevLanTransport.h"
#include "lan/transport/RerovevLanSavedRoom.h"
#include "room/RoomJson.h"

namespace {

using namespace kirvo;

void readFrames(std::span<const std::uint8_t> bytes, std::size_t limit) {
    LanFrameReader reader(limit);
    std::size_t at = 0;
    while (at < bytes.size() && reader.status() != LanFrameReader::Status::failed) {
        const std::size_t piece = std::min<std::size_t>(bytes.size() - at, 1 + bytes[at] % 7);
        at += reader.feed(bytes.subspan(at, piece));
        if (reader.status() == LanFrameReader::Status::complete) {
            const auto payload = reader.take();
            if (payload.empty() || payload.size() > limit) __builtin_trap();
        }
    }
}

void gateway(std::span<const std::uint8_t> bytes, std::uint8_t selector) {
    // The request runs to the first 0xFF byte; what follows is room-warden's answer.
    std::size_t split = 0;
    while (split < bytes.size() && bytes[split] != 0xFF) ++split;
    const auto request = bytes.first(split);
    const auto answer = split < bytes.size() ? bytes.subspan(split + 1) : std::span<const std::uint8_t>{};
    const LanPermissions permissions{(selector & 1) != 0, (selector & 2) != 0, (selector & 4) != 0};
    const LanAuthorityExchange exchange = [&](std::string_view command, const std::string&,
                                              std::int64_t) -> std::optional<RerovevRoomClient::AuthorityReply> {
        if (command.find('\n') != std::string_view::npos) __builtin_trap();
        if (answer.empty()) return std::nullopt;
        const std::string_view text(reinterpret_cast<const char*>(answer.data()), answer.size());
        const auto newline = text.find('\n');
        if (newline == std::string_view::npos) return RerovevRoomClient::AuthorityReply{std::string(text), {}};
        return RerovevRoomClient::AuthorityReply{
            std::string(text.substr(0, newline)),
            std::vector<std::uint8_t>(answer.begin() + static_cast<std::ptrdiff_t>(newline + 1), answer.end())};
    };
    const auto reply = lanGatewayReply(request, "local", "/nonexistent", permissions, exchange);
    (void)reply;
}

void savedRoom(std::string_view text) {
    const auto room = RerovevLanSavedRoom::decode(text);
    // What decodes must survive its own encoding (texts that are valid UTF-8 stay as they are).
    if (room) {
        const auto again = RerovevLanSavedRoom::decode(room->encode());
        if (!again || again->key != room->key || again->port != room->port) __builtin_trap();
    }
}

/// The frames a timed PCM reply is asked for.
constexpr std::int64_t timedFrames = 64;

/// The scope every reply is checked against: epoch "7", session "3", a stereo master and group.
RerovevLanInventory fixedScope() {
    RerovevLanInventory inventory;
    inventory.roomId = "room";
    inventory.masterId = "main";
    inventory.authorityEpoch = "7";
    inventory.sessionSerial = "3";
    inventory.timedPCM = inventory.deltaPCM = inventory.plainRms = true;
    inventory.routes = {{"M", "main", "Main", 48'000, {"L", "R"}}, {"G", "bus-1", "Bus 1", 48'000, {"L", "R"}}};
    return inventory;
}

/// An accepted reply goes to the page as one object that names the alias.
void checkPageWire(std::string_view reply, const std::string& uid) {
    const auto wire = lan::aliasWire(reply, uid);
    if (!wire) __builtin_trap();
    const std::string_view out(reinterpret_cast<const char*>(wire->data()), wire->size());
    const auto document = room::parseObject(out);
    if (!document || room::textAt(document->root(), "sourceId") != lan::aliasOf(uid)) __builtin_trap();
}

/// The routes whose bus format the room controls: an 8-channel master and group of the fixed scope.
const RerovevLanInventory::Route& formatRoute(std::uint8_t selector) {
    static const std::vector<std::string> labels{"L", "R", "C", "LFE", "Lss", "Rss", "Lrs", "Rrs"};
    static const RerovevLanInventory::Route master{"M", "main", "Main", 48'000, labels};
    static const RerovevLanInventory::Route group{"G", "bus-8", "Bus 8", 48'000, labels};
    return (selector >> 2) & 1 ? group : master;
}

void commandReply(std::span<const std::uint8_t> bytes, std::uint8_t selector) {
    static const RerovevLanInventory inventory = fixedScope();
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (selector & 1) {
        // Only a reply naming the master, the session and the epoch asked reaches the page.
        if (lan::healReplyNames(text, "main", inventory.sessionSerial, inventory.authorityEpoch))
            checkPageWire(text, "kirvo:connect:lan|m|key-master");
        return;
    }
    const auto& route = formatRoute(selector);
    const std::string uid = route.kind == "M" ? "kirvo:connect:lan|m|key-master" : "kirvo:connect:lan|g|key-bus";
    const auto control = lan::decodeFormat(bytes, uid, route, inventory.authorityEpoch);
    if (!control) return;
    // Every member has the route's channels and a selection of its own source and generation.
    for (const auto& member : control->members)
        if (member.channels != 8 || !member.selection ||
            !member.selection->starts_with(member.sourceId + "=" + std::to_string(member.generation) + ":"))
            __builtin_trap();
}

void reply(std::span<const std::uint8_t> bytes, std::uint8_t selector) {
    static const RerovevLanInventory inventory = fixedScope();
    const auto& route = inventory.routes[(selector >> 2) & 1];
    const std::string uid = std::string("kirvo:connect:lan|") + (route.kind == "M" ? "m|key-master" : "g|key-bus");
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    switch (selector & 3) {
    case 0:
        if (lan::loudnessReplyFits(text, inventory, route)) checkPageWire(text, uid);
        break;
    case 1:
        if (lan::historyReplyFits(text, inventory, route, "3")) checkPageWire(text, uid);
        break;
    case 2:
        if (const auto rms = lan::plainRmsReply(text, inventory, route, uid)) {
            if (text.size() > lan::maxPlainRmsReply || rms->authorityEpoch != inventory.authorityEpoch)
                __builtin_trap();
        }
        break;
    default: {
        RerovevRoomClient::Source source;
        source.uid = uid;
        source.id = route.id;
        source.isGroup = route.kind == "G";
        source.labels = route.labels;
        source.rate = route.sampleRate;
        source.lan = true;
        (void)RerovevRoomClient::decodeTimedLanPCM(bytes, source, timedFrames);
        break;
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t selector = data[0];
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
    if (selector == 0) {
        savedRoom(text);
        return 0;
    }
    if (selector >= 0xF8) {
        commandReply(rest, selector);
        return 0;
    }
    if (selector >= 0xF0) {
        reply(rest, selector);
        return 0;
    }
    switch (selector >> 6) {
    case 0:
        readFrames(rest, (selector & 1) ? RerovevLanTransport::maxGreeting : RerovevLanTransport::maxRequest);
        break;
    case 1:
        if (const auto inventory = RerovevLanInventory::decode(rest)) {
            for (const auto& route : inventory->routes)
                (void)inventory->pcmRequest(route.id, 1 + selector % 64, (selector & 1) != 0, 5 * (selector & 3),
                                            RerovevLanInventory::Cursor{1, 2, -3});
        }
        break;
    case 2: {
        (void)RerovevLanTransport::serviceIdentity(text);
        // A built name stays within its limit and always reads back.
        const auto name = RerovevLanTransport::serviceName(text, "0123456789abcdef01234567");
        if (name.size() > RerovevLanTransport::serviceNameLimit || !RerovevLanTransport::serviceIdentity(name))
            __builtin_trap();
        break;
    }
    default:
        gateway(rest, selector);
        break;
    }
    return 0;
}
