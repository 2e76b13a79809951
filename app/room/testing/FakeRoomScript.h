#pragma once

// A fake room driven by a JSON script in real time, for the input probe:
//
//   {"source": {"uid": "kirvo:connect:shared|m|main", "name": "Main", "labels": ["L","R"],
//               "rate": 48000, "shared": true},
//    "resetSerial": 1,
//    "steps": [{"seconds": 0.5, "generation": 1, "epoch": 1, "end": 4096},
//              {"seconds": 0.3, "missing": true, "resetSerial": 2}, …]}
//
// Each step lasts its seconds from the first take on. A window step answers every take with a
// window of the frames asked for ending at end + (seconds into the step × rate), a ramp in every
// channel; a missing step answers nothing and, with "resetSerial", changes the room's reset
// serial. After the last step its answer stays. An optional
//
//   "programme": {"sessionSerial": 7, "timeline": {"first": 0, "count": 3000, "lastPartial": true,
//                                                  "delayMs": 20}}
//
// gives the source a programme (with a distribution, a radar and a plain RMS reading) and a
// timeline of count rows from first, the last one still being filled when lastPartial, each page
// taking delayMs. The source is the room's only one and its
// master.

#include "room/testing/FakeRoomClient.h"

#include <memory>
#include <string>

namespace kirvo::test {

/// The room of the script at `path`; nothing (with `error` set) when it cannot be read.
std::unique_ptr<FakeRoomClient> loadFakeRoom(const std::string& path, std::string& error);

} // namespace kirvo::test
