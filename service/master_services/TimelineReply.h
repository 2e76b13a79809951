#pragma once
// The timeline pages of the master programme and of the stem and group meters ("W" one-second rows,
// "W10" and "W10A" 100 ms rows): the reply JSON, the host-clock members every timeline reply shares,
// and the page copy of a meter's 100 ms rows.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "master/RerovevMasterTimeline.h"
#include "master/StemMeter.h"

namespace kirvo {

using TimelineSpans = std::vector<std::pair<std::int64_t, std::int64_t>>;

/** Appends ,"host":…,"rate":…,"fps":…,"origin":… of a clock. "host" is the host sample (quoted
    when `quoted`) or null; "rate" an exact number or null; "fps" "base:pulldown:drop" and "origin"
    (exact or null) only for a valid clock with a frame-rate base, else both null. */
void appendTimelineClock(std::string& text, const RerovevHostClock& clock, bool quoted);

/** The page of a meter's 100 ms rows after an optional cursor: at most the newest 6,000 rows,
    `limit` of them, with their (begin, end) spans. False when the meter's rows are unusable. */
bool copyShortTimeline(const StemMeter& meter, std::optional<std::uint64_t> cursor, std::uint64_t limit,
                       RerovevMasterTimeline::Page& page, TimelineSpans& spans);

/// Everything a timeline reply prints besides the page.
struct TimelineReplyHead {
    std::string sourceId;
    std::uint64_t sessionSerial = 0;
    bool fullForm = false;  ///< serial quoted, "transport" and "cursor", quoted hosts
    bool shortRows = false; ///< 100 ms rows: spans and "sampleRate"
    bool archive = false;   ///< "W10A": "segmentBase" and the service's epoch
    std::int32_t generation = 0;
    bool incomplete = false;
    std::uint8_t transport = 0; ///< 2 playing, 1 stopped, else unknown
    RerovevHostClock playhead{};
    const std::string* scopeEpoch = nullptr; ///< with a LAN scope (not printed for "W10A")
    double sampleRate = 0.0;
    std::optional<std::uint64_t> segmentBase; ///< "W10A": none for the live programme
    std::string serviceEpoch;                 ///< "W10A"
};

/** The whole reply object of a timeline page (no newline). */
std::string timelineReplyJson(const TimelineReplyHead& head, const RerovevMasterTimeline::Page& page,
                              const TimelineSpans& spans);

} // namespace kirvo
