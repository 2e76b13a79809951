#pragma once

// The host-transport report of a metered Zadudiv window, as the shell hands it to the page.
// Absent optionals are JSON null, so the page can tell a missing value from false; the timecode
// keys appear only when the window carried a timecode, "directClock" only when it carried clock
// data.

#include "room/RerovevRoomClient.h"

#include <optional>
#include <string>

namespace kirvo {

struct RerovevTransport {
    struct TimecodeKeys {
        std::int64_t frameRateBase = 0;
        bool frameRatePulldown = false;
        bool frameRateDrop = false;
        std::optional<double> editOriginSeconds; ///< null when absent
        bool operator==(const TimecodeKeys&) const = default;
    };

    std::optional<bool> playing;           ///< "playing"
    std::optional<std::string> hostSample; ///< "hostSample", decimal text
    std::optional<TimecodeKeys> timecode;  ///< the four timecode keys, only with a timecode
    bool hasDirectClock = false;           ///< whether "directClock" is present
    std::optional<RerovevRoomClient::DirectClock::Payload> directClock; ///< null when absent
    bool operator==(const RerovevTransport&) const = default;

    /// The report of one window: "playing" from transportPlaying, else the last transport
    /// entry (2 true, 1 false, 0 or none null).
    static RerovevTransport of(const RerovevRoomClient::PCM& pcm);

    /// The dictionary as a JSON object.
    std::string json() const;
};

} // namespace kirvo
