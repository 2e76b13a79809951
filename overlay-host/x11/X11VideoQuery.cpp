/*
 * Lists the windows of one process whose titles match, by asking the X server over XCB. windows()
 * makes sure of a live connection, looks up the atoms, takes the window list from the root, then
 * filters it by owner, title and geometry. A missing reply drops just the window concerned, while
 * a lost connection makes the whole answer nothing. The connection is kept between calls and
 * replaced by connect() once it has failed.
 */
#include "x11/X11VideoQuery.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace kirvo::overlay {

namespace {

struct Free {
    void operator()(void* p) const noexcept { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, Free>;

// The 0 asks the server to create the atom when the name is new, so XCB_ATOM_NONE comes back only
// when the request itself failed.
xcb_atom_t atom(xcb_connection_t* c, std::string_view name) {
    const Reply<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
    return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// A property's value (at most `longs` 32-bit units), or null when it is absent or the window went.
Reply<xcb_get_property_reply_t> property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t name, xcb_atom_t type,
                                         std::uint32_t longs = 256) {
    Reply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, name, type, 0, longs), nullptr));
    // A property that exists with another type than the one asked for still gives a reply, but
    // with no value bytes, so callers check for an empty span before they read element 0.
    if (!r || r->type == XCB_ATOM_NONE) return nullptr;
    return r;
}

// The span points into the reply, which must outlive it. Trailing bytes that don't fill a T are
// left out: 10 bytes read as 32-bit values give 2.
template <class T>
std::span<const T> values(const xcb_get_property_reply_t& r) {
    const auto bytes = static_cast<std::size_t>(xcb_get_property_value_length(&r));
    return {static_cast<const T*>(xcb_get_property_value(&r)), bytes / sizeof(T)};
}

} // namespace

X11VideoQuery::~X11VideoQuery() {
    if (connection_) xcb_disconnect(connection_);
}

bool X11VideoQuery::connect() {
    // A connection in error never recovers, so it is closed and opened anew.
    if (connection_ && !xcb_connection_has_error(connection_)) return true;
    if (connection_) xcb_disconnect(connection_);
    connection_ = xcb_connect(nullptr, nullptr);
    // xcb_connect returns an object even when it fails, so failure shows only here, and that
    // object still has to be disconnected.
    if (!xcb_connection_has_error(connection_)) return true;
    xcb_disconnect(connection_);
    connection_ = nullptr;
    return false;
}

std::optional<std::vector<ExternalOverlayVideoWindow>> X11VideoQuery::windows(std::int32_t pid) {
    if (!connect()) return std::nullopt;
    xcb_connection_t* c = connection_;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen) return std::nullopt;
    const xcb_window_t root = screen->root;
    const xcb_atom_t clientList = atom(c, "_NET_CLIENT_LIST"), wmPid = atom(c, "_NET_WM_PID"),
                     netName = atom(c, "_NET_WM_NAME"), utf8 = atom(c, "UTF8_STRING"),
                     netState = atom(c, "_NET_WM_STATE"), hidden = atom(c, "_NET_WM_STATE_HIDDEN"),
                     wmState = atom(c, "WM_STATE");

    // The window manager's client list, else (no window manager) the root's children.
    std::vector<xcb_window_t> listed;
    if (auto list = property(c, root, clientList, XCB_ATOM_WINDOW, 4096)) {
        const auto w = values<xcb_window_t>(*list);
        listed.assign(w.begin(), w.end());
    } else {
        const Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr));
        // On a working connection a missing tree counts as no windows; nothing is returned only
        // when the connection is lost.
        if (!tree)
            return xcb_connection_has_error(c) ? std::nullopt
                                               : std::make_optional(std::vector<ExternalOverlayVideoWindow>{});
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        listed.assign(children, children + xcb_query_tree_children_length(tree.get()));
    }

    std::vector<ExternalOverlayVideoWindow> out;
    std::size_t candidates = 0;
    for (const xcb_window_t w : listed) {
        // The limit counts windows owned by pid before their titles are looked at, which bounds
        // the requests made for a process with many windows.
        if (candidates == maximumWindows) break;
        const auto owner = property(c, w, wmPid, XCB_ATOM_CARDINAL, 1);
        if (!owner || values<std::uint32_t>(*owner).empty() ||
            static_cast<std::int32_t>(values<std::uint32_t>(*owner)[0]) != pid)
            continue;
        ++candidates;
        auto name = property(c, w, netName, utf8);
        // WM_NAME is the fallback when the UTF-8 name is absent. Either title is cut at 1024
        // bytes, the 256 units property() asks for.
        if (!name) name = property(c, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY);
        if (!name) continue;
        const auto text = values<char>(*name);
        std::string title(text.begin(), text.end());
        if (!ExternalOverlayVideoWindow::matches(title)) continue;

        const Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr));
        // A window's own x and y are relative to its parent, which may be a window manager's
        // frame, so its corner 0,0 is translated to root coordinates.
        const Reply<xcb_translate_coordinates_reply_t> at(
            xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, root, 0, 0), nullptr));
        if (!geometry || !at) continue; // gone meanwhile

        bool minimized = false;
        if (auto state = property(c, w, netState, XCB_ATOM_ATOM, 64)) {
            const auto atoms = values<xcb_atom_t>(*state);
            minimized = std::find(atoms.begin(), atoms.end(), hidden) != atoms.end();
        }
        if (auto state = property(c, w, wmState, wmState, 2); state && !values<std::uint32_t>(*state).empty())
            minimized = minimized || values<std::uint32_t>(*state)[0] == 3; // IconicState
        // Positions become relative to the primary monitor: with left_ at 1920, a window at root x
        // 2020 is reported at 100.
        out.push_back({std::move(title),
                       {static_cast<double>(at->dst_x - left_), static_cast<double>(at->dst_y - top_),
                        static_cast<double>(geometry->width), static_cast<double>(geometry->height)},
                       minimized});
    }
    // After a connection loss the remaining replies are null and look like closed windows, so the
    // shortened list is dropped.
    if (xcb_connection_has_error(c)) return std::nullopt;
    return out;
}

} // namespace kirvo::overlay
