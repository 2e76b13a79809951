#pragma once

// The per-source state of a running Zadudiv source. Written by the start before the pull timer
// runs, then only on the receiver queue (the pull and the stem-delay task), and by the stop after
// it waited for that queue. A default-constructed value is the idle state.

#include "room/RerovevRoomClient.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kirvo {

struct RerovevState {
    using TimePoint = std::chrono::nanoseconds; ///< of the receiver queue's clock
    /// Frames asked for per pull, and after a catch-up.
    static constexpr std::int64_t kWindowFrames = 4096;
    static constexpr std::int64_t kCatchUpFrames = RerovevRoomClient::maximumWireFrames;
    /// Buffer frames of a source that is neither shared nor a LAN route.
    static constexpr std::int64_t kLocalCapacityFrames = 8192;

    std::optional<RerovevRoomClient::Source> source; ///< resolved at start, never refreshed
    std::vector<std::vector<float>> buffers;         ///< one per source channel, capacityFrames each
    std::vector<float*> pointers;
    std::int64_t capacityFrames = 0;
    std::optional<std::int64_t> lastEnd; ///< sampleEnd of the last metered window
    std::int64_t windowFrames = kWindowFrames;
    std::int64_t stemDelayMs = 0;
    std::int64_t appliedLocalStemDelayMs = 0;
    std::optional<std::string> lanStream;
    std::optional<std::string> lanSync;
    bool formatNotified = false;
    std::uint32_t generation = 0;
    std::uint32_t epoch = 0;
    std::optional<std::uint64_t> roomResetSerial;
    bool resetPending = false;
    TimePoint lastAdvanceAt{0};
    std::string reportedStatus{"online"};
    // Absent: the distant past.
    std::optional<TimePoint> lastPresenceCheckAt;
    std::optional<TimePoint> lastSyncPollAt;
    std::string unavailableStatus{"offline"};
};

} // namespace kirvo
