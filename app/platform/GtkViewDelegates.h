#pragma once

// The delegate roles of the application's web views on WebKitGTK. Every attached view gets the
// UI roles: new windows ("create"), script dialogs, the open dialog of file inputs and the
// camera and microphone requests; a view with the navigation policy also gets "decide-policy"
// for its navigations and new-window actions. The decisions are the delegate's (AppEvents). A
// view whose web process ends without the application asking is reloaded, never left blank,
// unless it ended three times within a minute.
// Also the layers that show dialogs and open links. Main thread only.

#include "platform/AppPlatform.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace kirvo {

class GtkViewDelegates {
public:
    /// mainWindow is read when needed (it may be null).
    GtkViewDelegates(AppEvents& events, GtkWidget* const& mainWindow) : events_(events), mainWindow_(mainWindow) {}

    void attach(WebKitWebView* view, bool navigationPolicy);

    /// The toplevel window holding view, or null.
    static GtkWindow* windowOf(WebViewRef view);

private:
    static GtkWidget* onCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
    static gboolean onScriptDialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer self);
    static gboolean onFileChooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer self);
    static gboolean onPermission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer self);
    static void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);
    static gboolean onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);

    AppEvents& events_;
    GtkWidget* const& mainWindow_;
};

/// Script dialogs as GTK message dialogs: modal, transient for the anchor's window.
class GtkDialogPresenter final : public DialogPresenter {
public:
    explicit GtkDialogPresenter(GtkWidget* const& mainWindow) : mainWindow_(mainWindow) {}
    void show(const ScriptDialogText& dialog, DialogAnchor anchor, WebViewRef asking,
              std::function<void(bool ok, std::string text)> done) override;
    bool hasWindow(WebViewRef view) const override { return GtkViewDelegates::windowOf(view) != nullptr; }
    bool mainWindowExists() const override { return mainWindow_ != nullptr; }

private:
    GtkWidget* const& mainWindow_;
};

/// Links through gtk_show_uri_on_window (the desktop's default browser).
class GtkUriOpener final : public UriOpener {
public:
    void open(const std::string& uri, WebViewRef from) override;
};

} // namespace kirvo
