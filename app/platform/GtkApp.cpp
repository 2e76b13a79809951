/*
 * Runs the meter as a GTK application: it turns GApplication signals into AppEvents calls and owns
 * the web context, the main window and its web view. Startup installs the menu and reports the
 * launch; the delegate can then register schemes and create the main window, in that order,
 * because the context takes up the schemes when it is made. Closing the window only hides it. The
 * web objects are released in tearDown, after the main loop has ended.
 */
#include "platform/GtkApp.h"

#include "platform/webkit/WebKitChildren.h"
#include "platform/webkit/WebKitSchemeTask.h"
#include "platform/webkit/WebViewSnapshot.h"
#include "platform/WebViewContent.h"
#include "files/Resources.h"

#include <glib-unix.h>

#include <algorithm>
#include <cmath>
#include <csignal>

namespace kirvo {

namespace {

constexpr const char* kTitle = "KIRVO Meter";

struct Evaluation {
    std::function<void(const std::string&)> onError;
};

} // namespace

// Each process is its own instance, so a second launch does not forward its files to a running
// one. With file arguments GApplication emits open instead of activate; startup comes before
// either.
GtkApp::GtkApp(AppEvents& events, std::string aboutVersion) : events_(events), aboutVersion_(std::move(aboutVersion)) {
    app_ = gtk_application_new(applicationId,
                               static_cast<GApplicationFlags>(G_APPLICATION_NON_UNIQUE | G_APPLICATION_HANDLES_OPEN));
    g_signal_connect(app_, "startup", G_CALLBACK(onStartup), this);
    g_signal_connect(app_, "activate", G_CALLBACK(onActivate), this);
    g_signal_connect(app_, "open", G_CALLBACK(onOpen), this);
    g_signal_connect(app_, "shutdown", G_CALLBACK(onShutdown), this);
}

GtkApp::~GtkApp() {
    tearDown();
    g_object_unref(app_);
}

// Reports a missing display as false, where plain gtk_init would end the process.
bool GtkApp::openDisplay() {
    return gtk_init_check(nullptr, nullptr);
}

int GtkApp::run(const std::string& programName, const std::vector<std::string>& openPaths) {
    // Only the program name and the files reach GApplication: the meter's options are read before.
    std::vector<std::string> args{programName};
    args.insert(args.end(), openPaths.begin(), openPaths.end());
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which must not change until the run returns. The
    // closing null is not part of the count passed on.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const auto stop = +[](gpointer app) -> gboolean {
        g_application_quit(G_APPLICATION(app));
        // The source stays installed after a signal, so the g_source_remove calls below still find
        // it.
        return G_SOURCE_CONTINUE;
    };
    const guint term = g_unix_signal_add(SIGTERM, stop, app_);
    const guint interrupt = g_unix_signal_add(SIGINT, stop, app_);
    const int status = g_application_run(G_APPLICATION(app_), static_cast<int>(args.size()), argv.data());
    g_source_remove(term);
    g_source_remove(interrupt);
    tearDown();
    // A failure reported by GApplication itself wins over the status given to quit.
    return status != 0 ? status : exitStatus_;
}

// Runs at the end of run and again from the destructor; the context serves as the mark, so the
// second call, or one without a main window ever made, returns at once. Windows and the web
// process go first, the context after them, and the wait for remaining children comes last.
void GtkApp::tearDown() {
    if (!context_) return;
    secondaryWindows_.destroyAll();
    if (view_) webkit_web_view_terminate_web_process(view_);
    if (window_) gtk_widget_destroy(window_);
    window_ = nullptr;
    view_ = nullptr;
    menuBar_ = nullptr;
    g_object_unref(context_);
    context_ = nullptr;
    // No helper process may outlive the application.
    endWebKitChildren(std::chrono::milliseconds(2000));
}

void GtkApp::onStartup(GApplication*, gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    // The page is dark; the menu bar follows it.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    app->installMenu();
    app->events_.didFinishLaunching(*app);
    app->launched_ = true;
}

// An ordinary launch without files also arrives here, just after onStartup, not only a later
// activation.
void GtkApp::onActivate(GApplication*, gpointer self) {
    static_cast<GtkApp*>(self)->events_.reopen();
}

void GtkApp::onOpen(GApplication*, GFile** files, gint count, const gchar*, gpointer self) {
    std::vector<std::string> paths;
    for (gint i = 0; i < count; ++i) {
        // A file without a local path, such as a remote URI, gives null and is left out, so the
        // list may be shorter than count or empty.
        if (char* path = g_file_get_path(files[i])) {
            paths.emplace_back(path);
            g_free(path);
        }
    }
    static_cast<GtkApp*>(self)->events_.openFiles(paths);
}

// Emitted inside g_application_run, before run calls tearDown, so the delegate can still use the
// window and the web view.
void GtkApp::onShutdown(GApplication*, gpointer self) {
    static_cast<GtkApp*>(self)->events_.willTerminate();
}

// Only stores the handler; makeContext does the registration, so a scheme added after
// createMainWindow does not reach that context.
void GtkApp::registerScheme(std::shared_ptr<SchemeHandler> handler) {
    schemes_.push_back(std::move(handler));
}

void GtkApp::registerResourceScheme(std::shared_ptr<SchemeHandler> handler) {
    resources_ = std::move(handler);
}

// The caller owns the returned context. An ephemeral setup ignores both directories. The handlers
// are passed by reference while schemes_ and resources_ keep them alive.
WebKitWebContext* GtkApp::makeContext(const PageSetup& setup) {
    WebKitWebsiteDataManager* data =
        setup.ephemeral
            ? webkit_website_data_manager_new_ephemeral()
            : webkit_website_data_manager_new("base-data-directory", setup.dataDirectory.c_str(),
                                              "base-cache-directory", setup.cacheDirectory.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    for (const auto& scheme : schemes_) WebKitSchemeTask::registerScheme(context, *scheme, SchemeUse::data);
    if (resources_) WebKitSchemeTask::registerScheme(context, *resources_, SchemeUse::pages);
    return context;
}

PageView& GtkApp::createMainWindow(const PageSetup& setup) {
    context_ = makeContext(setup);
    secondaryWindows_.setPageSetup(setup);

    // One content manager per web view: a message names its view through its manager.
    WebKitUserContentManager* content = newPageContentManager(setup, true);
    WebKitSettings* settings = newPageSettings(setup);
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
                                         "settings", settings, nullptr));
    routePageMessages(content, view_, events_);
    // The view holds its own references to the manager and the settings, so the creation
    // references are dropped here.
    g_object_unref(content);
    g_object_unref(settings);
    const GdkRGBA clear{0, 0, 0, 0};
    // With a clear view background, the window's dark colour shows until the page paints, instead
    // of a white flash.
    webkit_web_view_set_background_color(view_, &clear);
    g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
    delegates_.attach(view_, true);
    gtk_widget_set_size_request(GTK_WIDGET(view_), kMinContentWidth, kMinContentHeight);

    window_ = gtk_application_window_new(app_);
    // The window carries its own menu bar, whose height is known when sizing the page.
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window_), FALSE);
    gtk_window_set_title(GTK_WINDOW(window_), kTitle);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background-color: rgb(11, 12, 15); }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // The model comes from the application, so the menu has to be installed before this runs;
    // onStartup does that before it reports the launch.
    menuBar_ = gtk_menu_bar_new_from_model(gtk_application_get_menubar(app_));
    gtk_box_pack_start(GTK_BOX(box), menuBar_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view_), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window_), box);
    // Shows the contents only; the window itself stays hidden until showMainWindow.
    gtk_widget_show_all(box);
    gtk_window_set_default_size(GTK_WINDOW(window_), kContentWidth, kContentHeight + menuBarHeight());
    g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);
    return *this;
}

// Before the menu bar is realized it has no real allocation, so its natural height stands in;
// without a menu bar the height is 0.
int GtkApp::menuBarHeight() const {
    if (!menuBar_) return 0;
    if (gtk_widget_get_realized(menuBar_)) return gtk_widget_get_allocated_height(menuBar_);
    int natural = 0;
    gtk_widget_get_preferred_height(menuBar_, nullptr, &natural);
    return natural;
}

// The height is that of the page, so the menu bar is added on top: 900 with a 25-pixel bar makes a
// 925-pixel window.
void GtkApp::setContentSize(double width, double height) {
    if (!window_) return;
    // Capping at a million before rounding keeps huge values within the range of int.
    const int w = static_cast<int>(std::lround(std::min(width, 1e6)));
    const int h = static_cast<int>(std::lround(std::min(height, 1e6)));
    // The view's minimum would stop the window from shrinking, so it is lowered when a smaller
    // size is asked for: with a minimum of 980 × 620, asking for 800 × 600 sets it to 800 × 600,
    // while 1440 × 900 leaves it at 980 × 620.
    gtk_widget_set_size_request(GTK_WIDGET(view_), std::min(w, kMinContentWidth), std::min(h, kMinContentHeight));
    gtk_window_resize(GTK_WINDOW(window_), std::max(w, 1), std::max(h, 1) + menuBarHeight());
}

void GtkApp::showMainWindow(bool activate) {
    if (!window_) return;
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    if (activate) {
        gtk_window_present(GTK_WINDOW(window_));
    } else {
        gtk_window_set_focus_on_map(GTK_WINDOW(window_), FALSE);
        gtk_widget_show(window_);
    }
}

void GtkApp::reopenMainWindow() {
    if (window_ && !gtk_widget_get_visible(window_)) gtk_window_present(GTK_WINDOW(window_));
}

void GtkApp::chooseSaveLocation(const std::string& defaultName,
                                std::function<void(std::optional<std::string> path)> done) {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new("Save", window_ ? GTK_WINDOW(window_) : nullptr,
                                                                GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), defaultName.c_str());
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(chooser), TRUE);
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    struct Pending {
        std::function<void(std::optional<std::string>)> done;
    };
    // Pending belongs to the signal connection and is deleted with it. The handler drops the only
    // reference held on the chooser, which nothing else here keeps, after done has run; any
    // response but accept leaves the path empty.
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
            std::optional<std::string> path;
            if (response == GTK_RESPONSE_ACCEPT) {
                if (char* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                    path = chosen;
                    g_free(chosen);
                }
            }
            static_cast<Pending*>(data)->done(std::move(path));
            g_object_unref(dialog);
        }),
        new Pending{std::move(done)}, [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); },
        G_CONNECT_DEFAULT);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void GtkApp::quit(int status) {
    // Stored before quitting because run reads it once the main loop has returned.
    exitStatus_ = status;
    g_application_quit(G_APPLICATION(app_));
}

gboolean GtkApp::onDelete(GtkWidget* window, GdkEvent*, gpointer self) {
    auto* app = static_cast<GtkApp*>(self);
    // The window is kept for a reopen; without an overlay panel closing it ends the application.
    gtk_widget_hide(window);
    if (app->events_.shouldTerminateAfterLastWindowClosed()) g_application_quit(G_APPLICATION(app->app_));
    // TRUE stops GTK's default handler from destroying the window, so window_ and view_ stay valid
    // and reopenMainWindow can show them again.
    return TRUE;
}

void GtkApp::load(const std::string& uri) {
    if (view_) webkit_web_view_load_uri(view_, uri.c_str());
}

// Without a view nothing is evaluated and onError is not called. Otherwise the request lives on
// the heap until the evaluation finishes; the script's result is discarded and only an error is
// passed on.
void GtkApp::evaluate(const std::string& script, std::function<void(const std::string& error)> onError) {
    if (!view_) return;
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Evaluation> evaluation(static_cast<Evaluation*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value) g_object_unref(value);
            if (error) {
                if (evaluation->onError) evaluation->onError(error->message ? error->message : "");
                g_error_free(error);
            }
        },
        new Evaluation{std::move(onError)});
}

void GtkApp::snapshotPng(std::function<void(std::optional<std::vector<std::uint8_t>>)> done) {
    snapshotWebViewPng(view_, std::move(done));
}

// WebKit emits this for several stages of a load; only the last one is reported, and it also comes
// after a failed load.
void GtkApp::onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    if (event == WEBKIT_LOAD_FINISHED) static_cast<GtkApp*>(self)->events_.didFinishNavigation(view);
}

} // namespace kirvo
