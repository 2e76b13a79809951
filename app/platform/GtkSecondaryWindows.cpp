/*
 * Makes the secondary windows and takes them down again, each a top-level window around one web
 * view related to its opener. The caller owns the Window object, while the host lists it by bare
 * pointer so that destroyAll can destroy the widgets early. Either side may go first: a Window
 * removes itself from the list when it ends, and destroyAll cuts the link back to the host.
 * Closing hides the window, so present() can show it again with its page intact.
 */
#include "platform/GtkSecondaryWindows.h"

#include "platform/WebViewContent.h"

#include <algorithm>

namespace kirvo {

class GtkSecondaryWindows::Window final : public SecondaryWindow {
public:
    Window(GtkSecondaryWindows& host, const SecondaryWindowLook& look, WebKitWebView* opener) : host_(&host) {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        g_object_ref_sink(window_);
        GtkWindow* window = GTK_WINDOW(window_);
        gtk_window_set_title(window, look.title.c_str());
        gtk_window_set_resizable(window, TRUE);
        // Window managers commonly show no minimize button on a dialog, which is how a look that
        // is not minimizable is carried out.
        if (!look.minimizable) gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
        gtk_window_set_default_size(window, static_cast<gint>(look.content.width),
                                    static_cast<gint>(look.content.height));
        gtk_window_move(window, static_cast<gint>(look.content.x), static_cast<gint>(look.content.y));
        GtkCssProvider* css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css, "window { background-color: rgb(11, 12, 15); }", -1, nullptr);
        gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(css);

        // The main page's scripts without its self-test entries, which belong to the main page.
        WebKitUserContentManager* content = newPageContentManager(host.setup_, false);
        WebKitSettings* settings = newPageSettings(host.setup_);
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener, "user-content-manager",
                                             content, "settings", settings, nullptr));
        routePageMessages(content, view_, host.events_);
        g_object_unref(content);
        g_object_unref(settings);
        host.delegates_.attach(view_, look.navigationPolicy);
        // Connected with this as its data, which is what destroy() uses to find and remove the
        // handler.
        g_signal_connect(view_, "close", G_CALLBACK(onPageClose), this);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        gtk_widget_show(GTK_WIDGET(view_));
        // The GTK function hides the window and returns TRUE, which prevents the default
        // destruction.
        g_signal_connect(window_, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
        host.windows_.push_back(this);
    }

    // A null host_ means destroyAll has already run and the host may be gone, so the list is left
    // alone.
    ~Window() override {
        destroy();
        if (host_) std::erase(host_->windows_, this);
    }

    WebViewRef view() const noexcept override { return view_; }
    void present() override {
        if (window_) gtk_window_present(GTK_WINDOW(window_));
    }
    bool visible() const override { return window_ && gtk_widget_get_visible(window_); }

    // The handler on the view is removed first, while the view still exists; the view goes with
    // its window. Cleared pointers make a second call harmless, as when the destructor follows
    // destroyAll.
    void destroy() {
        if (!window_) return;
        g_signal_handlers_disconnect_by_data(view_, this);
        gtk_widget_destroy(window_);
        g_object_unref(window_);
        window_ = nullptr;
        view_ = nullptr;
    }
    void forgetHost() { host_ = nullptr; }

private:
    static void onPageClose(WebKitWebView*, gpointer self) {
        auto* window = static_cast<Window*>(self);
        if (window->window_) gtk_widget_hide(window->window_);
    }

    GtkSecondaryWindows* host_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
};

std::unique_ptr<SecondaryWindow> GtkSecondaryWindows::makeWindow(const SecondaryWindowLook& look, WebViewRef opener) {
    if (!opener) return nullptr;
    return std::make_unique<Window>(*this, look, WEBKIT_WEB_VIEW(const_cast<void*>(opener)));
}

void GtkSecondaryWindows::destroyAll() {
    // The list is emptied before the walk, so a second call, such as the one from the host's
    // destructor, finds nothing to do.
    for (Window* window : std::exchange(windows_, {})) {
        window->destroy();
        window->forgetHost();
    }
}

} // namespace kirvo
