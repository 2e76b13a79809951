// The wire queries of the feed URL scheme: arguments arrive as the URL's texts, are checked as
// canonical decimals, and the authority's reply bytes go back to the page unparsed.

#include <charconv>
#include <cmath>
#include <string>

#include "room/PcmTiming.h"
#include "room/RerovevRoomClient.h"
#include "room/WireText.h"

namespace kirvo {
namespace {

using Client = RerovevRoomClient;
using Bytes = std::vector<std::uint8_t>;
using room::joined;
using room::kindLetter;

/// The distribution's reply is a small fixed object; its payload limit is smaller.
constexpr std::int64_t distributionPayloadBytes = 16'384;
/// The most archived short-term rows of an inventory read (no segment).
constexpr std::int64_t maxInventoryRows = 128;
// Checked before the text is scanned or parsed, so the work for one position is bounded.
constexpr std::size_t maxPositionBytes = 32;
// Inclusive: a window of exactly 600 seconds passes.
constexpr double maxViewportSeconds = 600;

// "-" is the word for no cursor, the same one historyQuery writes when it has no ordinal.
bool cursorText(std::string_view text) {
    return text == "-" || room::canonicalUnsignedDecimal(text).has_value();
}

// Read as signed, so "-5" and "0" parse and are then refused by the range. Both ends are
// inclusive.
bool limitWithin(std::string_view text, std::int64_t most) {
    const auto value = room::canonicalSignedDecimal(text);
    return value && *value >= 1 && *value <= most;
}

/// A viewport position in seconds: at most 32 bytes of digits, signs, points and exponents that
/// parse entirely as one finite number.
std::optional<double> position(std::string_view text) {
    // The character set keeps out words such as "inf" and "nan", which from_chars would accept as
    // numbers.
    if (text.empty() || text.size() > maxPositionBytes ||
        text.find_first_not_of("0123456789+-.eE") != std::string_view::npos)
        return std::nullopt;
    // from_chars takes no leading plus sign; one is allowed before the number itself.
    std::string_view digits = text;
    if (digits.front() == '+') digits.remove_prefix(1);
    // With one plus removed, a second sign is refused, and so is a text that starts with a minus:
    // positions are not negative. "1e-3" still passes, its minus being inside the exponent.
    if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The end check refuses leftovers: "1.5.2" parses as 1.5 and stops at the second point.
    // "1e999" fails with a range error.
    if (error != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

/// The reply line's bytes when it is a JSON object line.
std::optional<Bytes> objectLine(const std::string& directory, const std::string& command) {
    const auto reply = Client::authority(command, directory, Client::maxReplyPayloadBytes);
    // Only the first byte is tested, the JSON itself is not parsed. A reply that brings a payload
    // is the wrong kind for these commands and gives nothing.
    if (!reply || reply->payload || !reply->line.starts_with('{')) return std::nullopt;
    return Bytes(reply->line.begin(), reply->line.end());
}

// The counterpart of objectLine: here the reply must bring a payload, and a bare line, whatever it
// says, gives nothing. The limit is handed to the authority call.
std::optional<Bytes> payload(const std::string& directory, const std::string& command, std::int64_t limit) {
    auto reply = Client::authority(command, directory, limit);
    if (!reply || !reply->payload) return std::nullopt;
    return std::move(reply->payload);
}

} // namespace

std::optional<Bytes> Client::loudnessWire(const std::string& directory, std::string_view uid) {
    const auto route = sharedWireRoute(uid);
    if (!route) return std::nullopt;
    // Kind "s" is sent without its letter, as LOUDNESS and the id; other kinds put the letter
    // between the two.
    const std::string command =
        route->kind == 's' ? joined({"LOUDNESS", route->id}) : joined({"LOUDNESS", kindLetter(*route), route->id});
    return objectLine(directory, command);
}

std::optional<Bytes> Client::loudnessRadarWire(const std::string& directory, std::string_view uid,
                                               std::string_view session, std::string_view after,
                                               std::string_view rate) {
    // Master routes are refused here, the reverse of the archive queries below. The texts are
    // checked before they are joined, so a bad one costs no exchange.
    const auto route = sharedWireRoute(uid);
    if (!route || route->kind == 'm' || !room::nonZeroSerial(session) || !cursorText(after) ||
        (rate != "1" && rate != "10"))
        return std::nullopt;
    std::string command = joined({"LOUDNESS_RADAR", kindLetter(*route), route->id, session, after});
    // Rate 10 is the command's plain form and adds nothing; rate 1 adds a last field "1".
    if (rate == "1") command += "\t1";
    return objectLine(directory, command);
}

std::optional<Bytes> Client::loudnessDistributionWire(const std::string& directory, std::string_view uid,
                                                      std::string_view session) {
    const auto route = sharedWireRoute(uid);
    // Takes any kind of route that sharedWireRoute knows, and needs neither cursor nor limit.
    if (!route || !room::nonZeroSerial(session)) return std::nullopt;
    return payload(directory, joined({"D", kindLetter(*route), route->id, session}), distributionPayloadBytes);
}

std::optional<Bytes> Client::loudnessTimelineWire(const std::string& directory, std::string_view uid,
                                                  std::string_view session, std::string_view after,
                                                  std::string_view limit, std::string_view rate) {
    const auto route = sharedWireRoute(uid);
    if (!route || (rate != "1" && rate != "10") || !room::nonZeroSerial(session) ||
        !limitWithin(limit, maxTimelinePageRows) || !cursorText(after))
        return std::nullopt;
    // The rate travels in the command word and not as a field: rate "10" with session 7, no cursor
    // and limit 1 sends W10, the letter, the id, 7, -, 1.
    const std::string_view word = rate == "10" ? "W10" : "W";
    return payload(directory, joined({word, kindLetter(*route), route->id, session, after, limit}),
                   maxReplyPayloadBytes);
}

std::optional<Bytes> Client::loudnessArchivedShortWire(const std::string& directory, std::string_view uid,
                                                       std::string_view session,
                                                       std::optional<std::string_view> segment, std::string_view after,
                                                       std::string_view limit) {
    const auto route = sharedWireRoute(uid);
    // Master routes only. The row limit depends on the segment: a segment's page may ask for up to
    // maxTimelinePageRows, the inventory for up to 128. The segment itself is "live" or a
    // canonical unsigned number.
    if (!route || route->kind != 'm' || !room::nonZeroSerial(session) ||
        !limitWithin(limit, segment ? maxTimelinePageRows : maxInventoryRows) || !cursorText(after) ||
        (segment && *segment != "live" && !room::canonicalUnsignedDecimal(*segment)))
        return std::nullopt;
    // W10A carries the segment before the cursor and W10I has no such field, so the two differ in
    // length as well as in their word.
    const std::string command = segment ? joined({"W10A", "M", route->id, session, *segment, after, limit})
                                        : joined({"W10I", "M", route->id, session, after, limit});
    return payload(directory, command, maxReplyPayloadBytes);
}

std::optional<Bytes> Client::loudnessArchivedShortViewportWire(const std::string& directory, std::string_view uid,
                                                               std::string_view session, std::string_view epoch,
                                                               std::string_view first, std::string_view end,
                                                               std::string_view clock) {
    const auto route = sharedWireRoute(uid);
    // "TC-ALL" splits into the base "TC" and the ALL mark (6 - 4 = 2 bytes kept). A bare "-ALL"
    // leaves an empty base, which the check below refuses.
    const bool all = clock.ends_with("-ALL");
    const std::string_view base = all ? clock.substr(0, clock.size() - 4) : clock;
    if (!route || route->kind != 'm' || (base != "TC" && base != "DAW") || !room::nonZeroSerial(session) ||
        !room::nonZeroSerial(epoch))
        return std::nullopt;
    const auto from = position(first);
    const auto to = position(end);
    // The window must have a length: 10 to 610 passes, 10 to 10 and 10 to 611 do not. Both values
    // are finite and not negative, so the subtraction cannot overflow.
    if (!from || !to || !(*from < *to) || !(*to - *from <= maxViewportSeconds)) return std::nullopt;
    // The position texts are sent as they came; the parsed numbers serve only the checks, so
    // nothing is lost by rounding and writing them again.
    std::string command = joined({"W10V", "M", route->id, session, epoch, base, first, end});
    // ALL goes last as a field of its own, since the clock field holds the base without its
    // ending.
    if (all) command += "\tALL";
    return payload(directory, command, maxReplyPayloadBytes);
}

} // namespace kirvo
