#pragma once
// Starting room-warden: a child process launched without a shell and watched until it exits.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kirvo::room::platform {

/** A started child. The launcher never signals it; a watch reaps it when it exits. */
class ChildProcess {
public:
    virtual ~ChildProcess() = default;
    /** False once the child has exited (and was reaped). */
    virtual bool running() const = 0;
};

class ServiceSpawner {
public:
    virtual ~ServiceSpawner() = default;
    /** True when `path` names an executable regular file. */
    virtual bool executable(const std::string& path) const = 0;
    /** Starts `argv[0]` with exactly `argv`; null when the launch fails. */
    virtual std::shared_ptr<ChildProcess> spawn(const std::vector<std::string>& argv) = 0;
};

/** posix_spawn in a new session, standard input, output and error on /dev/null, no other
    descriptor inherited, default signal dispositions and an empty signal mask. */
class PosixServiceSpawner final : public ServiceSpawner {
public:
    bool executable(const std::string& path) const override;
    std::shared_ptr<ChildProcess> spawn(const std::vector<std::string>& argv) override;
};

/** room-warden beside the running executable (/proc/self/exe), else in `installDirectory`; nothing
    when neither is executable. */
std::optional<std::string> locateRoomWarden(const ServiceSpawner& spawner, const std::string& installDirectory);

} // namespace kirvo::room::platform
