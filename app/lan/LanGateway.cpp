/*
 * Answers one receiver request by screening its raw bytes, splitting them at tabs and choosing a
 * command by the first field. A request that fails a check, or asks for something the share
 * withholds, gets a fixed ERR reply before the exchange is called. What passes is rebuilt with the
 * host's own room name in second place and exchanged once. The answer is then the exchange's bare
 * line or its payload, with granted flags added to an inventory and the line put ahead of timed
 * PCM.
 */
#include "lan/LanGateway.h"

#include <array>
#include <climits>

#include "json/JsonValue.h"
#include "limits/Utf8.h"
#include "room/PcmTiming.h"
#include "room/RoomJson.h"
#include "room/WireText.h"
#include "logic/rerovev-read/RerovevAuthorityRead.h"
#include "logic/rerovev-read/RerovevLimits.h"

namespace kirvo {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Fields = std::vector<std::string_view>;

constexpr std::size_t maxRoomBytes = 64;
constexpr std::size_t maxIdBytes = 128;
constexpr std::size_t maxRequestBytes = 1024;
// Caps the whole FORMATSET request as well as its last field, so the field that arrives is shorter
// than this by at least the fields before it.
constexpr std::size_t maxFormatSetBytes = 8192;
// A scoped request opens with its word, master id, authority epoch, session serial, route kind and
// route id, in the order Inventory::scope writes them.
constexpr std::size_t scopeFields = 6;
constexpr std::int64_t maxFrames = 16'384;
constexpr std::int64_t maxTimelineLimit = 1024;
constexpr std::uint64_t maxFormatIndex = 6;

Bytes text(std::string_view s) {
    return Bytes(s.begin(), s.end());
}
const Bytes& invalid() {
    static const Bytes reply = text("ERR invalid");
    return reply;
}

/** Where a request goes: its command word, or a fixed reply when it stops here. */
struct Routing {
    // Meaningful only while reply is empty; stop() leaves it blank.
    std::string command;
    std::optional<Bytes> reply;
};
Routing stop(Bytes reply) {
    return {{}, std::move(reply)};
}
Routing refuse() {
    return stop(invalid());
}

bool ordinal(std::string_view s) {
    return room::nonZeroSerial(s);
}
// Both bounds are inclusive, and text that is not a canonical decimal fails whatever its value.
bool canonicalWithin(std::string_view s, std::uint64_t low, std::uint64_t high) {
    const auto value = room::canonicalUnsignedDecimal(s);
    return value && *value >= low && *value <= high;
}
bool signedWithin(std::string_view s, std::int64_t low, std::int64_t high) {
    const auto value = room::canonicalSignedDecimal(s);
    return value && *value >= low && *value <= high;
}
bool cursorAfter(std::string_view s) {
    return s == "-" || room::canonicalUnsignedDecimal(s).has_value();
}
bool rowRate(std::string_view s) {
    return s == "1" || s == "10";
}
// A command given to the exchange holds no newline, and the last FORMATSET field is otherwise
// checked only for its length.
bool lineBreak(std::string_view s) {
    return s.find_first_of("\n\r") != std::string_view::npos;
}

/** The command of fields 2 onward after `word` and the room. */
std::string scopedCommand(std::string_view word, std::string_view room, const Fields& f) {
    std::string command(word);
    command += '\t';
    command += room;
    // Index 0, the receiver's own word, is skipped because `word` replaces it: RMS with five more
    // fields becomes LANRMS, the room, then those five.
    for (std::size_t i = 1; i < f.size(); ++i) {
        command += '\t';
        command += f[i];
    }
    return command;
}

/** Whether a PCM or PCMTIME request's fields pass: frames, the optional stem delay and cursor. */
bool pcmFieldsPass(const Fields& received, bool timed) {
    // The caller guarantees at least seven fields. Suffixes are peeled off this copy from the
    // right, first C and then D with its delay, which leaves 7 fields, or 10 with a cursor. The
    // full timed form has 12: C goes, then D15, and 10 remain. The command is built from the
    // caller's untouched fields, so both suffixes still reach it.
    Fields f = received;
    if (timed && f.back() == "C") f.pop_back();
    std::size_t n = f.size();
    // Requiring eight fields keeps the frame count in f[6] from being taken for a delay.
    const bool delay = n >= 8 && f.back().starts_with('D');
    if (delay) {
        if (!timed && n != 8) return false;
        --n;
    }
    // This must come before f[6] is read: a timed request of seven fields ending in C has only six
    // left here.
    if (timed ? (n != 7 && n != 10) : n != 7) return false;
    if (!signedWithin(f[6], 1, maxFrames)) return false;
    // With C already removed, the delay is the last field. It suits only a G route and runs from 5
    // to 300 in steps of 5, so D15 passes and D12 fails.
    if (delay) {
        const auto ms = room::canonicalUnsignedDecimal(f.back().substr(1));
        if (f[4] != "G" || !ms || *ms < 5 || *ms > 300 || *ms % 5 != 0) return false;
    }
    // Ten fields get this far only when timed. The last three are the cursor's generation, epoch
    // and end, as pcmRequest orders them; the end may be any canonical signed decimal.
    if (n == 10)
        return signedWithin(f[7], 1, INT32_MAX) && signedWithin(f[8], 0, INT32_MAX) &&
               room::canonicalSignedDecimal(f[9]).has_value();
    return true;
}

/** The heal words rebuilt through the one heal command builder, then scoped to the room. */
Routing healRouting(std::string_view room, const Fields& f) {
    // Heal works on the master route alone, so the route id has to repeat the master id in f[1].
    if (f[4] != "M" || f[5] != f[1]) return refuse();
    // route() admits only HEALINFO, HEALCLEAR and HEALAPPLY, so cutting four letters leaves INFO,
    // CLEAR or APPLY, and the plain letter arithmetic below is enough to lower-case them.
    std::string verb(f[0].substr(4));
    for (char& c : verb) c = static_cast<char>(c - 'A' + 'a');
    std::string uid(rerovevAuthorityRead::kSharedUidPrefix);
    uid.append("m|").append(f[5]);
    // The builder takes the session serial before the epoch, the reverse of the request, hence
    // f[3] ahead of f[2].
    std::vector<rerovevAuthorityRead::PageArg> args{std::move(uid), verb, std::string(f[3]), std::string(f[2])};
    for (auto field = f.begin() + scopeFields; field != f.end(); ++field) args.emplace_back(std::string(*field));
    const std::string built = rerovevAuthorityRead::rerovevHealCommand(args);
    const auto tab = built.find('\t');
    if (built.empty() || tab == std::string::npos) return refuse();
    // Splices the room in after the first word: a built "WORD", tab, "rest" becomes "LANWORD",
    // tab, room, tab, "rest". The last append starts at the tab itself, so the separator is kept.
    std::string command = "LAN";
    command.append(built, 0, tab).append("\t").append(room).append(built, tab);
    return {std::move(command), std::nullopt};
}

/** Steps 5 to 12: the command for a scoped request, or the fixed reply that ends it. */
Routing route(std::string_view request, std::string_view room, LanPermissions allowed) {
    const auto split = room::splitKeepingEmpty(request, '\t');
    const Fields f(split.begin(), split.end());
    if (f.size() < scopeFields) return refuse();
    const std::string_view word = f[0];
    if (!room::isIdentifier(f[1], maxIdBytes) || !ordinal(f[2]) || !ordinal(f[3])) return refuse();
    const bool status = word == "FORMATSTATUS";
    // Kind S is accepted for FORMATSTATUS alone, whose own test further down then insists on it.
    if (!(f[4] == "M" || f[4] == "G" || (status && f[4] == "S")) || !room::isIdentifier(f[5], maxIdBytes))
        return refuse();
    const std::size_t n = f.size();
    // Callers test n first in their condition, so short-circuiting keeps f[6] and later fields
    // from being read when they are absent.
    const auto plain = [&](std::string_view command, bool pass) {
        return pass ? Routing{scopedCommand(command, room, f), std::nullopt} : refuse();
    };
    const auto permitted = [&](bool granted) { return granted ? std::nullopt : std::optional(text("ERR read-only")); };

    if (word == "PCM" || word == "PCMTIME") {
        const bool timed = word == "PCMTIME";
        return plain(timed ? "LANPCMTIME" : "LANPCM", n >= 7 && pcmFieldsPass(f, timed));
    }
    if (word == "LOUDNESS") return plain("LANLOUD", n == 6);
    if (word == "RMS") return plain("LANRMS", n == 6);
    if (word == "FORMATGET" || word == "FORMATSET" || status) {
        if (auto denied = permitted(allowed.allowBusFormat)) return stop(*denied);
        if (word == "FORMATGET") return plain("LANFORMATGET", n == 6);
        if (status) return plain("LANFORMATSTATUS", n == 7 && f[4] == "S" && ordinal(f[6]));
        return plain("LANFORMATSET", n == 8 && canonicalWithin(f[6], 0, maxFormatIndex) && !f[7].empty() &&
                                         f[7].size() <= maxFormatSetBytes && !lineBreak(f[7]));
    }
    if (word == "RESET") {
        if (auto denied = permitted(allowed.allowReset)) return stop(*denied);
        return plain("LANRESET", n == 7 && ordinal(f[6]));
    }
    if (word == "HEALINFO" || word == "HEALCLEAR" || word == "HEALAPPLY") {
        if (auto denied = permitted(allowed.allowHeal)) return stop(*denied);
        return healRouting(room, f);
    }
    if (word == "ARCHIVE") {
        // The word in f[7] sets the length: INDEX is followed by two more fields, PAGE and VIEW by
        // three.
        const bool shape = n >= 8 && f[4] == "M" && ordinal(f[6]) &&
                           ((f[7] == "INDEX" && n == 10) || ((f[7] == "PAGE" || f[7] == "VIEW") && n == 11));
        return plain("LANARCH", shape);
    }
    if (word == "RADAR") return plain("LANRADAR", n == 9 && ordinal(f[6]) && cursorAfter(f[7]) && rowRate(f[8]));
    if (word == "DISTRIBUTION") return plain("LANDIST", n == 7 && ordinal(f[6]));
    if (word == "TIMELINE")
        return plain("LANTIME", n == 10 && ordinal(f[6]) && cursorAfter(f[7]) &&
                                    canonicalWithin(f[8], 1, maxTimelineLimit) && rowRate(f[9]));
    return refuse();
}

/** The inventory payload with the granted flags set (added last when absent), or nothing when
    it is not one JSON object. */
std::optional<Bytes> withPermissions(const Bytes& payload, LanPermissions allowed) {
    const std::string_view json(reinterpret_cast<const char*>(payload.data()), payload.size());
    // The room's parser decides whether the payload is acceptable; the second parse yields a tree
    // that can be edited.
    if (!room::parseObject(json)) return std::nullopt;
    auto value = JsonValue::parse(json);
    if (!value || !value->object()) return std::nullopt;
    const std::pair<std::string_view, bool> flags[] = {
        {"remoteReset", allowed.allowReset},
        {"remoteHeal", allowed.allowHeal},
        {"remoteBusFormat", allowed.allowBusFormat},
    };
    for (const auto& [key, granted] : flags) {
        // Flags that were not granted are left as they stand, and the receiver's decoder reads an
        // absent flag as false.
        if (!granted) continue;
        if (auto* existing = value->find(key))
            *existing = JsonValue(true);
        else
            value->object()->push_back({std::string(key), JsonValue(true)});
    }
    // JSON has no way to write infinity or NaN, so such a tree is not serialised and the caller
    // sends the payload unchanged.
    if (value->containsNonFinite()) return std::nullopt;
    return text(value->toJson());
}

} // namespace

std::vector<std::uint8_t> lanGatewayReply(std::span<const std::uint8_t> request, std::string_view room,
                                          const std::string& directory, LanPermissions permissions,
                                          const LanAuthorityExchange& exchange) {
    if (!room::isIdentifier(room, maxRoomBytes)) return invalid();
    const std::string_view req(reinterpret_cast<const char*>(request.data()), request.size());
    if (!limits::isWellFormedUtf8(req)) return invalid();
    // The larger limit depends on the word with its tab, so a bare FORMATSET gets the ordinary
    // 1024 bytes.
    const std::size_t limit = req.starts_with("FORMATSET\t") ? maxFormatSetBytes : maxRequestBytes;
    if (req.size() > limit) return invalid();

    // Only the exact word counts. It carries no scope, since the inventory it asks for is what
    // supplies the ids and serials of a scope.
    const bool inventory = req == "INVENTORY";
    std::string command;
    if (inventory) {
        command = "LANLIST\t" + std::string(room);
    } else {
        auto routing = route(req, room, permissions);
        if (routing.reply) return std::move(*routing.reply);
        command = std::move(routing.command);
    }

    const auto reply = exchange(command, directory, lanGatewayPayloadLimit);
    if (!reply) return text("ERR unavailable");
    // An exchange that returned a line without a payload has its line passed on as the whole
    // reply.
    if (!reply->payload) return text(reply->line);
    // If the rewrite fails, control falls through and the payload goes out as received.
    if (inventory && permissions.any())
        if (auto rewritten = withPermissions(*reply->payload, permissions)) return std::move(*rewritten);
    // Timed PCM keeps the line, then a newline, ahead of the samples, whereas plain PCM returns
    // the payload alone.
    if (req.starts_with("PCMTIME\t")) {
        Bytes out = text(reply->line);
        out.push_back('\n');
        out.insert(out.end(), reply->payload->begin(), reply->payload->end());
        return out;
    }
    return *reply->payload;
}

std::vector<std::uint8_t> lanGatewayReply(std::span<const std::uint8_t> request, std::string_view room,
                                          const std::string& directory, LanPermissions permissions) {
    return lanGatewayReply(request, room, directory, permissions, &RerovevRoomClient::authority);
}

} // namespace kirvo
