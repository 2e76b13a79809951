#pragma once

// The overlay panel on GTK 3 and WebKitGTK 4.1: an undecorated window kept above the others,
// never taking the focus, on every workspace and outside the task bar, with an RGBA visual so the
// child web view's clear background shows what lies below. Locked, its input shape is empty and
// clicks fall through to the window below. Transparency, click-through and moving by the frame
// view need a compositing window manager. Main thread only.

#include "platform/GtkViewDelegates.h"
#include "platform/OverlayPanel.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace kirvo {

class GtkOverlayPanels final : public OverlayPanelHost {
public:
    /// mainWindow and mainView are read when needed (they may be null); each child web view gets
    /// the delegate roles and the navigation policy of delegates.
    GtkOverlayPanels(GtkWidget* const& mainWindow, WebKitWebView* const& mainView, GtkViewDelegates& delegates)
        : mainWindow_(mainWindow), mainView_(mainView), delegates_(delegates) {}

    std::unique_ptr<OverlayPanel> makePanel(OverlayPanelEvents events) override;
    OverlayRect visibleArea() const override;
    MainWindowState mainWindow() const override;

    /// The panel's title.
    static constexpr const char* kTitle = "KIRVO Meter · Overlay";

private:
    GtkWidget* const& mainWindow_;
    WebKitWebView* const& mainView_;
    GtkViewDelegates& delegates_;
};

} // namespace kirvo
