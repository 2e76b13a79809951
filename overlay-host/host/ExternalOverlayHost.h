#pragma once

// The overlay host's logic on the main thread: launch, the three frame modes with the saved
// manual frame, idle quit, taking updates from the mailbox, the page calls, the status byte and termination.
// It reaches GTK, the receiver and the settings file only through OverlayHostPorts.h. Work that
// crosses to the main loop and every timer hold the host weakly.

#include "host/ExternalOverlayDelivery.h"
#include "host/ExternalOverlayVideoWindow.h"
#include "host/OverlayHostPorts.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kirvo::overlay {

class ExternalOverlayHost : public std::enable_shared_from_this<ExternalOverlayHost> {
public:
    static constexpr double launchIdleSeconds = 8.0;
    static constexpr double clearedIdleSeconds = 1.5;
    static constexpr double permissionSeconds = 1.0;
    static constexpr double followSeconds = 0.2;

    using ReceiverFactory = std::function<std::unique_ptr<OverlayReceiverPort>(
        std::function<void(std::optional<ExternalOverlayDisplay>)>,
        std::function<void(std::uint64_t, ExternalOverlayFrameMode)>)>;

    struct Parts {
        std::shared_ptr<OverlayHostPlatform> platform;
        ReceiverFactory makeReceiver;
        FramePreferences framePreferences;
        std::function<bool()> accessibilityTrusted; // called on the video queue
        // The peer's windows (nothing: unavailable); called on the video queue.
        std::function<std::optional<std::vector<ExternalOverlayVideoWindow>>(std::int32_t pid)> videoQuery;
        // Runs a task on the video queue (one worker thread); unset: at once.
        std::function<void(std::function<void()>)> videoQueue;
        // Receives a trace line per finished page call; unset: no trace.
        std::function<void(const std::string&)> trace;
        bool hasWebRoot = false;
        std::string directory;
    };

    explicit ExternalOverlayHost(Parts parts);

    // Launch: false after asking the platform to terminate (no web root, receiver not listening).
    bool launch();
    void terminate();

    void setFrameMode(ExternalOverlayFrameMode mode);
    void quitWhenIdle(double seconds);
    void receive(ExternalOverlayDelivery::Update update);
    void publishStatus();
    // The page's first finished load: calls may start.
    void pageLoaded();
    // Makes at most one page call: the page ready, none in flight and the page behind.
    void flush();
    // Follow mode: asks for the peer's windows (at once and on every tick while following).
    void refreshFollow();

    // Read by the page layer and the tests.
    const std::optional<ExternalOverlayDisplay>& latest() const noexcept { return latest_; }
    std::uint64_t revision() const noexcept { return revision_; }
    std::uint64_t lastClear() const noexcept { return lastClear_; }
    bool following() const noexcept { return followTimer_.has_value(); }
    bool followingWindow() const noexcept { return followingWindow_; }

private:
    OverlayReceiverPort& receiver();
    void requestFrameMode(std::uint64_t source, ExternalOverlayFrameMode mode);
    void applyLocked();
    void stopFollowing();
    void refreshAccessibility();
    void accessibilityAnswered(bool trusted);
    void applyFollow(std::uint64_t generation, std::uint64_t source,
                     const std::optional<std::vector<ExternalOverlayVideoWindow>>& windows);
    void onVideoQueue(std::function<void()> task);
    void completePageCall(std::uint64_t revision, const OverlayPageCall& call, const std::string& result);
    void cancel(std::optional<TimerId>& timer);

    Parts parts_;
    std::shared_ptr<ExternalOverlayDelivery> delivery_ = std::make_shared<ExternalOverlayDelivery>();
    std::unique_ptr<OverlayReceiverPort> receiver_;
    bool panel_ = false;
    bool frameHandle_ = false;
    std::optional<TimerId> followTimer_, permissionTimer_, idleTimer_;
    std::optional<OverlayRect> manualBoundsBeforeFollow_;
    bool appliedFollowBounds_ = false;
    bool followingWindow_ = false;
    std::optional<bool> hasAccessibility_;
    std::optional<ExternalOverlayDisplay> latest_;
    std::uint64_t revision_ = 0;
    std::uint64_t lastClear_ = 0;
    bool ready_ = false, inFlight_ = false, permissionInFlight_ = false, followInFlight_ = false;
    std::uint64_t followGeneration_ = 0;
    std::uint64_t sent_ = 0;
    PageIdentities accepted_;
};

} // namespace kirvo::overlay
