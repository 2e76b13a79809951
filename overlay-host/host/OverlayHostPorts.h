#pragma once

// What the host logic needs from the platform, the receiver and the saved-frame store, as small
// interfaces: GTK, WebKitGTK and X11 implement them in platform/, fakes in the tests.

#include "host/OverlayPageCall.h"
#include "host/OverlayPanelFrame.h"
#include "receiver/ExternalOverlayDisplay.h"
#include "receiver/ExternalOverlayFrameMode.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kirvo::overlay {

using TimerId = std::uint64_t;

class OverlayHostPlatform {
public:
    virtual ~OverlayHostPlatform() = default;

    // Main loop: every hop goes through this one FIFO (any thread may post).
    virtual void post(std::function<void()> step) = 0;
    virtual TimerId startTimer(double seconds, bool repeating, std::function<void()> tick) = 0;
    virtual void cancelTimer(TimerId timer) = 0;
    virtual void terminate() = 0;

    // Visible frames of the screens, the primary first.
    virtual std::vector<OverlayRect> screens() = 0;
    // Full frames of the screens, in the same order.
    virtual std::vector<OverlayRect> screenFrames() = 0;

    // The hidden, click-through panel with its web view loading the page.
    virtual void createPanel(const OverlayRect& frame) = 0;
    virtual OverlayRect panelFrame() = 0;
    virtual void setPanelFrame(const OverlayRect& frame) = 0;
    virtual bool panelVisible() = 0;
    virtual void orderFront() = 0;
    virtual void orderOut() = 0;
    virtual void setClickThrough(bool clickThrough) = 0;
    // The frame handle over the page (manual mode).
    virtual void addFrameHandle() = 0;
    virtual void removeFrameHandle() = 0;

    // Calls the page function with the call's arguments in the main frame's page world; done
    // runs on the main loop with "true" when the page answered the Boolean true, else a short
    // description of the answer or the error.
    virtual void callPage(const OverlayPageCall& call, std::function<void(std::string result)> done) = 0;
};

class OverlayReceiverPort {
public:
    virtual ~OverlayReceiverPort() = default;
    virtual bool start(const std::string& directory) = 0;
    virtual void stop() = 0;
    virtual void publishStatus(std::uint8_t status, std::uint64_t source) = 0;
};

// The saved manual frame: [x, y, width, height], bottom-left origin.
struct FramePreferences {
    std::function<std::optional<std::vector<double>>()> load;
    std::function<void(const std::vector<double>&)> save;
};

} // namespace kirvo::overlay
