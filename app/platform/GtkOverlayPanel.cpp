/*
 * Builds overlay panels, each a window with a transparent web view in a GtkOverlay and, on demand,
 * a frame view laid over it. The caller owns the panel, and the panel owns its window until
 * close(), which the destructor runs too. When the page or the window manager wants the panel
 * closed, the panel reports it through its events and leaves the closing to its owner. The host
 * reads the main window and main view through references at each call, so it follows them as they
 * appear and go.
 */
#include "platform/GtkOverlayPanel.h"

#include "overlay-frame/platform/OverlayFrameView.h"
#include "overlay-frame/platform/OverlayPanelWindow.h"

#include <algorithm>
#include <cmath>

namespace kirvo {

namespace {

// The object's address as a number. It tells living objects apart, but a later object may get the
// address of a destroyed one.
std::int64_t objectId(const void* object) {
    return static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(object));
}

class GtkOverlayPanel final : public OverlayPanel {
public:
    GtkOverlayPanel(WebKitWebView* related, GtkViewDelegates& delegates, OverlayPanelEvents events)
        : events_(std::move(events)) {
        window_ = overlayPanelWindowNew(GtkOverlayPanels::kTitle);
        // This reference is the panel's own and is given back in close(). It keeps the pointer
        // valid through gtk_widget_destroy, which drops GTK's reference.
        g_object_ref_sink(window_);
        GtkWindow* window = GTK_WINDOW(window_);
        gtk_window_set_default_size(window, 640, 360);
        gtk_window_move(window, 120, 120);

        // The child shares the main view's process but gets neither the page bridge nor the main
        // page's scripts: an empty content manager of its own.
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        WebKitSettings* settings = webkit_settings_new();
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
        // The related view and the content manager can be set only at construction, hence
        // g_object_new with properties. The view holds its own references to manager and settings,
        // so the local ones are dropped below.
        child_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                              content, "settings", settings, nullptr));
        g_object_unref(content);
        g_object_unref(settings);
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(child_, &clear);
        delegates.attach(child_, true);

        // The first child added to a GtkOverlay is its base and sets its size; the frame view
        // later goes on top of it. numFrameViews relies on this base being there.
        stack_ = gtk_overlay_new();
        gtk_container_add(GTK_CONTAINER(stack_), GTK_WIDGET(child_));
        gtk_container_add(GTK_CONTAINER(window_), stack_);
        gtk_widget_show_all(stack_);
        // Both handlers get a bare pointer to this panel, so their ids are kept for close() to
        // disconnect them before the panel can go.
        closeHandler_ = g_signal_connect(child_, "close", G_CALLBACK(onChildClose), this);
        deleteHandler_ = g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);
    }

    ~GtkOverlayPanel() override { close(); }

    WebViewRef child() const noexcept override { return child_; }
    std::int64_t childObjectId() const noexcept override { return objectId(child_); }

    void orderFront() override { overlayPanelOrderFront(window_); }

    void orderOut() override { overlayPanelOrderOut(window_); }

    bool visible() const override { return window_ && gtk_widget_get_visible(window_); }

    // Sizes below one pixel are raised to 1, since GTK refuses a zero width or height: a width of
    // 0.4 rounds to 0 and becomes 1.
    void setFrame(const OverlayRect& frame) override {
        if (!window_) return;
        const auto round = [](double v) { return static_cast<gint>(std::lround(std::clamp(v, -1e6, 1e6))); };
        gtk_window_move(GTK_WINDOW(window_), round(frame.x), round(frame.y));
        gtk_window_resize(GTK_WINDOW(window_), std::max(round(frame.width), 1), std::max(round(frame.height), 1));
        gtk_widget_queue_draw(window_);
    }

    void setClickThrough(bool clickThrough) override { overlayPanelSetClickThrough(window_, clickThrough); }

    void showFrameView(std::function<void()> onResize) override {
        // An earlier frame view goes first, so there is at most one, and its onResize goes with
        // it.
        removeFrameView();
        if (!stack_) return;
        frameView_ = overlayFrameViewNew();
        overlayFrameViewSetOnResize(frameView_, std::move(onResize));
        gtk_overlay_add_overlay(GTK_OVERLAY(stack_), frameView_);
        gtk_widget_show(frameView_);
    }

    void removeFrameView() override {
        if (!frameView_) return;
        gtk_widget_destroy(frameView_);
        frameView_ = nullptr;
    }

    int numFrameViews() const override {
        if (!stack_) return 0;
        GList* children = gtk_container_get_children(GTK_CONTAINER(stack_));
        // With a frame view shown the list holds two children, giving 1; without one it gives 0.
        const int overlays = static_cast<int>(g_list_length(children)) - 1; // the web view is one
        g_list_free(children);
        return overlays;
    }

    // May be called repeatedly: the cleared window_ makes later calls return at once. The signals
    // are disconnected before the window is hidden or destroyed, so nothing can call back into a
    // panel that is being taken down, even when the widgets outlive it until the idle call.
    void close() override {
        if (!window_) return;
        removeFrameView();
        webkit_web_view_stop_loading(child_);
        g_signal_handler_disconnect(child_, closeHandler_);
        g_signal_handler_disconnect(window_, deleteHandler_);
        gtk_widget_hide(window_);
        if (inChildSignal_) {
            // Closing from inside a signal of its own child: the widgets go once that emission
            // has returned.
            g_idle_add_full(
                G_PRIORITY_DEFAULT,
                [](gpointer window) -> gboolean {
                    gtk_widget_destroy(GTK_WIDGET(window));
                    return G_SOURCE_REMOVE;
                },
                window_, g_object_unref);
        } else {
            // At once, so the page's window of that name is gone before the page asks again.
            gtk_widget_destroy(window_);
            g_object_unref(window_);
        }
        // The child and the stack went with the window, or will in the idle call, so child()
        // answers null from here on.
        window_ = nullptr;
        stack_ = nullptr;
        child_ = nullptr;
    }

private:
    static void onChildClose(WebKitWebView*, gpointer self) {
        // The callback may end this object: keep a copy alive for the call.
        auto* panel = static_cast<GtkOverlayPanel*>(self);
        const auto report = panel->events_.childClosed;
        // Tells close() to put off destroying the child whose signal is running. The flag is never
        // reset, so a close() that comes later also takes the idle path.
        panel->inChildSignal_ = true; // the report may end this object: touch nothing after it
        if (report) report();
    }

    // Returning TRUE stops GTK from destroying the window by itself, which would leave window_ and
    // child_ pointing at dead widgets.
    static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self) {
        const auto report = static_cast<GtkOverlayPanel*>(self)->events_.panelClosing;
        if (report) report();
        return TRUE; // closing is the owner's teardown
    }

    OverlayPanelEvents events_;
    GtkWidget* window_ = nullptr;
    GtkWidget* stack_ = nullptr;
    GtkWidget* frameView_ = nullptr;
    WebKitWebView* child_ = nullptr;
    gulong closeHandler_ = 0;
    gulong deleteHandler_ = 0;
    bool inChildSignal_ = false;
};

} // namespace

// Without a main view there is nothing for the child to be related to, so no panel is made.
std::unique_ptr<OverlayPanel> GtkOverlayPanels::makePanel(OverlayPanelEvents events) {
    if (!mainView_) return nullptr;
    return std::make_unique<GtkOverlayPanel>(mainView_, delegates_, std::move(events));
}

// Prefers the monitor the main window is on, then the primary one. A main window that is not
// realized has no GDK window and so falls to the primary monitor. The work area leaves out docks
// and task bars.
OverlayRect GtkOverlayPanels::visibleArea() const {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return kNoScreenArea;
    GdkMonitor* monitor = nullptr;
    if (mainWindow_)
        if (GdkWindow* gdk = gtk_widget_get_window(mainWindow_))
            monitor = gdk_display_get_monitor_at_window(display, gdk);
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) return kNoScreenArea;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    return {double(area.x), double(area.y), double(area.width), double(area.height)};
}

MainWindowState GtkOverlayPanels::mainWindow() const {
    if (!mainWindow_) return {};
    return {true, static_cast<bool>(gtk_widget_get_visible(mainWindow_)), objectId(mainWindow_)};
}

} // namespace kirvo
