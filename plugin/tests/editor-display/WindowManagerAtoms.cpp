/*
 * Creates a fixed set of window manager atoms over its own X connection and holds that connection
 * until destruction.
 */
#include "WindowManagerAtoms.h"

#include <X11/Xlib.h>

#include <initializer_list>

namespace kirvo::test {

WindowManagerAtoms::WindowManagerAtoms() {
    Display* display = XOpenDisplay(nullptr);
    display_ = display;
    // Without a display nothing is created and the destructor has nothing to close.
    if (display == nullptr) return;
    // Passing False for `only_if_exists` makes the server create a missing atom.
    for (const char* name :
         {"WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_PING",
          "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
          "_NET_WM_ALLOWED_ACTIONS", "_MOTIF_WM_HINTS", "_NET_FRAME_EXTENTS", "_NET_WORKAREA"})
        XInternAtom(display, name, False);
    XSync(display, False);
}

WindowManagerAtoms::~WindowManagerAtoms() {
    if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
}

} // namespace kirvo::test
