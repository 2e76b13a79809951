/*
 * Turns the text of a feed URL into one FeedQuery or a refusal status. parseUrl splits the text
 * into host, decoded path and items; routeFeedRequest checks the host and the uid, then tries
 * lanRoute for a uid with the LAN prefix and localRoute for a uid that has a shared wire route.
 * Both match a fixed path together with the items it needs, and fall through to pcmRoute when
 * nothing matched, so a known path with a missing item ends as not found. An empty optional means
 * "no match, go on" between these steps, while a FeedRefusal inside it is a final answer.
 */
#include "room/FeedRouter.h"

#include "limits/HexDigits.h"
#include "room/PcmTiming.h"
#include "room/RerovevRoomClient.h"

#include <array>
#include <map>
#include <set>

namespace kirvo {
namespace {

constexpr std::string_view kHost = "pcm";
constexpr std::string_view kLanMasterPrefix = "kirvo:connect:lan|m|";
constexpr std::string_view kLanGroupPrefix = "kirvo:connect:lan|g|";

/// text with every %XX decoded; nothing when a "%" starts no valid escape (the URL does not parse).
std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both digits must exist: "%41" has size 3 and passes at i = 0, "%4" has size 2 and is
        // refused before text[i + 2] is read.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = limits::hexDigitValue(text[i + 1]);
        const int low = limits::hexDigitValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // "%2F" gives 2 * 16 + 15 = 47, the byte "/". The digits are then skipped here and the
        // loop's own step passes the last one.
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

/// The parts of a request URL the routing reads.
struct FeedUrl {
    std::string host;
    std::string path;                         ///< decoded
    std::map<std::string, std::string> items; ///< first item of each name that has a value
    // True for any query that is not empty, even when no item has a value: "?uid" sets it and
    // leaves items empty.
    bool hasItems = false;
    std::optional<std::string> item(std::string_view name) const {
        const auto found = items.find(std::string(name));
        return found == items.end() ? std::nullopt : std::optional(found->second);
    }
};

std::optional<FeedUrl> parseUrl(std::string_view url) {
    // The fragment goes first, so a "?" behind the "#" cannot start a query. With no "#", find
    // gives npos and substr keeps the whole text.
    url = url.substr(0, url.find('#'));
    const auto question = url.find('?');
    const std::string_view query = question == std::string_view::npos ? std::string_view() : url.substr(question + 1);
    // The query is cut off before the search for "://", so a URL inside an item's value is not
    // taken for the scheme's end.
    url = url.substr(0, question);
    const auto slashes = url.find("://");
    if (slashes == std::string_view::npos) return std::nullopt;
    url.remove_prefix(slashes + 3);
    const auto pathStart = url.find('/');
    std::string_view authority = url.substr(0, pathStart);
    // User info ends at the last "@": "a@b@pcm" leaves "pcm". Searching only the authority keeps
    // an "@" in the path out of it.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    FeedUrl parsed;
    // The port is dropped, so "pcm:80" gives "pcm". The host is neither decoded nor changed in
    // case, and is later compared exactly.
    parsed.host = std::string(authority.substr(0, authority.find(':')));
    // The path is decoded as a whole, before lastComponent looks for slashes, so "%2F" separates
    // components like a plain "/". A URL without a path leaves it empty, which routeFeedRequest
    // refuses.
    const auto path = percentDecoded(pathStart == std::string_view::npos ? std::string_view() : url.substr(pathStart));
    if (!path) return std::nullopt;
    parsed.path = *path;
    // An empty query has no items (not one item without a name).
    if (query.empty()) return parsed;
    parsed.hasItems = true;
    // Names seen so far, with or without a value. items alone could not tell: in "delay&delay=5"
    // the first item has no value, so delay stays missing.
    std::set<std::string> seen;
    for (const std::string_view piece : room::splitKeepingEmpty(query, '&')) {
        // Only the first "=" separates: "a=b=c" is the name "a" with the value "b=c". A "+" stays
        // a plus, since percentDecoded changes nothing but escapes.
        const auto equals = piece.find('=');
        const auto name = percentDecoded(piece.substr(0, equals));
        if (!name) return std::nullopt;
        std::optional<std::string> value;
        if (equals != std::string_view::npos) {
            value = percentDecoded(piece.substr(equals + 1));
            if (!value) return std::nullopt;
        }
        // Repeats are dropped only after they were decoded, so a broken escape in a second "uid"
        // still refuses the whole URL.
        if (!seen.insert(*name).second) continue;
        if (value) parsed.items.emplace(*name, std::move(*value));
    }
    return parsed;
}

/// The last path component: a trailing "/" ignored, "/" itself kept.
std::string_view lastComponent(std::string_view path) {
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    const auto slash = path.rfind('/');
    // A lone "/" is returned as it is; cutting behind its slash would give an empty text.
    return slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

/// n of "analysis-<n>.bin" when it is an integer from 1 to 16,384.
std::optional<std::int64_t> analysisFrames(std::string_view component) {
    constexpr std::string_view prefix = "analysis-";
    constexpr std::string_view suffix = ".bin";
    // Prefix and suffix take 9 + 4 = 13 bytes, so "analysis-.bin" is refused and the length
    // computed below is at least 1. "analysis-512.bin" has 16 bytes and leaves the 3 bytes "512".
    if (component.size() <= prefix.size() + suffix.size() || !component.starts_with(prefix) ||
        !component.ends_with(suffix))
        return std::nullopt;
    const auto n =
        room::signedInteger(component.substr(prefix.size(), component.size() - prefix.size() - suffix.size()));
    if (!n || *n < 1 || *n > RerovevRoomClient::maximumWireFrames) return std::nullopt;
    return n;
}

/// Looks the keys up in order; nothing when one is missing.
template <std::size_t N>
std::optional<std::array<std::string, N>> required(const FeedUrl& url, const std::array<std::string_view, N>& keys) {
    // Values keep the order of the keys, and callers pick them by index, so a reordered key list
    // needs reordered indexes. An item such as "session=" counts as present with an empty text.
    std::array<std::string, N> values;
    for (std::size_t i = 0; i < N; ++i) {
        auto value = url.item(keys[i]);
        if (!value) return std::nullopt;
        values[i] = std::move(*value);
    }
    return values;
}

FeedQuery query(FeedQuery::Kind kind, const std::string& uid, bool lan) {
    FeedQuery q;
    q.kind = kind;
    q.uid = uid;
    q.lan = lan;
    return q;
}

/// The PCM step: no match, a 400, or the query.
std::optional<FeedRoute> pcmRoute(const FeedUrl& url, const std::string& uid, bool lan) {
    const auto frames = analysisFrames(lastComponent(url.path));
    if (!frames) return std::nullopt;
    // A missing delay means 0. The path is matched first, so a malformed delay gives a 400 only on
    // an analysis path and is ignored on others.
    const auto delay = room::canonicalSignedDecimal(url.item("delay").value_or("0"));
    if (!delay) return FeedRefusal::badRequest;
    FeedQuery q = query(FeedQuery::Kind::pcm, uid, lan);
    q.frames = *frames;
    q.delayMs = *delay;
    return q;
}

/// The LAN archive request of a master uid's archive or viewport URL.
std::optional<FeedQuery> lanArchive(const FeedUrl& url, const std::string& uid) {
    // Session and epoch are demanded before the path is looked at, since both archive forms carry
    // them.
    const auto scope = required<2>(url, {"session", "epoch"});
    if (!scope) return std::nullopt;
    FeedQuery q = query(FeedQuery::Kind::lanArchive, uid, true);
    q.session = (*scope)[0];
    q.epoch = (*scope)[1];
    if (url.path == "/timeline-archive.json") {
        const auto page = required<2>(url, {"after", "limit"});
        if (!page) return std::nullopt;
        // The presence of segment picks the form: after "-", limit "64" and segment "live" give
        // PAGE, live, -, 64; without the segment they give INDEX, -, 64. The order of fields is
        // the order of the request.
        if (const auto segment = url.item("segment"))
            q.fields = {"PAGE", *segment, (*page)[0], (*page)[1]};
        else
            q.fields = {"INDEX", (*page)[0], (*page)[1]};
        return q;
    }
    if (url.path == "/timeline-archive-viewport.json") {
        const auto view = required<3>(url, {"first", "end", "clock"});
        if (!view) return std::nullopt;
        q.fields = {"VIEW", (*view)[0], (*view)[1], (*view)[2]};
        return q;
    }
    return std::nullopt;
}

std::optional<FeedRoute> lanRoute(const FeedUrl& url, const std::string& uid) {
    using Kind = FeedQuery::Kind;
    if (url.path == "/plain-rms.json") return query(Kind::plainRms, uid, true);
    if (url.path == "/loudness.json") return query(Kind::loudness, uid, true);
    // A master uid whose URL is no archive request goes on to the checks below, so it can still
    // get a distribution, a timeline or PCM.
    if (uid.starts_with(kLanMasterPrefix))
        if (auto archive = lanArchive(url, uid)) return *archive;
    // Radar is matched for group uids only. The rate must read as an integer and is kept both as
    // text and as number; otherwise the request goes on unmatched.
    if (uid.starts_with(kLanGroupPrefix) && url.path == "/radar.json")
        if (const auto v = required<4>(url, {"session", "epoch", "after", "rate"}))
            if (const auto rate = room::signedInteger((*v)[3])) {
                FeedQuery q = query(Kind::radar, uid, true);
                q.session = (*v)[0];
                q.epoch = (*v)[1];
                q.after = (*v)[2];
                q.rate = (*v)[3];
                q.rateValue = *rate;
                return q;
            }
    if (url.path == "/distribution.json")
        if (const auto v = required<2>(url, {"session", "epoch"})) {
            FeedQuery q = query(Kind::distribution, uid, true);
            q.session = (*v)[0];
            q.epoch = (*v)[1];
            return q;
        }
    if (url.path == "/timeline.json")
        if (const auto v = required<4>(url, {"session", "epoch", "after", "limit"})) {
            // Limit and rate are read by different rules, the limit as a canonical decimal. When
            // either fails there is no timeline match, and the request moves on to pcmRoute
            // instead of getting a 400.
            const auto limit = room::canonicalSignedDecimal((*v)[3]);
            const std::string rateText = url.item("rate").value_or("1");
            const auto rate = room::signedInteger(rateText);
            if (limit && rate) {
                FeedQuery q = query(Kind::timeline, uid, true);
                q.session = (*v)[0];
                q.epoch = (*v)[1];
                q.after = (*v)[2];
                q.limit = (*v)[3];
                q.rate = rateText;
                q.rateValue = *rate;
                q.limitValue = *limit;
                return q;
            }
        }
    return pcmRoute(url, uid, true);
}

std::optional<FeedRoute> localRoute(const FeedUrl& url, const std::string& uid) {
    using Kind = FeedQuery::Kind;
    if (url.path == "/plain-rms.json") return query(Kind::plainRms, uid, false);
    if (url.path == "/loudness.json") return query(Kind::loudness, uid, false);
    // Unlike the LAN form, this one needs no epoch, and the rate stays an unread text: rateValue
    // keeps its 0.
    if (url.path == "/radar.json")
        if (const auto v = required<3>(url, {"session", "after", "rate"})) {
            FeedQuery q = query(Kind::radar, uid, false);
            q.session = (*v)[0];
            q.after = (*v)[1];
            q.rate = (*v)[2];
            return q;
        }
    if (url.path == "/distribution.json")
        if (const auto v = required<1>(url, {"session"})) {
            FeedQuery q = query(Kind::distribution, uid, false);
            q.session = (*v)[0];
            return q;
        }
    if (url.path == "/timeline.json")
        if (const auto v = required<3>(url, {"session", "after", "limit"})) {
            FeedQuery q = query(Kind::timeline, uid, false);
            q.session = (*v)[0];
            q.after = (*v)[1];
            q.limit = (*v)[2];
            q.rate = url.item("rate").value_or("1");
            return q;
        }
    if (url.path == "/timeline-archive.json")
        if (const auto v = required<3>(url, {"session", "after", "limit"})) {
            FeedQuery q = query(Kind::archive, uid, false);
            q.session = (*v)[0];
            q.after = (*v)[1];
            q.limit = (*v)[2];
            // Stays optional, so an absent segment differs from an empty one;
            // loudnessArchivedShortWire also picks its command by that difference.
            q.segment = url.item("segment");
            return q;
        }
    if (url.path == "/timeline-archive-viewport.json")
        if (const auto v = required<5>(url, {"session", "epoch", "first", "end", "clock"})) {
            FeedQuery q = query(Kind::viewport, uid, false);
            q.session = (*v)[0];
            q.epoch = (*v)[1];
            q.first = (*v)[2];
            q.end = (*v)[3];
            q.clock = (*v)[4];
            return q;
        }
    return pcmRoute(url, uid, false);
}

} // namespace

FeedRoute routeFeedRequest(std::string_view text) {
    const auto url = parseUrl(text);
    // The order matters: url is dereferenced only after it is known to be set. A URL without a
    // query stops here, as no uid can be in it.
    if (!url || url->host != kHost || !url->hasItems || url->path.empty()) return FeedRefusal::notFound;
    const auto uid = url->item("uid");
    if (!uid) return FeedRefusal::notFound;
    // A 400 from pcmRoute counts as a route and is returned here; only "no match" goes on to the
    // shared route check.
    if (uid->starts_with(RerovevRoomClient::lanPrefix))
        if (auto route = lanRoute(*url, *uid)) return *route;
    // A LAN uid has no shared route either: it ends here.
    if (!RerovevRoomClient::sharedWireRoute(*uid)) return FeedRefusal::notFound;
    if (auto route = localRoute(*url, *uid)) return *route;
    return FeedRefusal::notFound;
}

} // namespace kirvo
