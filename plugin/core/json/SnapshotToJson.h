#pragma once

#include <cstddef>
#include <string>

#include "meter/Snapshot.h"

namespace kirvo {

// A plain-RMS level counts as present (valid) above this.
inline constexpr double kPlainRmsPresentAboveDb = -143.0;

// Writes the meter JSON object of one snapshot into `out`, replacing its content:
//   {"type":"meter","samples":…,"since":…,"running":…,"seconds":…, thirteen loudness scalars,
//    "tpMax":[…],"peakMax":[…],"peak":[…],"tp":[…],"rms":[…],"loudK":[…],
//    "plainRms":{"epoch":"…","captureEnd":"…","recorded":…,"valid":…,"db":…},
//    "corr":…,"msL":…,"msR":…,"xy":…,"lv":{…}|null,"spl":null}
// in that order, without whitespace. Scalars are written as printf's "%.10g", array elements
// as "%.8g", both locale-free; a NaN or infinite value is written as null. Only the plain-RMS
// epoch and capture end are quoted decimals; every other integer is a plain JSON number.
//
// The plain-RMS reading counts as recorded when `recorded` is set and its level is finite and
// either exactly -144 (a recorded silence) or above -143; it is valid when above -143, and only a
// valid level is written ("db" is null otherwise).
//
// "lv" is the level reading when `hasLevels` is set (its arrays in the order peak, rms, vu,
// ppm1, ppm2, kRms, kPeak, crest), otherwise null. "spl" is always null.
//
// The output's capacity is kept: a string reserved once for a channel count is written again
// without allocating, so this may run on the audio thread. The only failure is the growth of
// `out` (std::bad_alloc propagates).
void snapshotToJson(const Snapshot& snapshot, std::string& out);

// Bytes of the longest text snapshotToJson can write for a core of `channels` channels with a
// level reading of as many channels (every number at its widest form), so that a string
// reserved with it is never grown while writing. Allocates; call it outside the audio thread.
std::size_t snapshotJsonCapacity(int channels);

}  // namespace kirvo
