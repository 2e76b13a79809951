#pragma once
// The LAN words that room-warden answers from its own room state: the room inventory, the PCM,
// timed PCM, loudness and plain RMS reads of the master and of stem groups ("LANLIST", "LANPCM",
// "LANPCMTIME", "LANLOUD", "LANRMS"), the room reset ("LANRESET") and the bus-format words
// ("LANFORMATGET", "LANFORMATSTATUS", "LANFORMATSET"). The application's LAN gateway sends them
// for a remote receiver and hands the replies on unchanged.
//
// Every word after "LANLIST" carries the receiver's scope (room, master id, authority epoch, master
// session serial, route kind "M" or "G") and is answered "ERR unavailable" as soon as that scope no
// longer describes the live master programme of the room; a read never falls back to another
// source. Shapes are checked before the service mutex is taken ("ERR invalid", "ERR delay"); every
// reply is composed under the mutex and sent after its release. Each handler takes the mutex itself
// and returns false only when its reply could not be sent completely.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kirvo {

struct RoomState;
class ProgrammeServices;
class CommandDispatcher;

/** Sends one piece of a reply; false when it could not be sent completely. */
using LanSend = std::function<bool(std::string_view)>;

/** "LANLIST" (room): "DATA\t<n>\n" and the inventory JSON (no newline after it). "LANPCM" (scope,
    id, frames 1..16,384, optional delay "D5".."D300" on "G" only): an exact window as the "S" and
    "G" reads send it, 24-bit samples allowed. "LANPCMTIME" (scope, id, frames, optional cursor
    generation, epoch and end, optional delay, optional last "C"): whatever is there, with the timing
    suffix and its state letter, the room's transport-sync word and, with "C", the clock token.
    "LANLOUD" and "LANRMS" (scope, id): "DATA\t<n>\n" and the builder's JSON line, or its "ERR"
    line unchanged. Errors: "ERR invalid", "ERR delay", "ERR unavailable", "ERR memory". */
bool serveLanRoom(RoomState& state, ProgrammeServices& services, const std::vector<std::string>& fields,
                  const LanSend& send);

/** "LANRESET" (scope, id, target session serial; exactly 8 fields): the room-scoped reset of the
    target when the scope holds for it. "OK", "ERR invalid", or "ERR unavailable" (scope lost, or the
    reset refused). The caller refuses publishers' connections. */
bool serveLanReset(RoomState& state, ProgrammeServices& services, CommandDispatcher& dispatcher,
                   const std::vector<std::string>& fields, const LanSend& send);

/** "LANFORMATGET" (7 fields: scope, target id), "LANFORMATSTATUS" (8: room, master id, epoch,
    serial, "S", source id, request id) and "LANFORMATSET" (9: scope, target id, format, selection)
    mapped onto the bus-format words. "ERR invalid" for a malformed line, "ERR refused" for a change
    from a publisher's connection, "ERR unavailable" when the scope does not hold (or, for
    "LANFORMATSTATUS", the record's request is not the one named), else the mapped word's reply. */
bool serveLanFormat(RoomState& state, ProgrammeServices& services, const std::vector<std::string>& fields,
                    const std::string& connection, const std::string& registeredId, const LanSend& send);

/** Routes the words above, of any field count; "LANRESET" on a publisher's connection (one with a
    `registeredId`) is answered "ERR refused". None for any other word. */
std::optional<bool> serveLanWord(RoomState& state, ProgrammeServices& services, CommandDispatcher& dispatcher,
                                 const std::vector<std::string>& fields, const std::string& connection,
                                 const std::string& registeredId, const LanSend& send);

} // namespace kirvo
