#pragma once

// The five pins of the live requests (heal-live, clear-heal-live, live-snapshot).

#include "json/JsonValue.h"
#include "logic/requests/ProgrammeRequests.h"

namespace kirvo::plugin {

/// Reads sourceId, archiveEpoch, liveGeneration (not 0) and the floor and exact selection (not 0
/// when `pinsNonZero`), all strict decimal strings, with the request id. False on the first bad one.
bool readLivePins(const JsonValue& request, bool pinsNonZero, PendingLivePins& out);
/// Appends the identity and the two pins as the replies echo them.
void echoLivePins(const PendingLivePins& pins, JsonValue::Object& reply);

} // namespace kirvo::plugin
