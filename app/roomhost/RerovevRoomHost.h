#pragma once

// The room-host process mode: keeps the room service running, lists the machine's private
// interfaces, starts and stops sharing the local room through the share and shows its status,
// and copies the pairing key. Receivers of a room shared here may never reset or heal it; they
// may change bus formats only when the check box was on at the start (it is locked while the
// share runs). Everything runs on the main thread; the share's updates arrive there too.

#include "roomhost/RoomHostWindow.h"
#include "shell/LanServices.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kirvo {

class RerovevRoomHost final : public std::enable_shared_from_this<RerovevRoomHost> {
public:
    struct Services {
        LanShare& share;
        std::string root; ///< the room's private directory
        std::function<void()> startAuthority;
        std::function<void()> stopAuthority;
    };

    static std::shared_ptr<RerovevRoomHost> make(Services services);
    explicit RerovevRoomHost(Services services);

    /// Starts the room service, then fills and renders the window.
    void launched(RoomHostWindow& window);
    /// Picks up network changes when the user returns, unless a share is starting or running.
    void windowBecameActive();
    void toggleShare();
    void copyPairingKey();
    /// The window is gone: later status updates are dropped.
    void windowClosed() noexcept { window_ = nullptr; }
    /// Stops the share, then the room service; once.
    void terminate();

private:
    void refreshInterfaces_();
    void render_(const JsonValue& status);

    Services s_;
    RoomHostWindow* window_ = nullptr;
    std::vector<std::string> addresses_; ///< of the listed items, in order
    bool terminated_ = false;
};

} // namespace kirvo
