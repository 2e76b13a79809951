#pragma once
// The request line of "HEALPLAN" and "HEALAPPLY": 11 fields, or 12 whose last is "C" (a window on
// the programme's native clock). Checked whole before the service mutex is taken.

#include <cstdint>
#include <string>
#include <vector>

#include "programme/ProgrammeHealWindow.h"

namespace kirvo {

struct HealPlanRequest {
    std::string sourceId;
    std::uint64_t sessionSerial = 0;
    std::string authorityEpoch;
    std::uint64_t generation = 0;
    std::uint64_t ingesterRevision = 0;
    std::uint64_t selectionRevision = 0;
    /// The edit origin of the timecode field, seconds.
    double originSeconds = 0.0;
    ProgrammeHealWindow window{};
    bool nativeClock = false;
};

/** Frames of timecode in one day at `base` (drop frame: less 2,592 frames at base 30, 5,184 at any
    other base); a timecode window may end there at the latest. */
std::uint64_t timecodeDayFrames(std::uint32_t base, bool drop) noexcept;

/** Parses fields 0.. of a heal plan line (word, "M", master id, serial, epoch, generation,
    ingester revision, first frame, end frame, timecode field, selection revision, optional "C").
    Serial, generation and both revisions are ordinals other than 0; the frames unsigned decimals;
    the timecode field has a finite edit origin and "-" as its host part; the window must be valid
    and a timecode window must end within one day. False ("ERR invalid") otherwise; `out` is then
    unspecified. */
bool parseHealPlanRequest(const std::vector<std::string>& fields, HealPlanRequest& out);

} // namespace kirvo
