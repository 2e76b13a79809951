#pragma once

// The main window's frame on GTK 3: the work area of its monitor, its frame with the window
// manager's decorations (GDK's frame extents), and the web view's share of it. Main thread only.

#include "platform/WindowServices.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace kirvo {

class GtkMainWindowSizer final : public MainWindowSizer {
public:
    /// mainWindow and content (the web view) are read when needed (they may be null); the
    /// content's smallest size is minWidth × minHeight.
    GtkMainWindowSizer(GtkWidget* const& mainWindow, WebKitWebView* const& content, int minWidth, int minHeight)
        : mainWindow_(mainWindow), content_(content), minWidth_(minWidth), minHeight_(minHeight) {}

    std::optional<MainWindowGeometry> mainWindowGeometry() const override;
    void setMainWindowFrame(const OverlayRect& frame) override;

private:
    GtkWidget* const& mainWindow_;
    WebKitWebView* const& content_;
    int minWidth_;
    int minHeight_;
};

} // namespace kirvo
