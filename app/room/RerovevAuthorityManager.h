#pragma once

// Keeps a room-warden serving the private directory while the application runs: creates the
// directory when it is missing, holds a shared lock on its "authority.lease" for the
// application's life, and every 2 s starts room-warden in managed mode when no service answers
// "L". It never stops the service: a managed room-warden exits by itself once it can take the
// lease exclusively, that is once no application holds its shared lock.
//
// Every call, and every tick, runs on the main executor's thread.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "input/MainExecutor.h"
#include "room/platform/ServiceSpawner.h"
#include "unix/UniqueFd.h"

namespace kirvo {

class RerovevAuthorityManager {
public:
    static constexpr std::chrono::milliseconds watchdogPeriod{2000};

    /// `locateService` finds the room-warden executable (nothing when there is none); `directory`
    /// is the private directory (RerovevRoomClient::directory() in the application).
    RerovevAuthorityManager(MainExecutor& main, room::platform::ServiceSpawner& spawner, std::string directory,
                            std::function<std::optional<std::string>()> locateService);
    /// Cancels the watchdog and closes the lease; a started service keeps running.
    ~RerovevAuthorityManager();
    RerovevAuthorityManager(const RerovevAuthorityManager&) = delete;
    RerovevAuthorityManager& operator=(const RerovevAuthorityManager&) = delete;

    /// Checks at once; the first call also starts the 2 s watchdog (never a second one).
    void startIfNeeded();
    /// Cancels the watchdog, closes the lease and forgets the started process without signalling it.
    void stop();

    /// room-warden beside the running executable, else in the installed library directory.
    static std::optional<std::string> serviceExecutable(const room::platform::ServiceSpawner& spawner);

    /// The lease descriptor while held, else -1.
    int ownerLease() const noexcept { return ownerLease_.get(); }

private:
    struct Watchdog {};
    void ensureRunning_();
    void armWatchdog_();

    MainExecutor& main_;
    room::platform::ServiceSpawner& spawner_;
    const std::string directory_;
    const std::function<std::optional<std::string>()> locateService_;

    std::shared_ptr<room::platform::ChildProcess> ownedProcess_;
    /// Ticks hold it weakly: dropping it cancels every tick already scheduled.
    std::shared_ptr<Watchdog> watchdog_;
    platform::UniqueFd ownerLease_;
};

} // namespace kirvo
