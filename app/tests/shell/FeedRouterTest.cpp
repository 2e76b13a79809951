/*
 * Checks feed URL routing by running a table of URLs through routeFeedRequest and comparing each
 * result with one expected line of text. describe() flattens the returned variant into that line,
 * so a single string comparison covers either the refusal status or the query kind with the fields
 * it carries. The rows move from the shape of the URL through local PCM and local JSON reads to
 * LAN uids, and no row depends on another. When the query gains a field, describe() has to print
 * it before a row can check it.
 */
#include "room/FeedRouter.h"

#include <gtest/gtest.h>

namespace kirvo {
namespace {

/// A route as one line: the status, or the query's kind and every field it carries.
std::string describe(const FeedRoute& route) {
    // A refusal prints as the integer value of its enumerator, so the enumerators must equal the
    // numbers in the table, such as 404 and 400.
    if (const auto* refusal = std::get_if<FeedRefusal>(&route)) return std::to_string(static_cast<int>(*refusal));
    const auto& q = std::get<FeedQuery>(route);
    // Indexed by the enum's integer value, so the names must stay in the order of FeedQuery::Kind.
    // A kind inserted in the middle would shift the names after it, and one added at the end would
    // read past the array until it is named here.
    static const char* const kinds[] = {"plainRms", "loudness", "radar",      "distribution", "timeline",
                                        "archive",  "viewport", "lanArchive", "pcm"};
    std::string out = kinds[static_cast<int>(q.kind)];
    if (q.lan) out += " lan";
    // The uid prints in its decoded form: %7C in a URL shows up as | in the expected text.
    out += " " + q.uid;
    // An empty value prints nothing, so a row cannot tell a parameter given as empty from one that
    // was left out.
    const auto add = [&out](const char* key, const std::string& value) {
        if (!value.empty()) out += std::string(" ") + key + "=" + value;
    };
    add("session", q.session);
    // A LAN distribution read is refused with 404 when it has session=3 but no epoch, while the
    // local one is accepted without it.
    add("epoch", q.epoch);
    add("after", q.after);
    // The limit is kept as text. A local timeline passes 010 on unchanged, but the same text on a
    // LAN uid gives 404.
    add("limit", q.limit);
    add("rate", q.rate);
    // Tested for presence, not content: a segment that is present but empty would still print.
    if (q.segment) out += " segment=" + *q.segment;
    add("first", q.first);
    add("end", q.end);
    add("clock", q.clock);
    for (const auto& field : q.fields) out += " [" + field + "]";
    // The parsed numbers print only when they are not zero. The local timeline row ends in rate=1
    // with no rateValue, so its number stays 0, while the LAN timeline row carries both the text
    // and the number.
    if (q.rateValue) out += " rateValue=" + std::to_string(q.rateValue);
    if (q.limitValue) out += " limitValue=" + std::to_string(q.limitValue);
    // Both print for pcm even when zero, so that "delay=0" pins the default for a URL with no
    // delay.
    if (q.kind == FeedQuery::Kind::pcm)
        out += " frames=" + std::to_string(q.frames) + " delay=" + std::to_string(q.delayMs);
    return out;
}

// One row: a URL and the exact text describe() must give for its route.
struct RouteCase {
    const char* url;
    const char* route;
};

// Local master "kirvo:connect:shared|m|a", LAN master "…lan|m|r", LAN group "…lan|g|g".
const RouteCase kRoutes[] = {
    // The URL itself.
    {"kirvo-connect://analysis/loudness.json?uid=kirvo:connect:shared%7Cm%7Ca", "404"},
    {"kirvo-connect://pcm/loudness.json", "404"},
    {"kirvo-connect://pcm/loudness.json?", "404"},
    {"kirvo-connect://pcm/loudness.json?uid", "404"},
    {"kirvo-connect://pcm/loudness.json?uid&uid=kirvo:connect:shared%7Cm%7Ca", "404"},
    {"kirvo-connect://pcm?uid=kirvo:connect:shared%7Cm%7Ca", "404"},
    {"kirvo-connect://pcm/loudness.json?uid=kirvo:connect:shared%7Cm%7Ca%ZZ", "404"},
    {"kirvo-connect://pcm/loudness.json?uid=kirvo:connect:auto%7Clocal", "404"},
    {"kirvo-connect://pcm/loudness.json?uid=kirvo:connect:shared%7Cm%7Ca&uid=x#frag",
     "loudness kirvo:connect:shared|m|a"},
    {"kirvo-connect://pcm/plain-rms.json?uid=kirvo:connect:shared|s|a", "plainRms kirvo:connect:shared|s|a"},
    {"kirvo-connect://pcm/other.json?uid=kirvo:connect:shared|m|a", "404"},
    // Local PCM: the frame count and the delay.
    {"kirvo-connect://pcm/analysis-0.bin?uid=kirvo:connect:shared|m|a", "404"},
    {"kirvo-connect://pcm/analysis-16385.bin?uid=kirvo:connect:shared|m|a", "404"},
    {"kirvo-connect://pcm/analysis-.bin?uid=kirvo:connect:shared|m|a", "404"},
    {"kirvo-connect://pcm/analysis-99999999999999999999.bin?uid=kirvo:connect:shared|m|a", "404"},
    {"kirvo-connect://pcm/analysis-16384.bin?uid=kirvo:connect:shared|m|a",
     "pcm kirvo:connect:shared|m|a frames=16384 delay=0"},
    {"kirvo-connect://pcm/x/analysis-04096.bin?uid=kirvo:connect:shared|m|a",
     "pcm kirvo:connect:shared|m|a frames=4096 delay=0"},
    {"kirvo-connect://pcm/analysis-+16.bin?uid=kirvo:connect:shared|m|a&delay",
     "pcm kirvo:connect:shared|m|a frames=16 delay=0"},
    {"kirvo-connect://pcm/analysis-16.bin?uid=kirvo:connect:shared|m|a&delay=05", "400"},
    {"kirvo-connect://pcm/analysis-16.bin?uid=kirvo:connect:shared|m|a&delay=+5", "400"},
    {"kirvo-connect://pcm/analysis-16.bin?uid=kirvo:connect:shared|m|a&delay=-0", "400"},
    {"kirvo-connect://pcm/analysis-16.bin?uid=kirvo:connect:shared|m|a&delay=-5",
     "pcm kirvo:connect:shared|m|a frames=16 delay=-5"},
    {"kirvo-connect://pcm/analysis-0.bin?uid=kirvo:connect:shared|m|a&delay=05", "404"},
    // Local JSON reads: required keys, defaults, texts passed unchanged.
    {"kirvo-connect://pcm/radar.json?uid=kirvo:connect:shared|s|a&session=3&rate=1", "404"},
    {"kirvo-connect://pcm/radar.json?uid=kirvo:connect:shared|s|a&session=3&after=x&rate=1",
     "radar kirvo:connect:shared|s|a session=3 after=x rate=1"},
    {"kirvo-connect://pcm/distribution.json?uid=kirvo:connect:shared|g|a", "404"},
    {"kirvo-connect://pcm/distribution.json?uid=kirvo:connect:shared|g|a&session=3",
     "distribution kirvo:connect:shared|g|a session=3"},
    {"kirvo-connect://pcm/timeline.json?uid=kirvo:connect:shared|m|a&session=3&after=-&limit=010",
     "timeline kirvo:connect:shared|m|a session=3 after=- limit=010 rate=1"},
    {"kirvo-connect://pcm/timeline-archive.json?uid=kirvo:connect:shared|m|a&session=3&after=-&limit=5&segment=live",
     "archive kirvo:connect:shared|m|a session=3 after=- limit=5 segment=live"},
    {"kirvo-connect://pcm/timeline-archive.json?uid=kirvo:connect:shared|m|a&session=3&after=-&limit=5",
     "archive kirvo:connect:shared|m|a session=3 after=- limit=5"},
    {"kirvo-connect://pcm/timeline-archive-viewport.json?uid=kirvo:connect:shared|m|a&session=3&epoch=2&first=0&"
     "end=60&clock=TC",
     "viewport kirvo:connect:shared|m|a session=3 epoch=2 first=0 end=60 clock=TC"},
    {"kirvo-connect://pcm/timeline-archive-viewport.json?uid=kirvo:connect:shared|m|a&session=3&first=0&end=60&"
     "clock=TC",
     "404"},
    // LAN uids.
    {"kirvo-connect://pcm/loudness.json?uid=kirvo:connect:lan|m|r", "loudness lan kirvo:connect:lan|m|r"},
    {"kirvo-connect://pcm/plain-rms.json?uid=kirvo:connect:lan|s|r", "plainRms lan kirvo:connect:lan|s|r"},
    {"kirvo-connect://pcm/radar.json?uid=kirvo:connect:lan|m|r&session=3&epoch=2&after=-&rate=1", "404"},
    {"kirvo-connect://pcm/radar.json?uid=kirvo:connect:lan|g|g&session=3&epoch=2&after=-&rate=+10",
     "radar lan kirvo:connect:lan|g|g session=3 epoch=2 after=- rate=+10 rateValue=10"},
    {"kirvo-connect://pcm/radar.json?uid=kirvo:connect:lan|g|g&session=3&epoch=2&after=-&rate=x", "404"},
    {"kirvo-connect://pcm/timeline-archive.json?uid=kirvo:connect:lan|g|g&session=3&epoch=2&after=-&limit=5", "404"},
    {"kirvo-connect://pcm/timeline-archive.json?uid=kirvo:connect:lan|m|r&session=3&epoch=2&after=-&limit=5",
     "lanArchive lan kirvo:connect:lan|m|r session=3 epoch=2 [INDEX] [-] [5]"},
    {"kirvo-connect://pcm/timeline-archive.json?uid=kirvo:connect:lan|m|r&session=3&epoch=2&after=-&limit=5&"
     "segment=live",
     "lanArchive lan kirvo:connect:lan|m|r session=3 epoch=2 [PAGE] [live] [-] [5]"},
    {"kirvo-connect://pcm/timeline-archive-viewport.json?uid=kirvo:connect:lan|m|r&session=3&epoch=2&first=0&end=9&"
     "clock=DAW",
     "lanArchive lan kirvo:connect:lan|m|r session=3 epoch=2 [VIEW] [0] [9] [DAW]"},
    {"kirvo-connect://pcm/distribution.json?uid=kirvo:connect:lan|m|r&session=3", "404"},
    {"kirvo-connect://pcm/distribution.json?uid=kirvo:connect:lan|m|r&session=3&epoch=2",
     "distribution lan kirvo:connect:lan|m|r session=3 epoch=2"},
    {"kirvo-connect://pcm/timeline.json?uid=kirvo:connect:lan|m|r&session=3&epoch=2&after=-&limit=010", "404"},
    {"kirvo-connect://pcm/timeline.json?uid=kirvo:connect:lan|m|r&session=3&epoch=2&after=-&limit=10",
     "timeline lan kirvo:connect:lan|m|r session=3 epoch=2 after=- limit=10 rate=1 rateValue=1 limitValue=10"},
    {"kirvo-connect://pcm/analysis-16.bin?uid=kirvo:connect:lan|s|r&delay=-5",
     "pcm lan kirvo:connect:lan|s|r frames=16 delay=-5"},
    {"kirvo-connect://pcm/analysis-16.bin?uid=kirvo:connect:lan|s|r&delay=05", "400"},
};

// The PCM rows show two levels of strictness. The frame count takes 04096 as 4096 and +16 as 16,
// but refuses 0 and 16385. The delay takes -5 but answers 400 to 05, +5 and -0. The frame count is
// judged first: analysis-0 with delay=05 gives 404, not 400.
TEST(FeedRouter, EachUrlGetsItsStatusOrItsQuery) {
    // The URL is streamed because the rows share one line of test code, and EXPECT lets the loop
    // go on to the remaining rows after a mismatch.
    for (const auto& c : kRoutes) EXPECT_EQ(describe(routeFeedRequest(c.url)), c.route) << c.url;
}

} // namespace
} // namespace kirvo
