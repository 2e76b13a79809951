#pragma once

// The "kirvo-connect" feed URL of the page ("kirvo-connect://pcm/<path>?<query>") turned into the
// one room query that answers it, or into the status it gets at once. Pure: no I/O, any thread.
//
// Query items are read percent-decoded; for each key the first item counts, and an item without
// "=" counts as missing. Texts go to the query unchanged: its own checks refuse them (503), the
// router refuses only what names nothing it serves (404) and a PCM delay that is not a
// canonical signed decimal (400).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kirvo {

struct FeedQuery {
    enum class Kind { plainRms, loudness, radar, distribution, timeline, archive, viewport, lanArchive, pcm };
    Kind kind = Kind::loudness;
    bool lan = false; ///< answered by the LAN receiver (uid of a joined room)
    std::string uid;
    std::string session;
    std::string epoch; ///< LAN reads and the local viewport
    std::string after;
    std::string limit;
    std::string rate; ///< "1" when the URL has none (timeline)
    std::optional<std::string> segment;
    std::string first;
    std::string end;
    std::string clock;
    /// The LAN archive request: "INDEX", after, limit | "PAGE", segment, after, limit |
    /// "VIEW", first, end, clock.
    std::vector<std::string> fields;
    std::int64_t rateValue = 0;  ///< LAN radar and timeline: the rate as read
    std::int64_t limitValue = 0; ///< LAN timeline: the canonical limit
    std::int64_t frames = 0;     ///< PCM: 1 … 16,384
    std::int64_t delayMs = 0;    ///< PCM: the stem delay
    bool operator==(const FeedQuery&) const = default;
};

/// Answers given at once, without a query.
enum class FeedRefusal : int { badRequest = 400, notFound = 404 };

using FeedRoute = std::variant<FeedRefusal, FeedQuery>;

/// The route of a request URL.
FeedRoute routeFeedRequest(std::string_view url);

} // namespace kirvo
