#include "warden/WardenService.h"

#include <unistd.h>

#include <cstdio>
#include <thread>

#include "warden/Connection.h"
#include "warden/HoldTiming.h"
#include "warden/WireText.h"
#include "unix/PrivateFiles.h"
#include "unix/RandomSource.h"
#include "warden/platform/StopSignal.h"
#include "unix/UnixSocket.h"

namespace kirvo {

WardenService::WardenService(std::unique_ptr<ProgrammeServices> services) : services_(std::move(services)) {
    const std::int32_t relaySeed = platform::random31();
    const std::uint64_t epochSeed = platform::helperSessionSeed();
    const std::uint64_t layoutSeed = platform::helperSessionSeed();
    const std::uint64_t stemSeed = platform::helperSessionSeed();
    state_ = std::make_unique<RoomState>(relaySeed, epochSeed, layoutSeed, stemSeed);
    dispatcher_ = std::make_unique<CommandDispatcher>(*state_, *services_);
}

WardenService::~WardenService() {
    // A service that started but never ran (or whose run was cut short) still owns its workers.
    for (auto& w : workers_)
        if (w.thread.joinable()) w.thread.join();
}

WardenExit WardenService::start(const WardenOptions& options) {
    if (!platform::privateDirectoryOk(options.privateDir, ::getuid())) return WardenExit::BadDirectory;
    lock_ = platform::openPrivateLock(options.privateDir + "/authority.lock", ::getuid());
    if (!lock_.valid() || !platform::tryLockExclusive(lock_.get())) return WardenExit::LockFailed;
    managed_ = options.managed;
    recoveryInterval_ = options.recoveryInterval;
    if (managed_) {
        lease_ = platform::openPrivateLock(options.privateDir + "/authority.lease", ::getuid());
        if (!lease_.valid()) return WardenExit::LockFailed;
    }
    const std::string path = options.privateDir + "/authority.sock";
    if (path.size() > platform::maxSocketPathBytes) return WardenExit::PathTooLong;
    switch (platform::listenUnix(path, ::getuid(), listener_)) {
    case platform::ListenStatus::Ok:
        break;
    case platform::ListenStatus::CreateFailed:
        return WardenExit::SocketFailed;
    case platform::ListenStatus::BindFailed:
    case platform::ListenStatus::ListenFailed:
        return WardenExit::LockFailed;
    }
    socketPath_ = path;
    workers_.reserve(maxConnections); // adding a started worker never needs memory
    state_->recoveryPath = options.privateDir + "/master-recovery.bin";
    return WardenExit::Stopped;
}

void WardenService::loadRecovery() {
    try {
        services_->loadRecovery(*state_);
    } catch (...) {
        // A recovery file that cannot be read must not keep the room from starting.
    }
}

void WardenService::saveRecovery_() {
    const HoldSite hold("recovery save");
    try {
        services_->saveRecovery(*state_);
    } catch (...) {
        // The next save tries again; the service keeps serving.
    }
}

WardenExit WardenService::run() {
    auto nextSave = std::chrono::steady_clock::now() + recoveryInterval_;
    while (!platform::stopRequested()) {
        // The application holds a shared lock on the lease while it wants us; once we can take it
        // exclusively, nobody does.
        if (managed_ && platform::tryLockExclusive(lease_.get())) {
            platform::requestStop();
            break;
        }
        reapWorkers_();
        if (std::chrono::steady_clock::now() >= nextSave) {
            saveRecovery_();
            nextSave = std::chrono::steady_clock::now() + recoveryInterval_;
        }
        if (platform::waitReadable(listener_.get(), acceptWaitMs)) {
            if (acceptOne_()) continue;
            // The connection stays pending (out of descriptors, say) and the listener readable: wait
            // for the next tick instead of spinning, and keep the room's housekeeping going meanwhile.
            housekeeping_();
            std::this_thread::sleep_for(std::chrono::milliseconds(acceptWaitMs));
            continue;
        }
        housekeeping_();
    }
    stop_();
    return WardenExit::Stopped;
}

bool WardenService::acceptOne_() {
    platform::UniqueFd socket = platform::acceptConnection(listener_.get());
    if (!socket.valid()) return false;
    uid_t peer = 0;
    if (workers_.size() >= maxConnections || !platform::peerUserId(socket.get(), peer) || peer != ::getuid())
        return true; // closed without a word
    const std::string name = "socket-" + decimalText(++nextConnection_);
    auto done = std::make_shared<std::atomic<bool>>(false);
    Worker worker;
    worker.done = done;
    try {
        worker.thread = std::thread([this, s = std::move(socket), name, done]() mutable {
            Connection connection(*state_, *services_, *dispatcher_, std::move(s), name);
            try {
                connection.serve();
            } catch (...) {
                // A connection that fails unexpectedly ends alone; the service goes on.
            }
            done->store(true, std::memory_order_release);
        });
    } catch (const std::system_error&) {
        return true; // no thread: the connection was dropped with the lambda
    }
    workers_.push_back(std::move(worker));
    return true;
}

void WardenService::reapWorkers_() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->done->load(std::memory_order_acquire)) {
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

void WardenService::housekeeping_() {
    const HoldSite hold("housekeeping");
    std::lock_guard lock(state_->authorityMutex);
    state_->authority.tick(state_->clock());
    services_->pruneMeters(*state_);
    // Timing kept for publishers that are gone would otherwise grow without bound.
    std::erase_if(state_->sourceTimecode, [&](const auto& e) { return state_->authority.slot(e.first) == nullptr; });
    std::erase_if(state_->lastMasterTransport,
                  [&](const auto& e) { return state_->authority.slot(e.first) == nullptr; });
}

void WardenService::stop_() {
    listener_.reset();
    for (auto& w : workers_)
        if (w.thread.joinable()) w.thread.join();
    workers_.clear();
    saveRecovery_();
    if (!socketPath_.empty()) ::unlink(socketPath_.c_str());
    // Only builds with hold timing have anything to say here.
    if (const std::string holds = serviceHoldReport(); !holds.empty()) std::fputs(holds.c_str(), stderr);
}

} // namespace kirvo
