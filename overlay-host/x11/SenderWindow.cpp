/*
 * Opens plain X windows that carry a title and this process's id, and can move one of them after a
 * delay. The two parsers fill the options from command-line text, then openSenderWindow connects
 * to the display and hands the connection to an XcbWindow. That object owns the connection and,
 * when a move is asked for, a thread that uses it. Destroying the object ends the thread first and
 * then the connection, which takes the windows with it.
 */
#include "x11/SenderWindow.h"

#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace kirvo::overlay::tools {

namespace {

xcb_atom_t atom(xcb_connection_t* c, std::string_view name) {
    auto* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
    // A failed request yields no reply and so the atom NONE; free accepts the null pointer.
    const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(r);
    return a;
}

class XcbWindow final : public SenderWindow {
public:
    // `copies` windows as `options` asks, each 10 points right of the one before; the first moves.
    XcbWindow(xcb_connection_t* c, const SenderWindowOptions& options, int copies) : c_(c) {
        // Counts down so that window_ ends up as the copy without offset, the one the thread
        // moves: 3 copies are created at 20, 10 and 0.
        for (int k = copies - 1; k >= 0; --k) window_ = create(options, 10 * k);
        xcb_flush(c);
        if (options.moveAfterSeconds)
            mover_ = std::jthread([this, options](std::stop_token stop) {
                const auto due =
                    std::chrono::steady_clock::now() + std::chrono::duration<double>(*options.moveAfterSeconds);
                // Sleeps in 10 ms steps so that a stop request, and with it the destructor, need
                // not wait out the whole delay.
                while (!stop.stop_requested() && std::chrono::steady_clock::now() < due)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                if (stop.stop_requested()) return;
                const std::uint32_t at[] = {static_cast<std::uint32_t>(options.moveX),
                                            static_cast<std::uint32_t>(options.moveY)};
                xcb_configure_window(c_, window_, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, at);
                xcb_flush(c_);
            });
    }
    ~XcbWindow() override {
        // Assigning an empty jthread requests a stop and joins; disconnecting earlier would leave
        // the thread using a freed connection.
        mover_ = {};
        xcb_disconnect(c_);
    }

private:
    xcb_window_t create(const SenderWindowOptions& options, int dx) {
        xcb_connection_t* c = c_;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const xcb_window_t w = xcb_generate_id(c);
        const std::uint32_t values[] = {screen->black_pixel};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, static_cast<std::int16_t>(options.x + dx),
                          static_cast<std::int16_t>(options.y), static_cast<std::uint16_t>(options.width),
                          static_cast<std::uint16_t>(options.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL, values);
        const auto text = [&](xcb_atom_t name, xcb_atom_t type) {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, name, type, 8,
                                static_cast<std::uint32_t>(options.title.size()), options.title.data());
        };
        text(atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"));
        text(XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
        const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
        if (options.minimized) {
            const xcb_atom_t hidden = atom(c, "_NET_WM_STATE_HIDDEN");
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 1, &hidden);
        }
        // Mapped last, so the title, process id and state are already set when a window manager
        // first sees the window.
        xcb_map_window(c, w);
        return w;
    }

    xcb_connection_t* c_;
    xcb_window_t window_ = 0;
    std::jthread mover_;
};

} // namespace

bool parseGeometry(std::string_view text, SenderWindowOptions& options) {
    int w = 0, h = 0, x = 0, y = 0;
    char tail = 0;
    const std::string s(text);
    // The trailing %c catches leftovers: "640x480+10+20" converts 4 items, "640x480+10+20z" 5 and
    // is refused. The upper bounds fit the 16-bit fields create casts to.
    if (std::sscanf(s.c_str(), "%dx%d+%d+%d%c", &w, &h, &x, &y, &tail) != 4 || w <= 0 || h <= 0 || w > 32767 ||
        h > 32767 || x > 32767 || y > 32767)
        return false;
    options.width = w, options.height = h, options.x = x, options.y = y;
    return true;
}

bool parseMoveAfter(std::string_view text, SenderWindowOptions& options) {
    double seconds = 0;
    int x = 0, y = 0;
    char tail = 0;
    const std::string s(text);
    // Written as !(seconds >= 0) so that NaN is refused too. options changes only once the whole
    // text has passed.
    if (std::sscanf(s.c_str(), "%lf:%d,%d%c", &seconds, &x, &y, &tail) != 3 || !(seconds >= 0) || x < 0 || y < 0 ||
        x > 32767 || y > 32767)
        return false;
    options.moveAfterSeconds = seconds, options.moveX = x, options.moveY = y;
    return true;
}

std::unique_ptr<SenderWindow> openSenderWindow(const SenderWindowOptions& options, int copies) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    // xcb_connect reports failure through this check, not by a null pointer, and even a failed
    // connection must be disconnected to free it.
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return nullptr;
    }
    return std::make_unique<XcbWindow>(c, options, copies);
}

} // namespace kirvo::overlay::tools
