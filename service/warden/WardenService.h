#pragma once
// The room service process: the private directory, the single-instance lock and the managed lease,
// the listening socket, the accept loop with its connection threads and housekeeping, the recovery
// timer and the orderly stop.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "warden/CommandDispatcher.h"
#include "warden/ProgrammeServices.h"
#include "warden/RoomState.h"
#include "unix/UniqueFd.h"

namespace kirvo {

/** Exit status of the service process. */
enum class WardenExit : int {
    Stopped = 0,      ///< orderly stop (signal or free lease)
    Usage = 2,        ///< bad command line
    BadDirectory = 3, ///< the private directory is missing, not a directory, foreign or open to others
    PathTooLong = 4,  ///< the socket path is longer than 103 bytes
    SocketFailed = 5, ///< the socket cannot be created
    LockFailed = 6,   ///< lock or lease unusable or held, or the socket cannot be bound or listen
};

struct WardenOptions {
    std::string privateDir;
    bool managed = false;
    /// Time between recovery saves (30 s in the shipped program; tests save more often).
    std::chrono::milliseconds recoveryInterval{std::chrono::seconds(30)};
};

class WardenService {
public:
    static constexpr std::size_t maxConnections = 32;
    static constexpr int acceptWaitMs = 100;

    /** `services` answers for the master programme, meters, recovery and reads (the base class answers
        "not available"). */
    explicit WardenService(std::unique_ptr<ProgrammeServices> services = std::make_unique<ProgrammeServices>());
    ~WardenService();

    /** Checks the directory, takes the lock (and opens the lease), and listens. Returns Stopped (0) when
        the service is ready to run, else the exit status; on failure nothing is left listening. */
    WardenExit start(const WardenOptions& options);

    /** Loads the recovery file (after the stop handler is installed). */
    void loadRecovery();

    /** The accept loop until a stop is requested or the lease is free, then the orderly stop. */
    WardenExit run();

    const std::string& socketPath() const { return socketPath_; }
    RoomState& state() { return *state_; }

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    /** Accepts one pending connection and serves or refuses it; false when accept itself failed. */
    bool acceptOne_();
    void reapWorkers_();
    void housekeeping_();
    void stop_();
    void saveRecovery_();

    std::unique_ptr<ProgrammeServices> services_;
    std::unique_ptr<RoomState> state_;
    std::unique_ptr<CommandDispatcher> dispatcher_;
    platform::UniqueFd lock_;
    platform::UniqueFd lease_;
    platform::UniqueFd listener_;
    bool managed_ = false;
    std::chrono::milliseconds recoveryInterval_{std::chrono::seconds(30)};
    std::string socketPath_;
    std::vector<Worker> workers_;
    std::uint64_t nextConnection_ = 0; // only the accept loop numbers connections
};

} // namespace kirvo
