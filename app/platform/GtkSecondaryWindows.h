#pragma once

// The secondary windows on GTK 3 and WebKitGTK 4.1: a decorated window holding one web view
// related to its opener (same web process and website data), with its own content manager
// carrying the page scripts and a "kirvo" handler of its own, so a message names its true view.
// Closing the window (or the page's window.close()) only hides it. Main thread only.

#include "platform/GtkViewDelegates.h"
#include "platform/WindowServices.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <vector>

namespace kirvo {

class GtkSecondaryWindows final : public SecondaryWindowHost {
public:
    GtkSecondaryWindows(AppEvents& events, GtkViewDelegates& delegates) : events_(events), delegates_(delegates) {}
    ~GtkSecondaryWindows() override { destroyAll(); }

    /// The page scripts of the main web view (set when it is built).
    void setPageSetup(const PageSetup& setup) { setup_ = setup; }

    std::unique_ptr<SecondaryWindow> makeWindow(const SecondaryWindowLook& look, WebViewRef opener) override;

    /// Destroys every window still made (before the web context goes); the window objects stay,
    /// empty.
    void destroyAll();

    class Window;

private:
    friend class Window;
    AppEvents& events_;
    GtkViewDelegates& delegates_;
    PageSetup setup_;
    std::vector<Window*> windows_;
};

} // namespace kirvo
