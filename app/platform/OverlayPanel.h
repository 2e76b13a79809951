#pragma once

// What the overlay controller needs of the windowing layer: the floating, borderless panel that
// holds the overlay page's child web view, and the facts about the screen and the main window it
// reads. GtkOverlayPanels implements it with GTK 3 and WebKitGTK; tests use a fake. Main thread
// only.

#include "platform/SchemeTask.h"
#include "shell/OverlayGeometry.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace kirvo {

/// One panel with its child web view. Made shown, locked (click-through) and without a frame view.
class OverlayPanel {
public:
    virtual ~OverlayPanel() = default;
    /// The child web view (the one the overlay page loads into).
    virtual WebViewRef child() const noexcept = 0;
    /// An identity number of the child web view object.
    virtual std::int64_t childObjectId() const noexcept = 0;
    /// Shows the panel above other windows without taking the focus.
    virtual void orderFront() = 0;
    virtual void orderOut() = 0;
    virtual bool visible() const = 0;
    virtual void setFrame(const OverlayRect& frame) = 0;
    /// Locked: clicks pass through the panel. Unlocked: the panel takes the pointer.
    virtual void setClickThrough(bool clickThrough) = 0;
    /// Adds a frame view over the whole content, replacing any shown one; onResize runs once per
    /// press on its grip.
    virtual void showFrameView(std::function<void()> onResize) = 0;
    virtual void removeFrameView() = 0;
    /// Frame views currently in the panel (0 or 1).
    virtual int numFrameViews() const = 0;
    /// The end of the panel: stops the child's loading, disconnects its reports, orders the panel
    /// out and closes it. No callback runs afterwards.
    virtual void close() = 0;
};

/// What the panel reports to its owner.
struct OverlayPanelEvents {
    /// The child page closed its own window.
    std::function<void()> childClosed;
    /// The panel is about to close (from the window manager).
    std::function<void()> panelClosing;
};

/// The main window as the status report sees it.
struct MainWindowState {
    bool exists = false;
    bool visible = false;
    std::int64_t objectId = 0;
};

class OverlayPanelHost {
public:
    virtual ~OverlayPanelHost() = default;
    /// A new panel whose child web view shares the main web view's process, without the page
    /// bridge and without its scripts; null when it cannot be made.
    virtual std::unique_ptr<OverlayPanel> makePanel(OverlayPanelEvents events) = 0;
    /// The visible area (work area) of the main window's monitor, else of the primary one, else
    /// kNoScreenArea.
    virtual OverlayRect visibleArea() const = 0;
    virtual MainWindowState mainWindow() const = 0;
};

} // namespace kirvo
