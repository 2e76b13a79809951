#pragma once

// The float mode's layer on X11: the active window is the root window's _NET_ACTIVE_WINDOW
// (EWMH) and its name the WM_CLASS pair; one filter on the root window's property changes
// reports every change of it. Keeping the main window above the others is GTK's keep-above hint.
// Under a display that is not X (Wayland) nothing is observed and no window is active. Main
// thread only.

#include "platform/WindowServices.h"

#include <gtk/gtk.h>

namespace kirvo {

class X11FloatWindow final : public FloatWindowHost {
public:
    /// mainWindow is read when needed (it may be null).
    explicit X11FloatWindow(GtkWidget* const& mainWindow) : mainWindow_(mainWindow) {}
    ~X11FloatWindow() override { stopObserving(); }
    X11FloatWindow(const X11FloatWindow&) = delete;
    X11FloatWindow& operator=(const X11FloatWindow&) = delete;

    std::optional<WindowClass> frontmostWindow() const override;
    bool observeActiveWindow(std::function<void()> changed) override;
    void stopObserving() override;
    void setMainWindowFloating(bool floating) override;

private:
    static GdkFilterReturn onRootEvent(GdkXEvent* xevent, GdkEvent*, gpointer self);

    GtkWidget* const& mainWindow_;
    std::function<void()> changed_;
    GdkWindow* root_ = nullptr; ///< the observed root window, while observing
    unsigned long activeAtom_ = 0;
};

} // namespace kirvo
