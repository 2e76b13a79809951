#pragma once

// The window recipe of the borderless overlay panels (the meter application's and the overlay
// host's): undecorated, RGBA and transparent, above other windows, on every desktop, off the
// taskbar and pager, never focused; and its click-through switch. GTK 3, main thread only.

#include <gtk/gtk.h>

namespace kirvo {

/// A new toplevel window with that recipe and the given title (not shown).
GtkWidget* overlayPanelWindowNew(const char* title);

/// Click-through: an empty input shape; otherwise the whole window takes input.
void overlayPanelSetClickThrough(GtkWidget* window, bool clickThrough);

/// Shows the panel above other windows, unfocused (a null window is ignored).
void overlayPanelOrderFront(GtkWidget* window);

/// Hides the panel (a null window is ignored).
void overlayPanelOrderOut(GtkWidget* window);

} // namespace kirvo
