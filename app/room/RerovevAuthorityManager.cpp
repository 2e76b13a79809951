/*
 * Keeps a room service available by repeating one pass: check the own child, the directory, the
 * lease and a service's answer, and spawn only when all of that leaves none running. A pass
 * returns at the first step that fails and reports nothing; the next tick tries again from the
 * top. The child handle and the lease persist between passes, so steps already achieved are not
 * redone.
 */
#include "room/RerovevAuthorityManager.h"

#include <unistd.h>

#include "room/RerovevRoomClient.h"
#include "room/platform/RoomFiles.h"
#include "unix/PrivateFiles.h"

namespace kirvo {

RerovevAuthorityManager::RerovevAuthorityManager(MainExecutor& main, room::platform::ServiceSpawner& spawner,
                                                 std::string directory,
                                                 std::function<std::optional<std::string>()> locateService)
    : main_(main), spawner_(spawner), directory_(std::move(directory)), locateService_(std::move(locateService)) {}

RerovevAuthorityManager::~RerovevAuthorityManager() {
    stop();
}

std::optional<std::string> RerovevAuthorityManager::serviceExecutable(const room::platform::ServiceSpawner& spawner) {
    return room::platform::locateRoomWarden(spawner, KIRVO_ROOM_WARDEN_INSTALL_DIR);
}

void RerovevAuthorityManager::startIfNeeded() {
    ensureRunning_();
    if (watchdog_) return;
    watchdog_ = std::make_shared<Watchdog>();
    armWatchdog_();
}

void RerovevAuthorityManager::armWatchdog_() {
    std::weak_ptr<Watchdog> held = watchdog_;
    main_.after(watchdogPeriod, [this, held] {
        // The watchdog lives exactly as long as this manager keeps it: a tick that finds it gone
        // belongs to a stopped or destroyed manager.
        if (held.expired()) return;
        ensureRunning_();
        // Re-armed only after the pass, and checked again because the pass itself could have led
        // to a stop.
        if (!held.expired()) armWatchdog_();
    });
}

void RerovevAuthorityManager::stop() {
    watchdog_.reset();
    ownerLease_.reset();
    ownedProcess_.reset();
}

void RerovevAuthorityManager::ensureRunning_() {
    if (ownedProcess_ && ownedProcess_->running()) return;
    ownedProcess_.reset();

    // A foreign or loose directory is never repaired or used.
    switch (room::platform::pathState(directory_)) {
    case room::platform::PathState::Present:
        if (!RerovevRoomClient::privateDirectory(directory_)) return;
        break;
    case room::platform::PathState::Missing:
        if (!room::platform::makePrivateDirectory(directory_)) return;
        break;
    case room::platform::PathState::Unknown:
        return;
    }

    if (!ownerLease_.valid()) {
        // Taken before spawning: a managed room-warden that can lock this file exclusively exits.
        auto lease = platform::openPrivateLock(directory_ + "/authority.lease", ::getuid());
        if (!lease.valid() || !room::platform::lockShared(lease.get())) return;
        ownerLease_ = std::move(lease);
    }

    // A service started by another application is used as it is, and ownedProcess_ stays empty.
    if (RerovevRoomClient::sharedAuthorityAvailable(directory_)) return;

    const auto service = locateService_();
    if (!service) return;
    ownedProcess_ = spawner_.spawn({*service, directory_, "--managed"});
}

} // namespace kirvo
