#pragma once

// The overlay host's end of the per-user overlay socket. One thread owns everything: it polls
// the listening socket, the connections and a wake-up eventfd; it accepts up to eight
// connections of the same effective user, reads their lines into their clients, and calls
// `onDisplay` and `onFrameMode` for the claimant. `start` and `stop` run on that thread while
// the caller waits; `publishStatus` only posts and may be called from any thread.

#include "receiver/ExternalOverlayDisplay.h"
#include "receiver/ExternalOverlayFrameMode.h"
#include "receiver/OverlayClaimant.h"
#include "receiver/OverlayListener.h"
#include "unix/UniqueFd.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace kirvo::overlay {

class ExternalOverlayReceiver {
public:
    using DisplayCallback = OverlayClaimant::DisplayCallback;
    using FrameModeCallback = OverlayClaimant::FrameModeCallback;

    // The hello byte, sent once to each accepted connection and after every status byte.
    static constexpr std::uint8_t helloByte = 0x60;

    // Starts the receiver's thread; opens nothing. Both callbacks run on that thread.
    explicit ExternalOverlayReceiver(DisplayCallback onDisplay, FrameModeCallback onFrameMode = {});
    // Tears down (no callbacks) and ends the thread.
    ~ExternalOverlayReceiver();

    ExternalOverlayReceiver(const ExternalOverlayReceiver&) = delete;
    ExternalOverlayReceiver& operator=(const ExternalOverlayReceiver&) = delete;

    // The per-user socket folder the host listens in.
    static std::string defaultDirectory();

    // Listens in directory; true when listening (at once when it already was). False leaves
    // nothing open.
    bool start(const std::string& directory);
    // Closes every connection and the socket, removes the socket file and releases the lock,
    // without calling back. A later start listens again; ordinals go on.
    void stop();

    // Sends status then the hello byte to the claimant, later on the receiver's thread, when
    // the claimant's ordinal is still source. Lost when the socket cannot take it.
    void publishStatus(std::uint8_t status, std::uint64_t source);

private:
    void run();
    void post(std::function<void()> work);
    // Runs work on the receiver's thread and waits for it (inline when already there).
    void runOnThread(const std::function<void()>& work);

    bool listen(const std::string& directory);
    void acceptClients();
    void receive(int fd);
    void removeConnection(int fd);
    void tearDown();

    OverlayClaimant clients_;
    std::optional<OverlayListener> listener_;
    std::map<int, platform::UniqueFd> connections_;
    platform::UniqueFd wake_; // eventfd

    std::mutex mutex_;
    std::deque<std::function<void()>> work_; // guarded by mutex_
    bool quit_ = false;                      // guarded by mutex_
    std::thread thread_;
};

} // namespace kirvo::overlay
