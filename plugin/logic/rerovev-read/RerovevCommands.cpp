// The command lines of the page's room reads, resets and heals. Every field is checked before a
// line is built, so no tab, newline or stray character from the page reaches the authority.

#include "logic/rerovev-read/RerovevAuthorityRead.h"
#include "logic/rerovev-read/RerovevLimits.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <tuple>

namespace kirvo::rerovevAuthorityRead {
namespace {

bool digits(std::string_view text, std::size_t maxDigits) {
    // The length is capped before the characters are scanned, and an empty text is refused, which
    // lets callers use `front()` after this check.
    return !text.empty() && text.size() <= maxDigits &&
           std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool idCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '.' ||
           c == '_' || c == '-';
}

char letter(const RerovevRoute& route) {
    // Relies on a lower-case kind, which `rerovevRoute` guarantees: 'm' - 'a' + 'A' gives 'M'.
    return static_cast<char>(route.kind - 'a' + 'A');
}

/// "\tM\t", "\tG\t" or "\tS\t".
std::string separator(const RerovevRoute& route) {
    return std::string("\t") + letter(route) + "\t";
}

const std::string* text(std::span<const PageArg> args, std::size_t index) {
    // An index past the end and an argument that is not a string both give null, so callers handle
    // them alike.
    return index < args.size() ? std::get_if<std::string>(&args[index]) : nullptr;
}

/// Every argument after the uid as text; nothing when one is not a string.
std::optional<std::vector<std::string>> texts(std::span<const PageArg> args) {
    std::vector<std::string> out;
    // Starts at 0, so the uid is included and positions match the page's arguments: `a[1]` is the
    // session in the commands below.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto* t = text(args, i);
        if (t == nullptr) return std::nullopt;
        out.push_back(*t);
    }
    return out;
}

/// 1 to 20 digits without a leading zero.
bool sessionText(std::string_view s) {
    // Only the form is checked, not the 64-bit range; `rerovevOrdinal` is the stricter test.
    return digits(s, kMaxOrdinalDigits) && s.front() != '0';
}

bool cursorText(std::string_view s) {
    // "-" stands in place of a number. Leading zeros pass here, so "007" is accepted, while
    // `archiveCursorText` refuses it.
    return s == "-" || digits(s, kMaxOrdinalDigits);
}

bool archiveCursorText(std::string_view s) {
    return s == "-" || rerovevOrdinal(s, true);
}

bool limitText(std::string_view s, int max) {
    if (!digits(s, kMaxLimitDigits) || s.front() == '0') return false;
    int value = 0;
    // On overflow `from_chars` leaves `value` at 0, so the range test below refuses that case too
    // without looking at the error.
    std::from_chars(s.data(), s.data() + s.size(), value);
    return value >= 1 && value <= max;
}

/// A window position: 1 to 32 characters of "0123456789+-.eE" that parse whole as a finite number.
std::optional<double> windowNumber(std::string_view s) {
    // The alphabet test keeps out "inf" and "nan", which `from_chars` would otherwise parse.
    if (s.empty() || s.size() > kMaxWindowNumberBytes || s.find_first_not_of("0123456789+-.eE") != s.npos)
        return std::nullopt;
    std::string_view body = s;
    // `from_chars` takes no leading plus, so it is stripped first. A second sign must be refused
    // here, or "+-5" would be read as -5.
    if (body.front() == '+') {
        body.remove_prefix(1);
        if (body.empty() || body.front() == '+' || body.front() == '-') return std::nullopt;
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
    // Comparing the end pointer refuses a partial parse: "1-2" stops after the 1.
    if (error != std::errc() || end != body.data() + body.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

bool clockText(std::string_view s) {
    return s.size() >= kMinClockBytes && s.size() <= kMaxClockBytes && s.ends_with(":-") &&
           s.find_first_not_of(kClockCharacters) == s.npos;
}

std::string tabbed(std::initializer_list<std::string_view> fields) {
    std::string line;
    for (const auto field : fields) {
        // The tab is written only once the line has content, so the first field must not be empty
        // or its separator would be lost. Route ids from `rerovevRoute` have at least one
        // character.
        if (!line.empty()) line += '\t';
        line += field;
    }
    return line;
}

std::string timelineCommand(const RerovevRoute& route, const std::vector<std::string>& a) {
    // Binds references into `a`, which must hold five texts; the switch in `rerovevHistoryCommand`
    // ensures that.
    const auto& [session, cursor, limit, kind] = std::tie(a[1], a[2], a[3], a[4]);
    const bool master = route.kind == 'm';
    // These two kinds serve every route letter and take the looser session and cursor checks. A
    // master "x" with session 5 and cursor "-" gives "W", "M", "x", "5", "-" and the limit, joined
    // by tabs.
    if (kind == "timeline" || kind == "timeline-10") {
        if (!sessionText(session) || !cursorText(cursor) || !limitText(limit, kMaxPageLimit)) return {};
        return (kind == "timeline" ? "W" : "W10") + separator(route) + tabbed({route.id, session, cursor, limit});
    }
    // From here on only archive kinds remain; they need a master route and ordinals that fit 64
    // bits.
    if (!master || !rerovevOrdinal(session, false) || !archiveCursorText(cursor)) return {};
    if (kind == "timeline-archive-index") {
        if (!limitText(limit, kMaxArchiveIndexLimit)) return {};
        return tabbed({"W10I", "M", route.id, session, cursor, limit});
    }
    constexpr std::string_view archivePrefix = "timeline-archive:";
    if (!kind.starts_with(archivePrefix) || !limitText(limit, kMaxPageLimit)) return {};
    // "timeline-archive:12" leaves "12". Segment "0" is valid, and "live" is the only word
    // accepted.
    const std::string_view segment = std::string_view(kind).substr(archivePrefix.size());
    if (segment != "live" && !rerovevOrdinal(segment, true)) return {};
    return tabbed({"W10A", "M", route.id, session, segment, cursor, limit});
}

std::string viewportCommand(const RerovevRoute& route, const std::vector<std::string>& a) {
    const auto& [session, epoch, first, end, clock] = std::tie(a[1], a[2], a[3], a[4], a[5]);
    if (route.kind != 'm' || !rerovevOrdinal(session, false) || !rerovevOrdinal(epoch, false)) return {};
    const auto from = windowNumber(first);
    const auto to = windowNumber(end);
    // The negated comparison refuses empty and reversed windows. Two huge finite ends whose
    // difference overflows to infinity fail the upper bound. The page's original text is forwarded
    // below, not the parsed numbers.
    if (!from || !to || !(*to - *from > 0.0) || *to - *from > kMaxWindowSeconds) return {};
    const bool all = clock.ends_with("-ALL");
    // "TC-ALL" is cut to "TC" and the suffix travels as a separate last field. A bare "-ALL"
    // leaves an empty base and is refused.
    const std::string_view base = std::string_view(clock).substr(0, clock.size() - (all ? 4 : 0));
    if (base != "TC" && base != "DAW") return {};
    return tabbed({"W10V", "M", route.id, session, epoch, base, first, end}) + (all ? "\tALL" : "");
}

} // namespace

std::optional<RerovevRoute> rerovevRoute(std::string_view uid) {
    if (!uid.starts_with(kSharedUidPrefix) || uid.size() > kMaxUidBytes) return std::nullopt;
    const std::string_view rest = uid.substr(kSharedUidPrefix.size());
    // The minimum of three characters makes both index reads valid and guarantees a non-empty id,
    // as in "m|x".
    if (rest.size() < 3 || (rest[0] != 'g' && rest[0] != 'm' && rest[0] != 's') || rest[1] != '|') return std::nullopt;
    const std::string_view id = rest.substr(2);
    if (id.size() > kMaxRouteIdBytes || !std::ranges::all_of(id, idCharacter)) return std::nullopt;
    return RerovevRoute{rest[0], std::string(id)};
}

bool rerovevOrdinal(std::string_view text, bool allowZero) {
    if (!digits(text, kMaxOrdinalDigits) || (text.size() > 1 && text.front() == '0')) return false;
    std::uint64_t value = 0;
    // Twenty digits can exceed 18446744073709551615, the 64-bit maximum; `from_chars` then reports
    // an error and the text is refused.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && (value != 0 || allowZero);
}

std::string rerovevReadCommand(const RerovevRoute& route, int frames) {
    // A stem's line carries no route letter, while the group and master lines have it between the
    // word and the id.
    if (frames == 0)
        return route.kind == 's' ? tabbed({"LOUDNESS", route.id}) : "LOUDNESS" + separator(route) + route.id;
    const std::string count = std::to_string(frames);
    if (route.kind == 'g') return tabbed({"G", route.id, count});
    // A master shares the "S" word with stems and is told apart by the trailing "M" field.
    return tabbed({"S", route.id, count}) + (route.kind == 'm' ? "\tM" : "");
}

std::string rerovevHistoryCommand(const RerovevRoute& route, std::span<const PageArg> args) {
    // The argument count alone selects the command family. This bound also means the `default`
    // case below has exactly six texts, which `viewportCommand` indexes up to `a[5]`.
    if (args.size() < 3 || args.size() > 6) return {};
    const auto a = texts(args);
    if (!a) return {};
    const auto& session = (*a)[1];
    switch (a->size()) {
    case 3:
        if ((*a)[2] != "distribution" || !sessionText(session)) return {};
        return "D" + separator(route) + tabbed({route.id, session});
    case 4: {
        const auto& [cursor, rate] = std::tie((*a)[2], (*a)[3]);
        // Masters are refused here. Rate "1" adds a last field, whereas "10" is expressed by
        // leaving it out.
        if (route.kind == 'm' || !sessionText(session) || !cursorText(cursor) || (rate != "1" && rate != "10"))
            return {};
        return "LOUDNESS_RADAR" + separator(route) + tabbed({route.id, session, cursor}) + (rate == "1" ? "\t1" : "");
    }
    case 5:
        return timelineCommand(route, *a);
    default:
        return viewportCommand(route, *a);
    }
}

std::string rerovevPlainRmsCommand(const RerovevRoute& route) {
    return "RMS" + separator(route) + route.id;
}

std::string rerovevResetCommand(std::span<const PageArg> args) {
    const auto a = texts(args);
    if (!a || a->size() != 3) return {};
    // Unlike the history command, the route is parsed here from the uid itself, and any of the
    // three kinds is accepted.
    const auto route = rerovevRoute((*a)[0]);
    if (!route || !rerovevOrdinal((*a)[1], false) || !rerovevOrdinal((*a)[2], false)) return {};
    return "XR" + separator(*route) + tabbed({route->id, (*a)[1], (*a)[2]});
}

std::string rerovevHealCommand(std::span<const PageArg> args) {
    const auto a = texts(args);
    const std::size_t n = args.size();
    // Must come before the ordinal checks, which index elements 2 and 3 without a bounds test.
    if (!a || n < 4 || n > 11) return {};
    const auto route = rerovevRoute((*a)[0]);
    const auto ordinal = [&](std::size_t index, bool allowZero) { return rerovevOrdinal((*a)[index], allowZero); };
    if (!route || route->kind != 'm' || !ordinal(2, false) || !ordinal(3, false)) return {};
    // A trailing "C" counts as the clock mark only at 5 or 11 arguments, one more than the plain
    // info and apply forms.
    const bool clock = (n == 5 || n == 11) && a->back() == "C";
    const std::string& operation = (*a)[1];
    std::string_view word;
    if (operation == "info" && (n == 4 || (n == 5 && clock))) {
        word = "HEALINFO";
    } else if (operation == "clear" && n == 6 && ordinal(4, false) && ordinal(5, false)) {
        word = "HEALCLEAR";
    } else if (operation == "apply" && (n == 10 || (n == 11 && clock)) && ordinal(4, false) && ordinal(5, false) &&
               ordinal(6, true) && ordinal(7, clock) && clockText((*a)[8]) && ordinal(9, false)) {
        // Field 7 may be zero only when the clock mark is present; field 6 may be zero in both
        // forms.
        word = "HEALAPPLY";
    } else {
        return {};
    }
    // room-warden reads the route letter after the word.
    std::string line = tabbed({word, "M", route->id});
    // Starts at 2 because the uid and the operation are already expressed by the id and the word.
    // [uid, "info", "5", "2"] ends in the fields 5 and 2, and a trailing "C" is copied along.
    for (std::size_t i = 2; i < n; ++i) (line += '\t') += (*a)[i];
    return line;
}

int rerovevTimeoutMs(std::string_view command) {
    // Without a tab `find` returns npos and `substr` yields the whole command, so a one-word line
    // compares correctly.
    return command.substr(0, command.find('\t')) == "HEALAPPLY" ? kHealApplyTimeoutMs : kTimeoutMs;
}

std::size_t rerovevLineCap(std::string_view command, int frames) {
    // Tested first because a PCM read is recognised by its frame count, not by its command word.
    if (frames > 0) return kPcmLineCap;
    const auto first = command.substr(0, command.find('\t'));
    if (first == "L") return kListLineCap;
    if (first == "RMS") return kRmsLineCap;
    if (first == "LOUDNESS_RADAR") return kRadarLineCap;
    // The first word is the same for all loudness reads, so the letter and its closing tab are
    // matched as well. A stem whose id is "M" gives a line without that second tab and takes the
    // general cap.
    if (command.starts_with("LOUDNESS\tM\t")) return kMasterLoudnessLineCap;
    return kOtherLineCap;
}

} // namespace kirvo::rerovevAuthorityRead
