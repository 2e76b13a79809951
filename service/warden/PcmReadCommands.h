#pragma once
// The PCM read words: "S" and "G" read an exact window of a source or a summed stem group, "E" and
// "F" a possibly partial one with its timing in the reply line. Windows come from the room's PCM
// relay; the reply is "DATA\t<n><suffix>\n" followed by one analysis packet of n bytes, or one of
// "ERR command" (wrong shape), "ERR delay", "ERR frames" and "ERR unavailable" (not the master
// under "M", no window to give, a non-finite sample under "NET", or a window that cannot be encoded).
//
// Grammar (TAB-separated):
//   "S" id frames ["M" | delay | "NET"]      "G" id frames [delay | "NET"]
//   "E" id frames ["M" | delay] ["C"]        "F" id frames ["T" [delay]] ["C" only after "T"]
// frames: 1 to 7 digits, 1..16,384. delay: "D" and 5..300 ms in steps of 5, no leading zero.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "wire/AnalysisSnapshot.h"

namespace kirvo {

struct RoomState;
class ProgrammeServices;

/** One read line, checked. */
struct PcmReadRequest {
    char word = 'S'; ///< 'S', 'G', 'E' or 'F'
    std::string id;
    std::int32_t frames = 0;  ///< 1..16,384
    std::int32_t delayMs = 0; ///< 0, or 5..300 in steps of 5
    bool master = false;      ///< "M": the id must be the elected master
    bool net = false;         ///< "NET": 24-bit samples allowed
    bool timed = false;       ///< "E", or "F" with "T": the reply carries the timing
    bool clock = false;       ///< "C": the timing ends with the clock token
};

/** Checks the shape, then the delay, then the frame count. Returns an empty text and fills
    `request` when the line is good, else the error reply ("ERR command\n", "ERR delay\n" or
    "ERR frames\n"). `fields[0]` must be one of the four words. */
std::string parsePcmRead(const std::vector<std::string>& fields, PcmReadRequest& request);

/** A delay field: "D" and 5..300 ms in steps of 5, written without a leading zero. Writes `ms`
    only when it holds. */
bool delayField(std::string_view field, std::int32_t& ms);

/** A reply ready to send: the line (ending in "\n") and, after "DATA", the packet bytes. */
struct PcmReadReply {
    std::string line;
    std::vector<std::uint8_t> packet;
};

/** Encodes `window` as the DATA reply with `suffix` after the byte count. Version 2 (packed 24-bit)
    only when `allow24` and every sample survives it exactly; with `allow24` a non-finite sample,
    and in any case a window that cannot be encoded, gives "ERR unavailable". */
PcmReadReply pcmReply(const AnalysisSnapshot& window, bool allow24, const std::string& suffix);

/** Answers one read line: parses it, takes the window and its timing under the service mutex,
    and encodes after releasing it. Takes the mutex itself. */
PcmReadReply servePcmRead(RoomState& state, ProgrammeServices& services, const std::vector<std::string>& fields);

} // namespace kirvo
