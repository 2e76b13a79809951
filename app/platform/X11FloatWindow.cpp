/*
 * Reads and watches the active window through the root window's _NET_ACTIVE_WINDOW property.
 * frontmostWindow asks the X server afresh on each call, while observeActiveWindow installs a GDK
 * filter that only signals a change, so an observer that wants the new window has to ask for it.
 * root_ is set while the filter is installed, and stopObserving relies on it to do nothing when
 * there is no filter.
 */
#include "platform/X11FloatWindow.h"

#include <gdk/gdkx.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kirvo {

namespace {

GdkDisplay* x11Display() {
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_X11_DISPLAY(display) ? display : nullptr;
}

} // namespace

std::optional<WindowClass> X11FloatWindow::frontmostWindow() const {
    GdkDisplay* display = x11Display();
    if (!display) return std::nullopt;
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    // The active window may vanish between the two reads: its errors are dropped.
    gdk_x11_display_error_trap_push(display);
    Window active = 0;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom property = gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW");
    if (XGetWindowProperty(x, DefaultRootWindow(x), property, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        // Xlib delivers format 32 data as an array of C longs, even where a long has 64 bits,
        // hence the cast to long and not to a 32-bit type.
        if (type == XA_WINDOW && format == 32 && count == 1)
            active = static_cast<Window>(*reinterpret_cast<long*>(data));
        XFree(data);
    }
    std::optional<WindowClass> found;
    XClassHint hint{nullptr, nullptr};
    if (active && XGetClassHint(x, active, &hint)) {
        found = WindowClass{hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
    }
    gdk_x11_display_error_trap_pop_ignored(display);
    return found;
}

bool X11FloatWindow::observeActiveWindow(std::function<void()> changed) {
    // Any earlier observer is dropped first, so it is gone even when this call returns false.
    stopObserving();
    GdkDisplay* display = x11Display();
    if (!display) return false;
    root_ = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
    if (!root_) return false;
    activeAtom_ = gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW");
    changed_ = std::move(changed);
    // Adds to the mask already set, since replacing it would drop events selected on the root
    // window before.
    gdk_window_set_events(root_, static_cast<GdkEventMask>(gdk_window_get_events(root_) | GDK_PROPERTY_CHANGE_MASK));
    gdk_window_add_filter(root_, onRootEvent, this);
    return true;
}

void X11FloatWindow::stopObserving() {
    if (!root_) return;
    // GDK matches a filter by function and data, so both must equal those given to
    // gdk_window_add_filter.
    gdk_window_remove_filter(root_, onRootEvent, this);
    root_ = nullptr;
    changed_ = nullptr;
}

GdkFilterReturn X11FloatWindow::onRootEvent(GdkXEvent* xevent, GdkEvent*, gpointer self) {
    auto* host = static_cast<X11FloatWindow*>(self);
    const auto* event = static_cast<const XEvent*>(xevent);
    if (event->type == PropertyNotify && event->xproperty.atom == host->activeAtom_ && host->changed_) {
        // The observer may stop observing from inside: call a copy.
        const auto changed = host->changed_;
        changed();
    }
    // GDK goes on handling the event, whether or not it was reported.
    return GDK_FILTER_CONTINUE;
}

void X11FloatWindow::setMainWindowFloating(bool floating) {
    if (mainWindow_) gtk_window_set_keep_above(GTK_WINDOW(mainWindow_), floating);
}

} // namespace kirvo
