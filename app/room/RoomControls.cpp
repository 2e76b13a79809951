// The room controls: reset, scoped route reset, transport sync, reset serial, heal and the plain
// RMS reading. Each checks every argument before it sends its one line, and accepts only the
// exact reply its command answers with.

#include <charconv>
#include <string>

#include "json/JsonWriter.h"
#include "logic/rerovev-read/RerovevAuthorityRead.h"
#include "room/PcmTiming.h"
#include "room/RerovevRoomClient.h"
#include "room/RoomJson.h"
#include "room/WireText.h"

namespace kirvo {
namespace {

using Client = RerovevRoomClient;
using room::joined;
using room::nonZeroSerial;

/// The reply line of one exchange; any payload is dropped.
std::optional<std::string> replyLine(const std::string& directory, const std::string& command) {
    auto reply = Client::authority(command, directory, Client::maxReplyPayloadBytes);
    if (!reply) return std::nullopt;
    return std::move(reply->line);
}

// The match is exact, and an absent reply compares unequal to "OK", so a failed exchange and any
// other answer both read as false.
bool answeredOk(const std::string& directory, const std::string& command) {
    return replyLine(directory, command) == "OK";
}

/// The rest of `line` after `head` and a tab.
std::optional<std::string_view> after(std::string_view line, std::string_view head) {
    // The size test comes before the index, so a line that is only the head is refused instead of
    // being read past its end. The tab test keeps "RESETX\t5" from passing as "RESET"; "RESET\t"
    // passes and leaves an empty rest.
    if (!line.starts_with(head) || line.size() <= head.size() || line[head.size()] != '\t') return std::nullopt;
    return line.substr(head.size() + 1);
}

// Checks the mode in both directions: the word to be sent by setTransportSync and the word
// received by transportSyncOf.
bool modeWord(std::string_view mode) {
    for (const auto& word : Client::transportSyncModes()) {
        if (word == mode) return true;
    }
    return false;
}

/// An unsigned decimal as a plain parse reads it: one optional "+", digits, leading zeros allowed.
std::optional<std::uint64_t> looseUnsigned(std::string_view text) {
    // std::from_chars takes no plus sign, so one is removed here; a second one, as in "++7", still
    // fails.
    if (text.starts_with('+')) text.remove_prefix(1);
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // "+007" gives 7. Refused are an empty text or a lone "+", a value beyond 64 bits, and
    // anything after the digits, as in "12x", where the parse stops before the end.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace

const std::vector<std::string>& Client::transportSyncModes() {
    // Built on the first call and kept until the program ends, so callers may hold the returned
    // reference.
    static const std::vector<std::string> modes{"continuous", "pause", "pause-reset"};
    return modes;
}

// False covers both a uid without a shared wire route, for which nothing is sent, and a reply
// other than "OK"; the caller cannot tell the two apart.
bool Client::resetRoom(const std::string& directory, std::string_view uid) {
    const auto route = sharedWireRoute(uid);
    return route && answeredOk(directory, joined({"X", route->id}));
}

// Narrower than resetRoom: the line also names the route's kind, the session and the epoch. Both
// serials stay text and go out as given once nonZeroSerial accepts them.
bool Client::resetRerovevRoute(const std::string& directory, std::string_view uid, std::string_view session,
                               std::string_view epoch) {
    const auto route = sharedWireRoute(uid);
    if (!route || !nonZeroSerial(session) || !nonZeroSerial(epoch)) return false;
    return answeredOk(directory, joined({"XR", room::kindLetter(*route), route->id, session, epoch}));
}

// Asks with "N" and the route id alone; setTransportSync sends the same command with the mode as a
// further field.
std::optional<std::string> Client::transportSyncOf(const std::string& directory, std::string_view uid) {
    const auto route = sharedWireRoute(uid);
    if (!route) return std::nullopt;
    const auto line = replyLine(directory, joined({"N", route->id}));
    if (!line) return std::nullopt;
    const auto mode = after(*line, "SYNC");
    // A word outside transportSyncModes() counts as no answer, so a result is one of the listed
    // modes.
    if (!mode || !modeWord(*mode)) return std::nullopt;
    return std::string(*mode);
}

bool Client::setTransportSync(const std::string& directory, std::string_view uid, std::string_view mode) {
    if (!modeWord(mode)) return false;
    const auto route = sharedWireRoute(uid);
    return route && answeredOk(directory, joined({"N", route->id, mode}));
}

// Zero is a valid answer here, "RESET\t0" giving 0, unlike the session serial in decodePlainRms.
std::optional<std::uint64_t> Client::roomResetSerialOf(const std::string& directory, std::string_view uid) {
    const auto route = sharedWireRoute(uid);
    if (!route) return std::nullopt;
    const auto line = replyLine(directory, joined({"T", route->id}));
    if (!line) return std::nullopt;
    const auto serial = after(*line, "RESET");
    return serial ? looseUnsigned(*serial) : std::nullopt;
}

std::optional<std::string> Client::rerovevHeal(const std::string& directory, const std::vector<std::string>& params) {
    const std::vector<rerovevAuthorityRead::PageArg> args(params.begin(), params.end());
    const auto command = rerovevAuthorityRead::rerovevHealCommand(args);
    // An empty command means that no request could be built from the parameters, so nothing is
    // sent.
    if (command.empty()) return std::nullopt;
    auto reply = replyLine(directory, command);
    // Only the opening brace is checked, so whoever uses the text still has to parse it and handle
    // a failure.
    if (!reply || !reply->starts_with('{')) return std::nullopt;
    return reply;
}

std::optional<Client::PlainRms> Client::plainRmsOf(const std::string& directory, std::string_view uid) {
    const auto route = sharedWireRoute(uid);
    if (!route) return std::nullopt;
    const auto line = replyLine(directory, joined({"RMS", room::kindLetter(*route), route->id}));
    if (!line) return std::nullopt;
    // Passing the route's id makes the decoder refuse a reading that belongs to another source.
    return decodePlainRms(*line, route->id);
}

std::optional<Client::PlainRms> Client::decodePlainRms(std::string_view json, std::string_view sourceId) {
    if (sourceId.empty()) return std::nullopt;
    const auto document = room::parseObject(json);
    // Four members are demanded and the four keys read below must all be present, so an object
    // with any further key is refused, among them the resetAuthorityEpoch that wireData() can add.
    if (!document || room::memberCount(json) != 4) return std::nullopt;
    const auto object = document->root();
    const auto id = room::textAt(object, "sourceId");
    const auto generation = room::integerAt<std::int64_t>(object, "generation");
    const auto serialText = room::textAt(object, "sessionSerial");
    // Kept as raw text without a type check, so that wireData() repeats the value exactly as it
    // arrived, with no rounding through a double.
    const auto value = room::rawMember(json, "plainRms");
    if (id != sourceId || !generation || *generation < 1 || !serialText || !value) return std::nullopt;
    const auto serial = room::canonicalUnsignedDecimal(*serialText);
    if (!serial || *serial == 0) return std::nullopt;
    return PlainRms{std::string(*id), *generation, *serial, std::string(*value), std::nullopt};
}

// Writes the serial as text, the form decodePlainRms reads, and adds the epoch only when there is
// one.
std::optional<std::string> Client::PlainRms::wireData() const {
    std::string out;
    JsonWriter writer(out);
    writer.raw("{").key("sourceId").wireString(sourceId);
    writer.raw(",").key("generation").integer(generation);
    writer.raw(",").key("sessionSerial").string(std::to_string(sessionSerial));
    writer.raw(",").key("plainRms").raw(value);
    if (authorityEpoch) writer.raw(",").key("resetAuthorityEpoch").wireString(*authorityEpoch);
    writer.raw("}");
    // Tested on the finished text, so escapes and the optional epoch count towards the limit.
    if (out.size() > maxPlainRmsWireBytes) return std::nullopt;
    return out;
}

} // namespace kirvo
