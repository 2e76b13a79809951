/*
 * Builds a GTK drawing area that paints the border and grip and turns mouse events into window
 * moves and resizes. The handlers share one gesture object stored on the widget: a primary press
 * picks its mode, motion asks it for a new frame, and release sets it back to idle. Moves are
 * handed to the window manager at once, so motion events here only ever drive a resize.
 */
#include "overlay-frame/platform/OverlayFrameView.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace kirvo {

namespace {

constexpr const char* kGestureKey = "kirvo-overlay-frame-gesture";

// A widget that carries no gesture under the key gives null, as does a null view, so callers have
// to check.
OverlayFrameGesture* gestureOf(GtkWidget* view) {
    return view ? static_cast<OverlayFrameGesture*>(g_object_get_data(G_OBJECT(view), kGestureKey)) : nullptr;
}

gboolean onDraw(GtkWidget* view, cairo_t* cr, gpointer) {
    using L = OverlayFrameLook;
    const double width = gtk_widget_get_allocated_width(view);
    const double height = gtk_widget_get_allocated_height(view);
    const double inset = L::kBorderWidth / 2;
    cairo_set_source_rgba(cr, L::kRed, L::kGreen, L::kBlue, L::kBorderAlpha);
    cairo_set_line_width(cr, L::kBorderWidth);
    // A stroke is centred on its path, so the path runs half a line inside: at width 200 it goes
    // from 0.5 to 199.5 and the line fills the outermost point on both sides. The clamp keeps a
    // tiny view from getting a negative size.
    cairo_rectangle(cr, inset, inset, std::max(width - 2 * inset, 0.0), std::max(height - 2 * inset, 0.0));
    cairo_stroke(cr);
    cairo_set_source_rgba(cr, L::kRed, L::kGreen, L::kBlue, L::kGripAlpha);
    // At width 200 the grip covers x 184 to 196 and y 4 to 16.
    cairo_rectangle(cr, width - L::kGripInset - L::kGripSize, L::kGripInset, L::kGripSize, L::kGripSize);
    cairo_fill(cr);
    return FALSE;
}

FrameRect windowFrame(GtkWindow* window) {
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(window, &x, &y);
    gtk_window_get_size(window, &width, &height);
    return {double(x), double(y), double(width), double(height)};
}

gboolean onPress(GtkWidget* view, GdkEventButton* event, gpointer) {
    OverlayFrameGesture* gesture = gestureOf(view);
    // GDK reports a double click as an extra event after the ordinary presses; the type check
    // keeps it from starting a second gesture.
    if (!gesture || event->button != GDK_BUTTON_PRIMARY || event->type != GDK_BUTTON_PRESS) return FALSE;
    const auto mode =
        gesture->press({event->x, event->y}, gtk_widget_get_allocated_width(view), {event->x_root, event->y_root});
    GtkWidget* top = gtk_widget_get_toplevel(view);
    if (!GTK_IS_WINDOW(top)) return TRUE;
    if (mode == OverlayFrameGesture::Mode::resizing) {
        // Read after onResize, which may have put the window somewhere else.
        gesture->beginResize(windowFrame(GTK_WINDOW(top)));
    } else {
        // The window manager takes over the pointer from here and the button release may never
        // reach this view, so the gesture goes idle right away.
        gtk_window_begin_move_drag(GTK_WINDOW(top), static_cast<gint>(event->button), static_cast<gint>(event->x_root),
                                   static_cast<gint>(event->y_root), event->time);
        gesture->release();
    }
    return TRUE;
}

gboolean onMotion(GtkWidget* view, GdkEventMotion* event, gpointer) {
    OverlayFrameGesture* gesture = gestureOf(view);
    GtkWidget* top = gtk_widget_get_toplevel(view);
    if (!gesture || !GTK_IS_WINDOW(top)) return FALSE;
    // Root coordinates are used because the view itself shifts under the pointer while its window
    // is resized.
    const auto frame = gesture->drag({event->x_root, event->y_root});
    if (!frame) return FALSE;
    // Growing upwards needs both calls: dragging a 300 × 200 window at (100, 100) by (10, −20)
    // moves it to (100, 80) and makes it 310 × 220, so its bottom stays at 300.
    gtk_window_move(GTK_WINDOW(top), static_cast<gint>(std::lround(frame->x)),
                    static_cast<gint>(std::lround(frame->y)));
    gtk_window_resize(GTK_WINDOW(top), static_cast<gint>(std::lround(frame->width)),
                      static_cast<gint>(std::lround(frame->height)));
    gtk_widget_queue_draw(top);
    return TRUE;
}

gboolean onRelease(GtkWidget* view, GdkEventButton*, gpointer) {
    if (OverlayFrameGesture* gesture = gestureOf(view)) gesture->release();
    return TRUE;
}

} // namespace

GtkWidget* overlayFrameViewNew() {
    GtkWidget* view = gtk_drawing_area_new();
    auto* gesture = new OverlayFrameGesture();
    // The widget owns the gesture and deletes it when it is finalized, so pointers from gestureOf
    // must not outlive the view.
    g_object_set_data_full(G_OBJECT(view), kGestureKey, gesture,
                           [](gpointer data) { delete static_cast<OverlayFrameGesture*>(data); });
    // A drawing area gets no button events unless asked; the motion mask limits movement to while
    // the primary button is held.
    gtk_widget_add_events(view, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_BUTTON1_MOTION_MASK);
    gtk_widget_set_hexpand(view, TRUE);
    gtk_widget_set_vexpand(view, TRUE);
    g_signal_connect(view, "draw", G_CALLBACK(onDraw), nullptr);
    g_signal_connect(view, "button-press-event", G_CALLBACK(onPress), nullptr);
    g_signal_connect(view, "motion-notify-event", G_CALLBACK(onMotion), nullptr);
    g_signal_connect(view, "button-release-event", G_CALLBACK(onRelease), nullptr);
    return view;
}

void overlayFrameViewSetOnResize(GtkWidget* view, std::function<void()> onResize) {
    if (OverlayFrameGesture* gesture = gestureOf(view)) gesture->onResize = std::move(onResize);
}

const OverlayFrameGesture* overlayFrameViewGesture(GtkWidget* view) {
    return gestureOf(view);
}

} // namespace kirvo
