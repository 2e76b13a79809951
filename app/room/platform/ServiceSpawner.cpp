/*
 * Finds the room-warden program and starts it through the detached process helper. The exit
 * callback given to that helper sets a flag in the WatchedChild, and the caller reads the same
 * flag through running().
 */
#include "room/platform/ServiceSpawner.h"

#include "unix/DetachedProcess.h"

#include <atomic>
#include <filesystem>
#include <system_error>

namespace kirvo::room::platform {
namespace {

class WatchedChild final : public ChildProcess {
public:
    bool running() const override { return !exited_.load(std::memory_order_acquire); }
    void exited() { exited_.store(true, std::memory_order_release); }

private:
    std::atomic<bool> exited_{false};
};

} // namespace

bool PosixServiceSpawner::executable(const std::string& path) const {
    return kirvo::platform::executableFile(path);
}

std::shared_ptr<ChildProcess> PosixServiceSpawner::spawn(const std::vector<std::string>& argv) {
    auto child = std::make_shared<WatchedChild>();
    // The callback holds its own reference to the child, so the flag it sets still exists if the
    // caller has dropped the returned pointer.
    if (!kirvo::platform::spawnDetached(argv, [child] { child->exited(); })) return nullptr;
    return child;
}

std::optional<std::string> locateRoomWarden(const ServiceSpawner& spawner, const std::string& installDirectory) {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    // When the link cannot be read, the search goes on with the install directory instead of
    // failing.
    if (!error) {
        const auto beside = (self.parent_path() / "room-warden").string();
        if (spawner.executable(beside)) return beside;
    }
    const auto installed = installDirectory + "/room-warden";
    if (spawner.executable(installed)) return installed;
    return std::nullopt;
}

} // namespace kirvo::room::platform
