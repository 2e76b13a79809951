/*
 * Hosts a web page in a GTK panel window and gives the overlay host its timers, posted steps,
 * screen rectangles and page calls. createPanel builds the window, the web view and the layer for
 * the frame handle, and then loads the one page that navigation is allowed to reach. Rectangles
 * cross this interface with a bottom-left origin at the primary monitor and are flipped to GTK's
 * top-left one on the way in and out. GLib sources and WebKit signals call back with a raw pointer
 * to the platform, so everything runs on the GTK main loop's thread and timers are removed on
 * destruction.
 */
#include "platform/GtkOverlayHostPlatform.h"

#include "overlay-frame/platform/OverlayFrameView.h"
#include "overlay-frame/platform/OverlayPanelWindow.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace kirvo::overlay {

namespace {

// The primary monitor's full geometry: the reference of the bottom-left coordinates.
GdkRectangle primaryGeometry() {
    // This size stands when there is no display or no monitor, so the conversions always have a
    // reference.
    GdkRectangle area{0, 0, 1024, 768};
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* primary = display ? gdk_display_get_primary_monitor(display) : nullptr;
    // GDK may report no primary monitor, as under Wayland; the first one then becomes the
    // reference.
    if (!primary && display && gdk_display_get_n_monitors(display) > 0) primary = gdk_display_get_monitor(display, 0);
    if (primary) gdk_monitor_get_geometry(primary, &area);
    return area;
}

// The result's y is the height of the lower edge above the primary's bottom. On a 1920 x 1080
// primary at the origin, a rectangle with top 100 and height 200 gets y = 1080 - 300 = 780.
OverlayRect toBottomLeft(double x, double yTop, double width, double height) {
    const GdkRectangle p = primaryGeometry();
    return {x - p.x, (p.y + p.height) - (yTop + height), width, height};
}

// The clamp keeps the rounded value within gint before the cast.
gint rounded(double v) {
    return static_cast<gint>(std::lround(std::clamp(v, -1e6, 1e6)));
}

class Platform final : public GtkOverlayHostPlatform {
public:
    Platform(std::string page, GtkPanelEvents events) : page_(std::move(page)), events_(std::move(events)) {}

    ~Platform() override {
        // Removing a source also frees its TimerRef through the destroy notify; a source left
        // behind would tick into a destroyed platform.
        for (auto& [id, timer] : timers_) g_source_remove(timer.source);
        if (window_) gtk_widget_destroy(window_);
    }

    // One priority for every hop, so they run in the order posted.
    void post(std::function<void()> step) override {
        // The source owns the heap copy of the step, and the destroy notify deletes it whether the
        // step ran or the source was dropped first.
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(step)),
            [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    TimerId startTimer(double seconds, bool repeating, std::function<void()> tick) override {
        // Ids start at 1 and count up, so a late cancel of a finished timer cannot hit a newer
        // one.
        const TimerId id = ++nextTimer_;
        // The source carries the id and not a pointer to the map entry, because the entry may be
        // gone by the time the source fires.
        auto* ref = new TimerRef{this, id};
        const guint source = g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(std::lround(seconds * 1000)),
            [](gpointer data) -> gboolean {
                auto* r = static_cast<TimerRef*>(data);
                return r->platform->fire(r->id) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
            },
            ref, [](gpointer data) { delete static_cast<TimerRef*>(data); });
        // Stored after the source is created, which is in time because the source fires only from
        // the main loop.
        timers_[id] = Timer{source, repeating, std::move(tick)};
        return id;
    }

    void cancelTimer(TimerId id) override {
        const auto it = timers_.find(id);
        if (it == timers_.end()) return; // a one-shot that fired already
        g_source_remove(it->second.source);
        timers_.erase(it);
    }

    // Ends the innermost gtk_main, which the caller must be running.
    void terminate() override { gtk_main_quit(); }

    std::vector<OverlayRect> screens() override { return monitors(gdk_monitor_get_workarea); }
    std::vector<OverlayRect> screenFrames() override { return monitors(gdk_monitor_get_geometry); }

    // One rectangle per monitor, the primary first, then in GDK's order.
    static std::vector<OverlayRect> monitors(void (*area)(GdkMonitor*, GdkRectangle*)) {
        std::vector<OverlayRect> out;
        GdkDisplay* display = gdk_display_get_default();
        if (!display) return out;
        GdkMonitor* primary = gdk_display_get_primary_monitor(display);
        const auto add = [&](GdkMonitor* m) {
            GdkRectangle r;
            area(m, &r);
            out.push_back(toBottomLeft(r.x, r.y, r.width, r.height));
        };
        if (primary) add(primary);
        // The primary is skipped because it was added above; when there is none, every monitor
        // passes the test and is added here.
        for (int k = 0; k < gdk_display_get_n_monitors(display); ++k)
            if (GdkMonitor* m = gdk_display_get_monitor(display, k); m != primary) add(m);
        return out;
    }

    void createPanel(const OverlayRect& frame) override {
        window_ = overlayPanelWindowNew(kTitle);

        // Ephemeral data; scripts may not open windows.
        WebKitWebContext* context = webkit_web_context_new_ephemeral();
        WebKitSettings* settings = webkit_settings_new();
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webView_ =
            WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
        // The web view holds its own references by now, so these drop only the local ones.
        g_object_unref(context);
        g_object_unref(settings);
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(webView_, &clear);
        // Connected before the load at the end, so the first navigation is already judged and its
        // finish reported.
        g_signal_connect(webView_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
        g_signal_connect(webView_, "load-changed", G_CALLBACK(onLoadChanged), this);
        g_signal_connect(webView_, "create", G_CALLBACK(onCreate), nullptr);

        // The web view is the main child, and a frame handle added later lies above it.
        stack_ = gtk_overlay_new();
        gtk_container_add(GTK_CONTAINER(stack_), GTK_WIDGET(webView_));
        gtk_container_add(GTK_CONTAINER(window_), stack_);
        // Shows the contents only; the window itself is not shown by this call.
        gtk_widget_show_all(stack_);
        // Returning TRUE stops GTK's default handling, which would destroy the window and leave
        // window_ and the child pointers dangling.
        g_signal_connect(window_, "delete-event", G_CALLBACK(gtk_true), nullptr); // only the host closes it
        setPanelFrame(frame);
        setClickThrough(true);
        gtk_widget_realize(window_);
        webkit_web_view_load_uri(webView_, page_.c_str());
    }

    OverlayRect panelFrame() override {
        if (!window_) return {};
        gint x = 0, y = 0, width = 0, height = 0;
        gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
        gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
        return toBottomLeft(x, y, width, height);
    }

    void setPanelFrame(const OverlayRect& f) override {
        if (!window_) return;
        const GdkRectangle p = primaryGeometry();
        // The inverse of toBottomLeft: on a 1080-high primary at the origin, y 780 and height 200
        // give the top 1080 - 980 = 100.
        gtk_window_move(GTK_WINDOW(window_), rounded(f.x + p.x), rounded((p.y + p.height) - (f.y + f.height)));
        // GTK takes only positive sizes, so an empty frame becomes 1 x 1.
        gtk_window_resize(GTK_WINDOW(window_), std::max(rounded(f.width), 1), std::max(rounded(f.height), 1));
    }

    bool panelVisible() override { return window_ && gtk_widget_get_visible(window_); }

    void orderFront() override { overlayPanelOrderFront(window_); }

    void orderOut() override { overlayPanelOrderOut(window_); }

    void setClickThrough(bool clickThrough) override { overlayPanelSetClickThrough(window_, clickThrough); }

    void addFrameHandle() override {
        // Drops an earlier handle first, so there is never more than one.
        removeFrameHandle();
        if (!stack_) return;
        frameView_ = overlayFrameViewNew();
        gtk_overlay_add_overlay(GTK_OVERLAY(stack_), frameView_);
        gtk_widget_show(frameView_);
    }

    void removeFrameHandle() override {
        if (frameView_) gtk_widget_destroy(frameView_);
        frameView_ = nullptr;
    }

    void callPage(const OverlayPageCall& call, std::function<void(std::string)> done) override {
        // Without a web view the answer comes before this call returns; otherwise it comes later,
        // from the main loop.
        if (!webView_) {
            done("no web view");
            return;
        }
        // Every argument a string: no document text ever becomes script source.
        GVariantBuilder args;
        // WebKit takes the arguments as a dictionary and makes each name a variable of the
        // function body. GLib requires each string to be valid UTF-8.
        g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
        for (std::size_t k = 0; k < kPageArgumentCount; ++k)
            g_variant_builder_add(&args, "{sv}", std::string(kPageArgumentNames[k]).c_str(),
                                  g_variant_new_string(call.arguments[k].c_str()));
        // The body is built once, as it is the same for every call and only the arguments differ.
        static const std::string body = pageCallBody();
        webkit_web_view_call_async_javascript_function(
            webView_, body.c_str(), static_cast<gssize>(body.size()), g_variant_builder_end(&args), nullptr, nullptr,
            nullptr,
            [](GObject* view, GAsyncResult* result, gpointer data) {
                // Takes back the callback released to WebKit below, so it is freed on every way
                // out of this function.
                std::unique_ptr<std::function<void(std::string)>> finish(
                    static_cast<std::function<void(std::string)>*>(data));
                GError* error = nullptr;
                JSCValue* value =
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
                std::string answer;
                // No value means the call failed, and the error text is the answer. A script that
                // returned gives "true" or "false", and any other type counts as a wrong answer.
                if (!value) {
                    answer = std::string("error: ") + (error ? error->message : "none");
                } else if (jsc_value_is_boolean(value)) {
                    answer = jsc_value_to_boolean(value) ? "true" : "false";
                } else {
                    answer = "not a Boolean";
                }
                if (error) g_error_free(error);
                if (value) g_object_unref(value);
                (*finish)(std::move(answer));
            },
            new std::function<void(std::string)>(std::move(done)));
    }

private:
    struct Timer {
        guint source;
        bool repeating;
        std::function<void()> tick;
    };
    struct TimerRef {
        Platform* platform;
        TimerId id;
    };

    // Runs a timer's tick; false when it is done (one-shot, or cancelled by its own tick).
    bool fire(TimerId id) {
        const auto it = timers_.find(id);
        if (it == timers_.end()) return false;
        // Runs from a copy, because cancelling or erasing the entry destroys the stored function
        // while it would still be running.
        auto tick = it->second.tick; // the tick may cancel or start timers
        // A one-shot leaves the map before its tick, so a cancel from inside the tick finds
        // nothing and does not remove the source a second time.
        if (!it->second.repeating) timers_.erase(it);
        tick();
        // Looked up again because the tick may have cancelled its own timer; the answer decides
        // whether GLib keeps the source.
        return timers_.contains(id);
    }

    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self) {
        const auto* platform = static_cast<Platform*>(self);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            WebKitURIRequest* request = webkit_navigation_action_get_request(action);
            const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
            // An exact text match, so page_ must be spelled as WebKit reports it, or the first
            // load is refused too.
            if (uri && platform->page_ == uri) {
                webkit_policy_decision_use(decision);
                return TRUE;
            }
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return FALSE; // responses: the default
    }

    // WebKit reports a finish after a failed load as well, and again after a reload, so pageLoaded
    // may run more than once and does not prove success.
    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
        auto* platform = static_cast<Platform*>(self);
        if (event == WEBKIT_LOAD_FINISHED && platform->events_.pageLoaded) platform->events_.pageLoaded();
    }

    // Returning no widget refuses the new view a page asks for.
    static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

    std::string page_;
    GtkPanelEvents events_;
    std::map<TimerId, Timer> timers_;
    TimerId nextTimer_ = 0;
    // These pointers own nothing: the children go with the window, and the destructor destroys
    // only the window.
    GtkWidget* window_ = nullptr;
    GtkWidget* stack_ = nullptr;
    GtkWidget* frameView_ = nullptr;
    WebKitWebView* webView_ = nullptr;
};

} // namespace

std::shared_ptr<GtkOverlayHostPlatform> makeGtkOverlayHostPlatform(std::string page, GtkPanelEvents events) {
    return std::make_shared<Platform>(std::move(page), std::move(events));
}

} // namespace kirvo::overlay
