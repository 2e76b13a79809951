/*
 * Measures the main window's frame and moves it to a wanted one, both in terms of the decorated
 * frame. Each call reads the widgets afresh through the references it holds, so a window not yet
 * made or already gone gives no geometry and ignores a new frame. The work goes through the GDK
 * window, which means the main window must be realized first.
 */
#include "platform/GtkMainWindowSizer.h"

#include <algorithm>
#include <cmath>

namespace kirvo {

namespace {

// The clamp comes before the rounding so that the result fits a gint: 10.5 becomes 11, and 5e9
// becomes 1000000.
gint pixels(double value) {
    return static_cast<gint>(std::lround(std::clamp(value, -1e6, 1e6)));
}

} // namespace

std::optional<MainWindowGeometry> GtkMainWindowSizer::mainWindowGeometry() const {
    if (!mainWindow_ || !content_) return std::nullopt;
    GdkWindow* gdk = gtk_widget_get_window(mainWindow_);
    // A full-screen frame says nothing about the normal one, so no geometry is given.
    if (!gdk || (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN)) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(gdk), gdk);
    if (!monitor) return std::nullopt;
    GdkRectangle area{}, frame{};
    gdk_monitor_get_workarea(monitor, &area);
    gdk_window_get_frame_extents(gdk, &frame);
    const int contentWidth = gtk_widget_get_allocated_width(GTK_WIDGET(content_));
    const int contentHeight = gtk_widget_get_allocated_height(GTK_WIDGET(content_));
    // The two differences cover everything between frame and web view: a 1450 × 960 frame around
    // 1440 × 900 of content gives 10 and 60.
    return MainWindowGeometry{{double(area.x), double(area.y), double(area.width), double(area.height)},
                              {double(frame.x), double(frame.y), double(frame.width), double(frame.height)},
                              double(std::max(frame.width - contentWidth, 0)),
                              double(std::max(frame.height - contentHeight, 0)),
                              double(minWidth_),
                              double(minHeight_)};
}

void GtkMainWindowSizer::setMainWindowFrame(const OverlayRect& target) {
    if (!mainWindow_) return;
    GdkWindow* gdk = gtk_widget_get_window(mainWindow_);
    if (!gdk) return;
    // GTK sizes the window without the window manager's decorations and places the decorated
    // frame's top-left corner (north-west gravity).
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(mainWindow_), &width, &height);
    // With a 1450 × 960 frame and a 1440 × 930 window the borders are 10 and 30, so a target of
    // 1000 × 700 asks GTK for 990 × 670. Resizing to at least 1 keeps a tiny target valid.
    const int borderWidth = std::max(frame.width - width, 0);
    const int borderHeight = std::max(frame.height - height, 0);
    gtk_window_move(GTK_WINDOW(mainWindow_), pixels(target.x), pixels(target.y));
    gtk_window_resize(GTK_WINDOW(mainWindow_), std::max(pixels(target.width) - borderWidth, 1),
                      std::max(pixels(target.height) - borderHeight, 1));
    gtk_widget_queue_draw(mainWindow_);
}

} // namespace kirvo
