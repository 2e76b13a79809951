#pragma once

// The "rerovevBusFormat" work for a route of the local room: [uid, "get"] reads the control,
// [uid, "set", authority epoch, selection, format id] asks for the change and follows it every
// 0.1 s for up to 2.5 s. Blocking; runs on a worker thread.
//
// Results (uid: the uid the page named):
//   no control                  {uid, outcome "unavailable"}
//   "get"                       {uid, outcome "ready", epoch, selection, channels (the first
//                               member's; null without members), format (shared by all members,
//                               else null), memberCount}
//   any check failed            {uid, outcome "refused"}
//   no updated control          {uid, outcome "unconfirmed"}
//   "set" followed              {uid, outcome, members}: members are the member words (a word
//                               still "pending" at the deadline becomes "unconfirmed"); outcome
//                               "applied" or "refused" when all members say so, else
//                               "unconfirmed" when any is, else "partial".

#include "json/JsonValue.h"
#include "shell/RouteServices.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kirvo {

/// The clock and the sleep the "set" path follows the change with (injected so tests do not wait).
struct BusFormatTiming {
    std::function<double()> uptime;            ///< monotonic seconds
    std::function<void(double seconds)> sleep; ///< blocks the calling worker
    double pollSeconds = 0.1;
    double deadlineSeconds = 2.5;
};

/// params holds 2 or 5 texts (the caller refuses any other count).
JsonValue busFormatResult(RouteRoom& room, const std::vector<std::string>& params, const BusFormatTiming& timing);

/// The integer of a canonical signed decimal text (printing it again gives the same text).
std::optional<std::int64_t> canonicalSignedDecimal(std::string_view text);

} // namespace kirvo
