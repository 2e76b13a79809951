#pragma once

// The application's overlay panel as the page drives it. The page opens "web/overlay.html" as a
// child window of the main web view; makePanel turns that request into a floating, borderless,
// click-through panel holding the child web view, and the page then steers it with the
// privileged "overlay…" commands:
//
//  "overlayShow"      order the panel front                → {"event":"shown"} (only with a panel)
//  "overlayHide"      order the panel out                  → {"event":"hidden"} (always)
//  "overlayClose"     tear the panel down                  → {"event":"closed"}
//  "overlayLock"      "locked" (not a bool: true)          → {"event":"locked"} / {"event":"unlocked"}
//  "overlayFrame"     finite "left", "top", "width", "height" into the scene; the panel follows
//  "overlayQAStatus"  the status report (16 members) as the bridge event "overlayQAStatus"
//
// Other names are ignored. Reports go to the page function __kirvoOverlayEvent. The lock state is
// kept without a panel too; a new panel starts locked. Teardown (from "overlayClose", from the
// child page closing its window, and from the panel closing) is idempotent and clears the
// gates' overlay child. Main thread only.

#include "platform/OverlayPanel.h"
#include "json/JsonValue.h"
#include "shell/OverlayGeometry.h"
#include "shell/ParentOnlySchemeHandler.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kirvo {

/// Whether a new-window request for uri asks for the overlay page: an application URL whose file
/// is resourceDirectory + "/web/overlay.html" (query and fragment are not looked at).
bool isOverlayPageRequest(const std::string& uri, const std::string& resourceDirectory);

/// The application URL of the overlay page in resourceDirectory.
std::string overlayPageUrl(const std::string& resourceDirectory);

class OverlayController {
public:
    struct Outputs {
        /// Calls __kirvoOverlayEvent with the report.
        std::function<void(const JsonValue& report)> report;
        /// Sends the bridge event "overlayQAStatus".
        std::function<void(const JsonValue& status)> status;
    };

    OverlayController(OverlayPanelHost& host, const std::vector<std::shared_ptr<ParentOnlySchemeHandler>>& gates,
                      Outputs outputs);
    ~OverlayController();
    OverlayController(const OverlayController&) = delete;
    OverlayController& operator=(const OverlayController&) = delete;

    /// Makes the panel for the overlay page and answers its child web view (null when no panel
    /// could be made). A panel that already exists is torn down first.
    WebViewRef makePanel();
    /// One "overlay…" command (the whole body).
    void handle(const JsonValue& body);
    /// The status report's payload.
    JsonValue status() const;
    /// Idempotent; report says whether {"event":"closed"} goes to the page.
    void tearDown(bool report);

    bool panelExists() const noexcept { return panel_ != nullptr; }
    /// The panel's child web view; null without a panel.
    WebViewRef child() const noexcept { return panel_ ? boundChild_ : nullptr; }
    bool locked() const noexcept { return locked_; }
    const OverlayScene& scene() const noexcept { return scene_; }

private:
    void send(const char* event);
    void setLocked(bool locked);
    void placePanel();

    OverlayPanelHost& host_;
    const std::vector<std::shared_ptr<ParentOnlySchemeHandler>>& gates_;
    Outputs outputs_;
    std::unique_ptr<OverlayPanel> panel_;
    WebViewRef boundChild_ = nullptr;
    bool locked_ = true;
    bool tearingDown_ = false;
    OverlayScene scene_{};
    /// Lives as long as the controller; callbacks of the panel check it.
    std::shared_ptr<OverlayController*> alive_;
};

} // namespace kirvo
