#pragma once

// The frame view laid over a borderless overlay panel while it is unlocked: a thin light-blue
// border and a small grip in the top-right corner, drawn over whatever lies below (the view
// itself is transparent). Dragging the grip resizes the panel, keeping its lower-left corner;
// dragging anywhere else hands the press to the window manager's move. Used by the meter
// application's overlay panel and by the overlay host's panel. GTK 3, main thread only.

#include "overlay-frame/OverlayFrameGesture.h"

#include <gtk/gtk.h>

#include <functional>

namespace kirvo {

/// A new frame view (a floating GtkWidget reference). The view finds its window through
/// gtk_widget_get_toplevel when pressed.
GtkWidget* overlayFrameViewNew();

/// Sets the callback run once per press on the grip, before the resize starts; an empty one
/// clears it (the grip still resizes).
void overlayFrameViewSetOnResize(GtkWidget* view, std::function<void()> onResize);

/// The view's gesture state, for inspection; null when view is not a frame view.
const OverlayFrameGesture* overlayFrameViewGesture(GtkWidget* view);

} // namespace kirvo
