/*
 * Looks up windows by title on the X display another process uses. windowsNamed takes DISPLAY and
 * XAUTHORITY from that process's environment, opens its own connection, has collect walk the tree
 * from the default root window, and closes the connection before returning plain sizes. No value
 * means that no display was reached, while an empty vector means that it was reached and no title
 * matched. The caller's own XAUTHORITY is replaced while connecting, which is process-wide state,
 * so other threads should not use the environment meanwhile.
 */
#include "X11Windows.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

#include <X11/Xlib.h>

namespace kirvo::test {
namespace {

std::map<std::string, std::string> environmentOf(pid_t process) {
    std::ifstream in("/proc/" + std::to_string(process) + "/environ", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::map<std::string, std::string> env;
    // Entries end in a NUL: "A=1\0B=2\0" gives entries at 0 and 4, then stops at 8, the size.
    for (std::size_t at = 0; at < text.size();) {
        const auto end = text.find('\0', at);
        const std::string entry = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // Split at the first '=', so a value may itself contain one.
        if (const auto eq = entry.find('='); eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return env;
}

void collect(Display* display, Window window, const std::string& name, std::vector<XWindowSeen>& found) {
    char* title = nullptr;
    if (XFetchName(display, window, &title) && title) {
        XWindowAttributes attributes;
        if (name == title && XGetWindowAttributes(display, window, &attributes))
            found.push_back({static_cast<unsigned>(attributes.width), static_cast<unsigned>(attributes.height)});
        XFree(title);
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return;
    // Children of a matching window are searched too, so a nested window of the same title is
    // counted as well.
    for (unsigned i = 0; i < count; ++i) collect(display, children[i], name, found);
    if (children) XFree(children);
}

} // namespace

std::optional<std::vector<XWindowSeen>> windowsNamed(pid_t process, const std::string& name) {
    auto env = environmentOf(process);
    // operator[] yields an empty string for a missing name, so unset and empty are treated alike.
    if (env["DISPLAY"].empty()) return std::nullopt;
    // Xlib reads the authority file from the environment when it connects; the test's own
    // value comes back afterwards.
    const char* ours = std::getenv("XAUTHORITY");
    // Copied, because setenv may invalidate the pointer getenv returned.
    const std::optional<std::string> saved = ours ? std::optional<std::string>(ours) : std::nullopt;
    if (!env["XAUTHORITY"].empty()) ::setenv("XAUTHORITY", env["XAUTHORITY"].c_str(), 1);
    Display* display = XOpenDisplay(env["DISPLAY"].c_str());
    // Restored before the result is checked, so a failed connection leaves the environment as it
    // was too.
    if (saved)
        ::setenv("XAUTHORITY", saved->c_str(), 1);
    else
        ::unsetenv("XAUTHORITY");
    if (!display) return std::nullopt;
    std::vector<XWindowSeen> found;
    collect(display, DefaultRootWindow(display), name, found);
    XCloseDisplay(display);
    return found;
}

} // namespace kirvo::test
