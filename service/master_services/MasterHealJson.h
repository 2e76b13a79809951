#pragma once
// The replies of the heal words over the master programme: "HEALINFO" (the heal clock) and
// "HEALCLEAR" (the end of a heal restriction). One JSON object on one line, members in a fixed
// order without spaces: counters as decimals inside JSON strings, real numbers exact ("%.17g", null
// when not finite), texts escaped. Heal clients read these lines byte for byte.

#include <cstdint>
#include <string>

#include "master/RerovevMasterProgramme.h"

namespace kirvo {

/** The identity a heal reply opens with. */
struct HealReplyPins {
    std::string sourceId;
    std::uint64_t sessionSerial = 0;
    std::string resetAuthorityEpoch;
    std::int64_t generation = 0;
};

/** "sourceId", "sessionSerial" (quoted), "resetAuthorityEpoch" and "generation" (bare), without
    braces or a leading comma. */
std::string healPinsJson(const HealReplyPins& pins);

/** A heal window object: "firstFrame" and "endFrame" quoted, "base", "pulldown", "drop", and
    "nativeClock":true only for a native-clock window. */
std::string healWindowJson(const ProgrammeHealWindow& window);

/** The "HEALINFO" reply of `clock` with its newline; `nativeClock` adds the native clock members
    (asked for with a trailing "C"). The host clock members appear only with `clock.hasHost`. */
std::string healInfoReply(const HealReplyPins& pins, const RerovevMasterProgramme::HealClock& clock, bool nativeClock);

/** The "HEALCLEAR" reply with its newline: the revision after the call and the status word;
    "cleared" is true exactly for "Ok". */
std::string healClearReply(const HealReplyPins& pins, std::uint64_t selectionRevision, const char* status);

} // namespace kirvo
