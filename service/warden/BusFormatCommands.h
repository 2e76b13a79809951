#pragma once
// The bus-format words: a publisher's "FORMATSTATE" report (which also carries its acknowledgement
// of the last request and receives the next one), and a client's reads and changes of one source
// ("FORMATGET", "FORMATSET") or of every member of a stem group ("FORMATGROUPGET",
// "FORMATGROUPSET"). The service never reconfigures anything itself: a change is queued in the
// source's record and handed to its publisher as the reply to its next report.
//
// Every function here expects `RoomState::authorityMutex` to be held and the room freshly ticked.
// Replies are whole lines ending in "\n": "FORMAT\t…", a JSON object, or "ERR invalid" (malformed
// fields, a format that does not fit the channels), "ERR missing" (no such source, or no group
// with an online member), "ERR refused" (a report from a connection other than the source's own,
// or a change from a publisher's connection), "ERR unavailable" (no record, an inactive source, a
// stale epoch, generation or selection, exhausted request ids) or "ERR busy" (a request is queued).
// A refused change leaves every record as it was.

#include <cstdint>
#include <string>
#include <vector>

#include "warden/SourceLayout.h"

namespace kirvo {

struct RoomState;

/** "FORMATSTATE", "FORMATGET" and "FORMATSET". `connection` is the connection's name and
    `registeredId` its registered source id (empty when none). Drops the records of sources that
    left, moved to another connection or changed their channel count first. */
std::string layoutCommand(RoomState& state, const std::vector<std::string>& fields, const std::string& connection,
                          const std::string& registeredId);

/** "FORMATGROUPGET" and "FORMATGROUPSET". */
std::string groupLayoutCommand(RoomState& state, const std::vector<std::string>& fields,
                               const std::string& registeredId);

/** Source id, "=", layout generation, ":", connection name. */
std::string layoutSelection(const std::string& sourceId, const SourceLayout& layout);

/** Format 0 always; 1..7 when that table row has exactly `channels` channels; nothing else. */
bool validLayoutFormat(std::uint64_t format, std::uint64_t channels);

/** The one-line layout object of a record, ending in "\n". `authorityEpoch` is the service's
    reset-authority epoch text. */
std::string layoutJson(const std::string& sourceId, const SourceLayout& layout, const std::string& authorityEpoch);

} // namespace kirvo
