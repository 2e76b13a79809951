/*
 * Creates a transparent, borderless GTK window that stays above others and refuses focus, and
 * switches its visibility and mouse input. The functions keep no state of their own; everything
 * lives in the widget the caller passes back.
 */
#include "overlay-frame/platform/OverlayPanelWindow.h"

namespace kirvo {

GtkWidget* overlayPanelWindowNew(const char* title) {
    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(widget);
    gtk_window_set_title(window, title);
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_keep_above(window, TRUE);
    gtk_window_set_accept_focus(window, FALSE);
    gtk_window_set_focus_on_map(window, FALSE);
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
    gtk_window_stick(window);
    // The visual has to be set before the window is realized. Without an RGBA visual on the screen
    // the window keeps its default one, which has no alpha channel.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget)))
        gtk_widget_set_visual(widget, rgba);
    gtk_widget_set_app_paintable(widget, TRUE);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background-color: transparent; }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    return widget;
}

void overlayPanelSetClickThrough(GtkWidget* window, bool clickThrough) {
    if (!window) return;
    if (clickThrough) {
        // An empty region and a null one mean opposite things: the empty region lets no point take
        // input, null removes the shape so that the whole window does.
        cairo_region_t* none = cairo_region_create();
        gtk_widget_input_shape_combine_region(window, none);
        cairo_region_destroy(none);
    } else {
        gtk_widget_input_shape_combine_region(window, nullptr);
    }
}

void overlayPanelOrderFront(GtkWidget* window) {
    if (!window) return;
    gtk_widget_show(window);
    gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    // The GdkWindow exists only once the widget is realized, hence the show first.
    if (GdkWindow* gdk = gtk_widget_get_window(window)) gdk_window_raise(gdk);
}

void overlayPanelOrderOut(GtkWidget* window) {
    if (window) gtk_widget_hide(window);
}

} // namespace kirvo
