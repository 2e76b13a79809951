// x11-window-probe TITLE: finds the X window named TITLE (_NET_WM_NAME or WM_NAME) among the
// root's descendants and prints one line: "map STATE geometry X,Y WxH input N" where STATE is
// unmapped, unviewable or viewable, X,Y the root position and N the number of rectangles of its
// input shape (0: click-through). Exit 0, 1 when no such window exists, 2 without a display.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string windowName(Display* display, Window window) {
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string name;
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        name.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
        return name;
    }
    char* plain = nullptr;
    if (XFetchName(display, window, &plain) && plain) {
        name = plain;
        XFree(plain);
    }
    return name;
}

Window find(Display* display, Window under, const std::string& title) {
    if (windowName(display, under) == title) return under;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, under, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned int k = 0; k < count && !found; ++k) found = find(display, children[k], title);
    if (children) XFree(children);
    return found;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: x11-window-probe TITLE\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 2;
    const Window root = DefaultRootWindow(display);
    const Window window = find(display, root, argv[1]);
    if (!window) {
        XCloseDisplay(display);
        return 1;
    }
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
    int rectangles = 0, ordering = 0;
    XRectangle* shape = XShapeGetRectangles(display, window, ShapeInput, &rectangles, &ordering);
    if (shape) XFree(shape);
    const char* state = attributes.map_state == IsViewable     ? "viewable"
                        : attributes.map_state == IsUnviewable ? "unviewable"
                                                               : "unmapped";
    std::printf("map %s geometry %d,%d %dx%d input %d\n", state, x, y, attributes.width, attributes.height, rectangles);
    XCloseDisplay(display);
    return 0;
}
