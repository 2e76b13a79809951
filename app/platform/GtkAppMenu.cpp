// The main menu: the application, File, Edit and Window menus with their Ctrl accelerators.
// Edit commands go to the focused widget: the web view's editing commands, or a text entry's.

#include "platform/GtkApp.h"

#include <string_view>
#include <utility>

namespace kirvo {

namespace {

// The action has the "app." prefix that GtkApplication gives its own actions, while addAction
// registers the same name without it: "app.quit" here, "quit" there. If the two differ, the entry
// finds no action and stays insensitive.
struct MenuItem {
    const char* label;
    const char* action;
    const char* accel; ///< or null
};

// Returns a new model whose reference the caller owns; appendSections takes it over. The
// accelerators are not put in the model, since installMenu binds them to the actions by name.
GMenu* section(std::initializer_list<MenuItem> items) {
    GMenu* menu = g_menu_new();
    for (const auto& item : items) g_menu_append(menu, item.label, item.action);
    return menu;
}

// Uses up the caller's reference to each section: the parent menu takes its own on append, so
// after the unref the section lives as long as the menu. A section must not be used by the caller
// afterwards.
void appendSections(GMenu* menu, std::initializer_list<GMenu*> sections) {
    for (GMenu* s : sections) {
        g_menu_append_section(menu, nullptr, G_MENU_MODEL(s));
        g_object_unref(s);
    }
}

void submenu(GMenu* bar, const char* label, std::initializer_list<GMenu*> sections) {
    GMenu* menu = g_menu_new();
    appendSections(menu, sections);
    g_menu_append_submenu(bar, label, G_MENU_MODEL(menu));
    g_object_unref(menu);
}

// F is named by the caller because a lambda converts to F* only when F is not deduced from it; for
// the same reason the handlers can capture nothing and get the GtkApp through self. The map keeps
// its own reference to the action, so the local one is dropped.
template <class F>
void addAction(GActionMap* map, const char* name, F* handler, gpointer self) {
    GSimpleAction* action = g_simple_action_new(name, nullptr);
    g_signal_connect(action, "activate", G_CALLBACK(handler), self);
    g_action_map_add_action(map, G_ACTION(action));
    g_object_unref(action);
}

} // namespace

// A focused web view gets the command by name, whatever it is. A text entry handles cut, copy,
// paste and select-all; undo and redo match no branch and do nothing there. Without a window or a
// focused widget nothing happens.
void GtkApp::editingCommand(const char* command) {
    GtkWidget* focus = window_ ? gtk_window_get_focus(GTK_WINDOW(window_)) : nullptr;
    if (focus && WEBKIT_IS_WEB_VIEW(focus)) {
        webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(focus), command);
    } else if (focus && GTK_IS_EDITABLE(focus)) {
        GtkEditable* editable = GTK_EDITABLE(focus);
        // The view makes the comparisons below compare the text; comparing two const char* would
        // compare addresses.
        const std::string_view c(command);
        if (c == WEBKIT_EDITING_COMMAND_CUT)
            gtk_editable_cut_clipboard(editable);
        else if (c == WEBKIT_EDITING_COMMAND_COPY)
            gtk_editable_copy_clipboard(editable);
        else if (c == WEBKIT_EDITING_COMMAND_PASTE)
            gtk_editable_paste_clipboard(editable);
        else if (c == WEBKIT_EDITING_COMMAND_SELECT_ALL)
            gtk_editable_select_region(editable, 0, -1);
    }
}

// Needs app_ to exist already, but not the window: the handlers look that up when they run.
void GtkApp::installMenu() {
    static constexpr MenuItem kItems[] = {
        {"About KIRVO Meter", "app.about", nullptr},
        {"Quit KIRVO Meter", "app.quit", "<Primary>q"},
        {"Close Window", "app.close-window", "<Primary>w"},
        {"Undo", "app.undo", "<Primary>z"},
        {"Redo", "app.redo", "<Primary><Shift>z"},
        {"Cut", "app.cut", "<Primary>x"},
        {"Copy", "app.copy", "<Primary>c"},
        {"Paste", "app.paste", "<Primary>v"},
        {"Select All", "app.select-all", "<Primary>a"},
        {"Minimize", "app.minimize", "<Primary>m"},
        {"Zoom", "app.zoom", nullptr},
        {"Enter Full Screen", "app.fullscreen", "F11"},
        {"Bring All to Front", "app.bring-all-to-front", nullptr},
    };
    // The numbers are positions in kItems, so inserting or moving an entry there means renumbering
    // the calls below. For example, item(2) is Close Window, the one entry of File, and item(9) is
    // Minimize, the first of Window.
    const auto item = [](int i) { return kItems[i]; };
    GMenu* bar = g_menu_new();
    submenu(bar, "KIRVO Meter", {section({item(0)}), section({item(1)})});
    submenu(bar, "File", {section({item(2)})});
    submenu(bar, "Edit", {section({item(3), item(4)}), section({item(5), item(6), item(7), item(8)})});
    submenu(bar, "Window", {section({item(9), item(10)}), section({item(11)}), section({item(12)})});
    gtk_application_set_menubar(app_, G_MENU_MODEL(bar));
    g_object_unref(bar);

    for (const auto& entry : kItems) {
        if (!entry.accel) continue;
        // GTK takes a null-terminated list of accelerators for an action, here a list of one.
        const char* accels[] = {entry.accel, nullptr};
        gtk_application_set_accels_for_action(app_, entry.action, accels);
    }

    using Handler = void(GSimpleAction*, GVariant*, gpointer);
    auto* map = G_ACTION_MAP(app_);
    // Reads window_ at the moment of activation, so it gives null while there is no window. Being
    // static, it can be used in the handlers below without a capture, which would stop them
    // converting to function pointers.
    static const auto window = [](gpointer p) { return static_cast<GtkApp*>(p)->window_; };
    addAction<Handler>(
        map, "about",
        [](GSimpleAction*, GVariant*, gpointer p) {
            auto* app = static_cast<GtkApp*>(p);
            gtk_show_about_dialog(app->window_ ? GTK_WINDOW(app->window_) : nullptr, "program-name", "KIRVO Meter",
                                  "version", app->aboutVersion_.c_str(), nullptr);
        },
        this);
    addAction<Handler>(
        map, "quit",
        [](GSimpleAction*, GVariant*, gpointer p) { g_application_quit(G_APPLICATION(static_cast<GtkApp*>(p)->app_)); },
        this);
    addAction<Handler>(
        map, "close-window",
        [](GSimpleAction*, GVariant*, gpointer p) {
            // Asks the window to close as its close button would, so the delete-event handlers
            // still decide what happens; destroying it would bypass them.
            if (GtkWidget* w = window(p)) gtk_window_close(GTK_WINDOW(w));
        },
        this);
    // Edit items, each forwarded to the focused widget as its editing command.
    static constexpr std::pair<const char*, const char*> kEditing[] = {
        {"undo", WEBKIT_EDITING_COMMAND_UNDO},   {"redo", WEBKIT_EDITING_COMMAND_REDO},
        {"cut", WEBKIT_EDITING_COMMAND_CUT},     {"copy", WEBKIT_EDITING_COMMAND_COPY},
        {"paste", WEBKIT_EDITING_COMMAND_PASTE}, {"select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL},
    };
    // One handler serves the six actions. It cannot capture the command, so it finds it again from
    // the activated action's name: "select-all" leads to the select-all command.
    for (const auto& [name, command] : kEditing) {
        addAction<Handler>(
            map, name,
            [](GSimpleAction* action, GVariant*, gpointer p) {
                const std::string_view activated = g_action_get_name(G_ACTION(action));
                for (const auto& [n, c] : kEditing)
                    if (activated == n) static_cast<GtkApp*>(p)->editingCommand(c);
            },
            this);
    }
    addAction<Handler>(
        map, "minimize",
        [](GSimpleAction*, GVariant*, gpointer p) {
            if (GtkWidget* w = window(p)) gtk_window_iconify(GTK_WINDOW(w));
        },
        this);
    addAction<Handler>(
        map, "zoom",
        [](GSimpleAction*, GVariant*, gpointer p) {
            GtkWidget* w = window(p);
            if (!w) return;
            // The current state decides, not a remembered one, so a window maximized through the
            // window manager is restored by the first activation.
            if (gtk_window_is_maximized(GTK_WINDOW(w)))
                gtk_window_unmaximize(GTK_WINDOW(w));
            else
                gtk_window_maximize(GTK_WINDOW(w));
        },
        this);
    addAction<Handler>(
        map, "fullscreen",
        [](GSimpleAction*, GVariant*, gpointer p) {
            GtkWidget* w = window(p);
            // The GDK window exists once the widget is realized; before that there is no state to
            // read. The state comes from GDK because GTK 3 has no query for full screen on
            // GtkWindow.
            if (!w || !gtk_widget_get_window(w)) return;
            const bool full = gdk_window_get_state(gtk_widget_get_window(w)) & GDK_WINDOW_STATE_FULLSCREEN;
            if (full)
                gtk_window_unfullscreen(GTK_WINDOW(w));
            else
                gtk_window_fullscreen(GTK_WINDOW(w));
        },
        this);
    addAction<Handler>(
        map, "bring-all-to-front",
        [](GSimpleAction*, GVariant*, gpointer p) {
            // Hidden windows are skipped because presenting one would also show it. The list
            // belongs to the application and must not be freed here.
            for (GList* w = gtk_application_get_windows(static_cast<GtkApp*>(p)->app_); w; w = w->next)
                if (gtk_widget_get_visible(GTK_WIDGET(w->data))) gtk_window_present(GTK_WINDOW(w->data));
        },
        this);
}

} // namespace kirvo
