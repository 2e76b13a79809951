/*
 * Runs the panel's state on the main loop: receiver callbacks post work there, a new display bumps
 * a revision, and flush turns the newest revision into a page call whose result shows or hides the
 * panel. Questions about accessibility and the peer's windows go out on the video queue and return
 * as posted answers, checked against the present state before use. A shared_ptr must own the host
 * before launch, since callbacks hold it weakly; frame modes and page calls do nothing until
 * launch has made the panel.
 */
#include "host/ExternalOverlayHost.h"

#include <utility>

namespace kirvo::overlay {

ExternalOverlayHost::ExternalOverlayHost(Parts parts) : parts_(std::move(parts)) {}

// Built on first use and not in the constructor, where weak_from_this would still be empty and the
// callbacks could never reach the host.
OverlayReceiverPort& ExternalOverlayHost::receiver() {
    if (!receiver_) {
        // Both callbacks run on the receiver's thread: they touch the mailbox or post, nothing else.
        std::weak_ptr<ExternalOverlayHost> weak = weak_from_this();
        std::shared_ptr<ExternalOverlayDelivery> delivery = delivery_;
        // The platform weakly too: it may keep these callbacks itself.
        std::weak_ptr<OverlayHostPlatform> platform = parts_.platform;
        receiver_ = parts_.makeReceiver(
            [weak, delivery, platform](std::optional<ExternalOverlayDisplay> display) {
                if (!delivery->post(std::move(display))) return; // a drain is queued already
                if (auto p = platform.lock())
                    p->post([weak, delivery] {
                        // Taken before the host is checked, so the slot empties even when the host
                        // is gone. The display is the newest one posted by now, not necessarily
                        // the one that queued this drain.
                        auto update = delivery->take();
                        auto host = weak.lock();
                        if (update && host) host->receive(std::move(*update));
                    });
            },
            [weak, platform](std::uint64_t source, ExternalOverlayFrameMode mode) {
                if (auto p = platform.lock())
                    p->post([weak, source, mode] {
                        if (auto host = weak.lock()) host->requestFrameMode(source, mode);
                    });
            });
    }
    return *receiver_;
}

void ExternalOverlayHost::requestFrameMode(std::uint64_t source, ExternalOverlayFrameMode mode) {
    // Only the connection being shown may move the panel.
    if (latest_ && latest_->source == source) setFrameMode(mode);
}

bool ExternalOverlayHost::launch() {
    if (!parts_.hasWebRoot || !receiver().start(parts_.directory)) {
        parts_.platform->terminate();
        return false;
    }
    const auto saved = parts_.framePreferences.load ? parts_.framePreferences.load() : std::nullopt;
    parts_.platform->createPanel(launchPanelFrame(saved, parts_.platform->screens()));
    panel_ = true;
    quitWhenIdle(launchIdleSeconds);
    return true;
}

void ExternalOverlayHost::terminate() {
    // Locking first stops the follow timer and restores or saves the manual frame, and its status
    // goes out before the receiver stops.
    setFrameMode(ExternalOverlayFrameMode::locked);
    cancel(permissionTimer_);
    cancel(idleTimer_);
    if (receiver_) receiver_->stop();
}

void ExternalOverlayHost::cancel(std::optional<TimerId>& timer) {
    if (timer) parts_.platform->cancelTimer(*timer);
    timer.reset();
}

// The frame handle and the follow timer are never both set: manual stops following before it adds
// the handle, and follow passes through applyLocked before it starts its timer. Without a display,
// manual and follow change nothing.
void ExternalOverlayHost::setFrameMode(ExternalOverlayFrameMode mode) {
    if (!panel_) return;
    auto& platform = *parts_.platform;
    switch (mode) {
    case ExternalOverlayFrameMode::manual:
        if (!latest_ || frameHandle_) break;
        stopFollowing();
        platform.addFrameHandle();
        frameHandle_ = true;
        platform.setClickThrough(false);
        break;
    case ExternalOverlayFrameMode::locked:
        applyLocked();
        break;
    case ExternalOverlayFrameMode::follow: {
        if (!latest_ || followTimer_) break;
        applyLocked();
        // Read after applyLocked and before the first query, so that leaving follow mode can
        // return to the bounds the panel had before.
        manualBoundsBeforeFollow_ = platform.panelFrame();
        appliedFollowBounds_ = false;
        std::weak_ptr<ExternalOverlayHost> weak = weak_from_this();
        followTimer_ = platform.startTimer(followSeconds, true, [weak] {
            if (auto host = weak.lock()) host->refreshFollow();
        });
        refreshFollow();
        break;
    }
    }
    publishStatus();
}

void ExternalOverlayHost::applyLocked() {
    stopFollowing();
    parts_.platform->setClickThrough(true);
    if (!frameHandle_) return;
    // The manual frame is saved only on this way out of manual mode.
    parts_.platform->removeFrameHandle();
    frameHandle_ = false;
    const OverlayRect f = parts_.platform->panelFrame();
    if (parts_.framePreferences.save) parts_.framePreferences.save({f.x, f.y, f.width, f.height});
}

void ExternalOverlayHost::stopFollowing() {
    if (!followTimer_) return;
    ++followGeneration_; // a query still out belongs to this run
    cancel(followTimer_);
    followingWindow_ = false;
    // Bounds go back only if following has placed the panel; otherwise it is left where it stands.
    if (appliedFollowBounds_ && manualBoundsBeforeFollow_) parts_.platform->setPanelFrame(*manualBoundsBeforeFollow_);
    manualBoundsBeforeFollow_.reset();
    appliedFollowBounds_ = false;
}

void ExternalOverlayHost::quitWhenIdle(double seconds) {
    cancel(idleTimer_);
    std::weak_ptr<ExternalOverlayHost> weak = weak_from_this();
    std::weak_ptr<OverlayHostPlatform> platform = parts_.platform;
    // A host that is gone counts as idle: the platform is asked to terminate then too.
    idleTimer_ = parts_.platform->startTimer(seconds, false, [weak, platform] {
        auto host = weak.lock();
        if (host && host->latest_) return;
        if (auto p = platform.lock()) p->terminate();
    });
}

void ExternalOverlayHost::receive(ExternalOverlayDelivery::Update update) {
    const bool sameSource =
        (!latest_ && !update.display) || (latest_ && update.display && latest_->source == update.display->source);
    latest_ = std::move(update.display);
    ++revision_;
    if (update.cleared || !sameSource) {
        // The last revision whose page call may not show the panel. Going from revision 5 to 6
        // with a display gives 5, so the call for 6 can show it and a late result for 5 cannot.
        // With nothing to show it gives 6, so a display has to come as 7 or later.
        lastClear_ = latest_ ? revision_ - 1 : revision_;
        parts_.platform->orderOut();
    }
    if (!latest_) {
        cancel(permissionTimer_);
        // Forgotten so that the next peer gets no status until an answer arrives.
        hasAccessibility_.reset();
        setFrameMode(ExternalOverlayFrameMode::locked);
        quitWhenIdle(clearedIdleSeconds);
    } else {
        cancel(idleTimer_);
        if (!permissionTimer_) {
            std::weak_ptr<ExternalOverlayHost> weak = weak_from_this();
            permissionTimer_ = parts_.platform->startTimer(permissionSeconds, true, [weak] {
                if (auto host = weak.lock(); host && host->latest_) host->refreshAccessibility();
            });
        }
        if (!sameSource) {
            // The window found belonged to the previous peer; a running follow mode goes on with
            // the new peer's windows.
            followingWindow_ = false;
            publishStatus();
            refreshAccessibility();
        }
    }
    flush();
}

void ExternalOverlayHost::refreshAccessibility() {
    if (!latest_ || permissionInFlight_) return;
    permissionInFlight_ = true;
    std::weak_ptr<ExternalOverlayHost> weak = weak_from_this();
    std::weak_ptr<OverlayHostPlatform> platform = parts_.platform;
    auto ask = [weak, platform, trusted = parts_.accessibilityTrusted] {
        const bool answer = trusted && trusted();
        if (auto p = platform.lock())
            p->post([weak, answer] {
                if (auto host = weak.lock()) host->accessibilityAnswered(answer);
            });
    };
    onVideoQueue(std::move(ask));
}

// Without a queue the task runs inside this call, yet its answer still comes back through post.
void ExternalOverlayHost::onVideoQueue(std::function<void()> task) {
    if (parts_.videoQueue)
        parts_.videoQueue(std::move(task));
    else
        task();
}

void ExternalOverlayHost::refreshFollow() {
    // One query at a time: ticks that find one still out are skipped and do not pile up behind a
    // slow answer.
    if (followInFlight_ || !latest_ || !latest_->peerPID) return;
    followInFlight_ = true;
    std::weak_ptr<ExternalOverlayHost> weak = weak_from_this();
    std::weak_ptr<OverlayHostPlatform> platform = parts_.platform;
    onVideoQueue([weak, platform, query = parts_.videoQuery, generation = followGeneration_, source = latest_->source,
                  pid = *latest_->peerPID] {
        auto windows = query ? query(pid) : std::nullopt;
        if (auto p = platform.lock())
            p->post([weak, generation, source, windows = std::move(windows)] {
                if (auto host = weak.lock()) host->applyFollow(generation, source, windows);
            });
    });
}

void ExternalOverlayHost::applyFollow(std::uint64_t generation, std::uint64_t source,
                                      const std::optional<std::vector<ExternalOverlayVideoWindow>>& windows) {
    // Cleared before the staleness test, or a discarded answer would block all later queries.
    followInFlight_ = false;
    // An answer asked for under generation 0 is dropped once stopFollowing has made it 1, even if
    // follow mode is running again.
    if (!followTimer_ || generation != followGeneration_ || !latest_ || latest_->source != source || !panel_) return;
    const bool wasFollowing = followingWindow_;
    followingWindow_ = false;
    auto& platform = *parts_.platform;
    const std::vector<OverlayRect> frames = windows ? platform.screenFrames() : std::vector<OverlayRect>{};
    if (!frames.empty()) {
        const auto found = ExternalOverlayVideoWindow::select(*windows, frames.front().height);
        const auto meets = [&](const OverlayRect& r) {
            for (const auto& f : frames)
                if (f.intersects(r)) return true;
            return false;
        };
        // A window lying wholly off the screens counts as not found.
        if (found && meets(*found)) {
            followingWindow_ = true;
            appliedFollowBounds_ = true;
            if (platform.panelFrame() != *found) platform.setPanelFrame(*found);
        } else if (!appliedFollowBounds_) {
            // No window: spread once over the panel's screen; a later loss leaves it in place.
            appliedFollowBounds_ = true;
            const OverlayRect panel = platform.panelFrame();
            OverlayRect screen = frames.front();
            for (const auto& f : frames)
                if (f.intersects(panel)) {
                    screen = f;
                    break;
                }
            if (panel != screen) platform.setPanelFrame(screen);
        }
    }
    if (followingWindow_ != wasFollowing) publishStatus();
}

void ExternalOverlayHost::accessibilityAnswered(bool trusted) {
    permissionInFlight_ = false;
    if (!latest_) return; // nothing shown since: the answer is stale
    hasAccessibility_ = trusted;
    publishStatus();
}

void ExternalOverlayHost::pageLoaded() {
    ready_ = true;
    flush();
}

void ExternalOverlayHost::flush() {
    // Revisions that arrive during a call are merged: with 7 in flight and 8 and 9 received,
    // completion sends 9 alone. Both counters start at 0, so nothing is sent before the first
    // update.
    if (!ready_ || inFlight_ || revision_ == sent_ || !panel_) return;
    inFlight_ = true;
    const std::uint64_t r = revision_;
    auto call = std::make_shared<const OverlayPageCall>(pageCall(latest_, accepted_));
    std::weak_ptr<ExternalOverlayHost> weak = weak_from_this();
    parts_.platform->callPage(*call, [weak, r, call](std::string result) {
        if (auto host = weak.lock()) host->completePageCall(r, *call, result);
    });
}

void ExternalOverlayHost::completePageCall(std::uint64_t r, const OverlayPageCall& call, const std::string& result) {
    inFlight_ = false;
    // Set even when the page refused, so a revision is not retried; the next call waits for a
    // newer one.
    sent_ = r;
    if (parts_.trace) parts_.trace(pageCallTraceLine(call, result));
    auto& platform = *parts_.platform;
    if (result == "true") {
        // Replaced only on acceptance, so the next call is built from what the page last took.
        accepted_ = call.identities;
        // Shown again only once the page accepted a call made after the last clear.
        if (lastClear_ < r && latest_ && !platform.panelVisible()) platform.orderFront();
    } else if (r == revision_) {
        // Reached only for the newest revision; after an older one is refused the panel is left
        // alone, as flush sends the newer one next.
        platform.orderOut();
    }
    flush();
}

void ExternalOverlayHost::publishStatus() {
    if (!latest_ || !hasAccessibility_ || !receiver_) return;
    const std::uint8_t mode = followTimer_ ? (followingWindow_ ? 4 : 3) : frameHandle_ ? 2 : 1;
    // Trusted and following with a window found gives 0x40 + 0x08 + 4 = 0x4C; untrusted and locked
    // gives 0x41.
    receiver_->publishStatus(static_cast<std::uint8_t>(0x40 + (*hasAccessibility_ ? 0x08 : 0) + mode), latest_->source);
}

} // namespace kirvo::overlay
