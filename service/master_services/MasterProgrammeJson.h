#pragma once
// The master programme's JSON replies and objects: the loudness reply ("M", "LOUDNESS M"), its clock
// statistics object and the plain RMS object. Members come in a fixed order without spaces; numbers
// are written locale-free: "fixed" is six decimals ("%f"), "exact" is "%.17g"; both are null when
// the value is not finite.

#include <cstdint>
#include <string>

#include "clock/ClockTypes.h"

namespace kirvo {

/** A decimal in quotes (unsigned, signed). */
std::string quoted(std::uint64_t v);
std::string quotedSigned(std::int64_t v);

/** The plain RMS object of one reading. recorded: capture end above 0, ok, the level finite and
    either above -143 dB or exactly -144 (the meter's floor); valid: recorded and above -143. "db"
    is the exact level only when valid. No newline. */
std::string plainRmsJson(std::uint64_t epoch, std::int64_t captureEnd, std::int64_t sourceSampleEnd, float level,
                         bool ok);

/** The clock statistics object (version 2) of one snapshot, with the service's authority epoch. The
    raw part is written in full only for raw status 0, else as its status word alone. No newline. */
std::string clockStatisticsJson(const owner::StatisticsSnapshot& statistics, const std::string& authorityEpoch);

} // namespace kirvo
