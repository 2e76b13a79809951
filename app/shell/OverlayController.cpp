/*
 * Recognises the overlay page's address and runs the one panel that shows it. makePanel asks the
 * host for a panel, tells the gates which child view it holds and places it by the stored scene;
 * handle then changes it by command. Every way of closing ends in tearDown, which resets the gates
 * and the lock. Callbacks given to the panel reach the controller through a shared pointer cell
 * that the destructor clears.
 */
#include "shell/OverlayController.h"

#include "shell/ApplicationUrl.h"

#include <algorithm>
#include <filesystem>

namespace kirvo {

namespace {

constexpr std::string_view kOverlayPagePath = "web/overlay.html";

// Normalising works on the text alone: "/app/./res" gives "/app/res/web/overlay.html". Symbolic
// links are not resolved. Both functions below use this, so the address made by one is compared in
// the same form by the other.
std::string overlayPagePath(const std::string& resourceDirectory) {
    return (std::filesystem::path(resourceDirectory) / kOverlayPagePath).lexically_normal().string();
}

} // namespace

bool isOverlayPageRequest(const std::string& uri, const std::string& resourceDirectory) {
    // Without a directory the path would be the bare relative one, which names no definite file.
    if (resourceDirectory.empty()) return false;
    return applicationPath(uri) == overlayPagePath(resourceDirectory);
}

std::string overlayPageUrl(const std::string& resourceDirectory) {
    return applicationUrl(overlayPagePath(resourceDirectory));
}

// The gate list is kept by reference: it must outlive the controller, and gates added to it later
// are included from then on.
OverlayController::OverlayController(OverlayPanelHost& host,
                                     const std::vector<std::shared_ptr<ParentOnlySchemeHandler>>& gates,
                                     Outputs outputs)
    : host_(host), gates_(gates), outputs_(std::move(outputs)), alive_(std::make_shared<OverlayController*>(this)) {}

// The cell is cleared first, so callbacks the panel fires while it is being closed find no
// controller and do nothing. The direct call still resets the gates, without a report to the page.
OverlayController::~OverlayController() {
    *alive_ = nullptr;
    tearDown(false);
}

WebViewRef OverlayController::makePanel() {
    // Done silently: the page asked for a new panel, so it gets no "closed" for the old one.
    if (panel_) tearDown(false);
    OverlayPanelEvents events;
    // Only the child closing itself is reported from here; a closing panel is torn down without a
    // report.
    events.childClosed = [alive = alive_] {
        if (*alive) (*alive)->tearDown(true);
    };
    events.panelClosing = [alive = alive_] {
        if (*alive) (*alive)->tearDown(false);
    };
    auto panel = host_.makePanel(std::move(events));
    // On failure the state is that of a finished teardown: no panel, no bound child.
    if (!panel) return nullptr;
    panel->setClickThrough(true);
    locked_ = true;
    boundChild_ = panel->child();
    // The gates learn of the child before it is handed to the caller.
    for (const auto& gate : gates_) gate->noteOverlayChild(boundChild_);
    // Must come before placePanel, which does nothing while panel_ is empty.
    panel_ = std::move(panel);
    placePanel();
    panel_->orderFront();
    return boundChild_;
}

void OverlayController::placePanel() {
    if (panel_) panel_->setFrame(overlayFrameRect(scene_, host_.visibleArea()));
}

void OverlayController::send(const char* event) {
    if (outputs_.report) outputs_.report(JsonValue(JsonValue::Object{{"event", event}}));
}

void OverlayController::handle(const JsonValue& body) {
    const std::string* cmd = body.findString("cmd");
    if (!cmd) return;
    if (*cmd == "overlayShow") {
        // No panel, no "shown": the answer would otherwise claim something visible.
        if (!panel_) return;
        panel_->orderFront();
        send("shown");
    } else if (*cmd == "overlayHide") {
        if (panel_) panel_->orderOut();
        send("hidden");
    } else if (*cmd == "overlayClose") {
        // Reports "closed" even when there was no panel.
        tearDown(true);
    } else if (*cmd == "overlayLock") {
        const JsonValue* locked = body.find("locked");
        // Only an explicit false unlocks. A missing member, or one that is not a bool such as
        // "false" in quotes, locks.
        const bool lock = !(locked && locked->boolean() && !*locked->boolean());
        setLocked(lock);
        send(lock ? "locked" : "unlocked");
    } else if (*cmd == "overlayFrame") {
        // The scene is stored without a panel too, and the next makePanel places its panel by it.
        storeSceneMembers(scene_, body);
        placePanel();
    } else if (*cmd == "overlayQAStatus") {
        if (outputs_.status) outputs_.status(status());
    }
}

void OverlayController::setLocked(bool locked) {
    locked_ = locked;
    if (!panel_) return;
    panel_->setClickThrough(locked);
    if (locked) {
        // A locked panel lets clicks through, so a frame to drag it by would be of no use.
        panel_->removeFrameView();
        return;
    }
    // The grip puts the panel back where the scene says before the drag starts.
    panel_->showFrameView([alive = alive_] {
        if (*alive) (*alive)->placePanel();
    });
}

void OverlayController::tearDown(bool report) {
    // Closing the panel can fire its closing callback, which calls back in here; that inner call
    // ends at once, so the steps run once and "closed" is not sent twice.
    if (tearingDown_) return;
    tearingDown_ = true;
    // Taken out of the member first, so panelExists and child already answer "none" while the
    // panel is closing. The panel object itself is destroyed on return.
    std::unique_ptr<OverlayPanel> panel = std::move(panel_);
    locked_ = true;
    for (const auto& gate : gates_) gate->noteOverlayChild(nullptr);
    if (panel) {
        panel->removeFrameView();
        panel->close();
    }
    boundChild_ = nullptr;
    // Cleared before the report, so a command that the report sets off finds the controller ready
    // for a new panel or another teardown.
    tearingDown_ = false;
    if (report) send("closed");
}

JsonValue OverlayController::status() const {
    std::int64_t denied = 0, served = 0, childDenied = 0, childServed = 0, childRefs = 0;
    bool boundToChild = true, allUnbound = true;
    // Without a panel this is null, and the gates are then asked whether they are bound to null.
    const WebViewRef child = panel_ ? panel_->child() : nullptr;
    for (const auto& gate : gates_) {
        denied += gate->denied();
        served += gate->served();
        childDenied += gate->childDenied();
        childServed += gate->childServed();
        if (gate->hasOverlayChild()) {
            ++childRefs;
            allUnbound = false;
        }
        // One gate that disagrees makes the result false for good; with no gates at all it stays
        // true.
        boundToChild = boundToChild && gate->isBoundTo(child);
    }
    const MainWindowState main = host_.mainWindow();
    return JsonValue(JsonValue::Object{
        {"mainWindowVisible", main.exists && main.visible},
        {"mainWindowRetained", main.exists},
        {"overlayPanelExists", panel_ != nullptr},
        {"overlayVisible", panel_ && panel_->visible()},
        {"overlayChildExists", child != nullptr},
        {"overlayChildObjectId", panel_ ? panel_->childObjectId() : std::int64_t{0}},
        {"mainWindowObjectId", main.exists ? main.objectId : std::int64_t{0}},
        {"overlayLocked", locked_},
        {"schemeDenied", denied},
        {"schemeServed", served},
        {"childSchemeDenied", childDenied},
        {"childSchemeServed", childServed},
        {"gateCount", static_cast<std::int64_t>(gates_.size())},
        {"gateChildRefs", childRefs},
        {"gatesBoundToCurrentChild", boundToChild},
        {"gatesAllUnbound", allUnbound},
    });
}

} // namespace kirvo
