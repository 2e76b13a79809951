#pragma once

// What a running Zadudiv source reports to the shell, and the LAN receiver's calls the shell
// lends it. Every hook is optional (unset: not called, or for the LAN reads no answer), runs on
// the receiver queue (the timeline queue for timeline pages) and never under the input's
// coreLock. session is the input's currentSession at the moment of the call: the shell drops
// reports whose session is no longer current.

#include "input/RerovevTransport.h"
#include "room/RerovevRoomClient.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kirvo {

struct RerovevHooks {
    using Room = RerovevRoomClient;
    using Uid = const std::string&;

    /// "online", "idle", "offline" or "master-missing", each change once.
    std::function<void(Uid, std::uint64_t session, const std::string& status)> onRerovevStatus;
    /// The source's labels or rate no longer match; channels is the fresh label count.
    std::function<void(Uid, std::uint64_t session, std::int64_t channels)> onRerovevFormatChange;
    std::function<void(Uid, std::uint64_t session, const RerovevTransport& report)> onRerovevTransport;
    /// "continuous", "pause" or "pause-reset".
    std::function<void(Uid, std::uint64_t session, const std::string& mode)> onRerovevTransportSync;
    /// A room reset was applied to the meter.
    std::function<void(Uid, std::uint64_t session)> onRerovevReset;
    /// Records handed on as read, shared and immutable so no hook copies them; null: nothing.
    template <class T>
    using Shared = std::shared_ptr<const T>;

    /// The room's plain RMS of the source, or nothing when the read gave nothing.
    std::function<void(Uid, std::uint64_t session, const std::optional<Room::PlainRms>&)> onRerovevPlainRms;
    /// At most once a second: the programme summary with its distribution and radar, each or null.
    std::function<void(Uid, std::uint64_t session, const Shared<Room::Programme>&,
                       const Shared<Room::ProgrammeDistribution>&, const Shared<Room::ProgrammeRadar>&)>
        onRerovevProgramme;
    /// One page of timeline rows (never null), on the timeline queue; session is the one of the
    /// poll that started the paging.
    std::function<void(Uid, std::uint64_t session, const Shared<Room::ProgrammeTimelinePage>&)> onRerovevTimelinePage;

    // The LAN receiver's reads.
    std::function<std::optional<Room::Source>(Uid)> lanSource;
    std::function<std::optional<Room::PCM>(const Room::Source&, std::int64_t frames,
                                           const std::optional<Room::PCMCursor>& cursor, std::int64_t stemDelayMs)>
        lanTakePCM;
    std::function<std::optional<Room::Programme>(Uid)> lanProgramme;
    std::function<std::optional<Room::PlainRms>(Uid)> lanPlainRms;
    std::function<std::optional<Room::ProgrammeDistribution>(Uid, std::uint64_t session, const std::string& epoch)>
        lanDistribution;
    std::function<std::optional<Room::ProgrammeRadar>(Uid, const Room::Programme&)> lanRadar;
    std::function<std::optional<Room::ProgrammeTimelinePage>(Uid, std::uint64_t session, const std::string& epoch,
                                                             std::optional<std::uint64_t> afterIndex,
                                                             std::int64_t limit)>
        lanTimeline;
};

} // namespace kirvo
