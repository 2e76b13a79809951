/*
 * Connects web views to the application's events: new windows, script dialogs, file choosers,
 * permissions, ended web processes and navigation. attach() hooks a view up, and each static
 * handler turns WebKit's objects into plain arguments, asks AppEvents and carries the answer back
 * to WebKit. Script dialogs and file choosers may be answered after the handler has returned, so
 * those keep references until the answer comes. GtkDialogPresenter shows a dialog and reports its
 * outcome once, however it closes, and GtkUriOpener hands a URI to the desktop.
 */
#include "platform/GtkViewDelegates.h"

#include "shell/WebViewPolicy.h"

#include <memory>
#include <string>
#include <vector>

namespace kirvo {

namespace {

ScriptDialogKind kindOf(WebKitScriptDialog* dialog) {
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        return ScriptDialogKind::confirm;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
        return ScriptDialogKind::prompt;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        return ScriptDialogKind::beforeUnload;
    default:
        return ScriptDialogKind::alert;
    }
}

// Returns a floating reference, which gtk_file_chooser_add_filter takes over.
GtkFileFilter* chooserFilter() {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, "Audio, images and JSON");
    for (const std::string_view type : kFileChooserTypes) {
        // This one entry stands for a whole family and becomes a MIME wildcard; the others are
        // used as file extensions.
        if (type == "audio") {
            gtk_file_filter_add_mime_type(filter, "audio/*");
            continue;
        }
        // GTK 3 matches patterns case-sensitively: both spellings of each extension.
        std::string lower = "*." + std::string(type);
        std::string upper = lower;
        // Only ASCII letters change, whatever the locale, so "*.json" gives "*.JSON". A mixed
        // spelling such as "Json" matches neither pattern.
        for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        gtk_file_filter_add_pattern(filter, lower.c_str());
        gtk_file_filter_add_pattern(filter, upper.c_str());
    }
    return filter;
}

// The ends of a view's web process within the last minute; past three the view is not reloaded.
constexpr const char* kRecentEndsKey = "kirvo-recent-process-ends";
// In microseconds, the unit of g_get_monotonic_time.
constexpr gint64 kReloadWindowMicros = 60 * G_USEC_PER_SEC;
constexpr std::size_t kReloadsPerWindow = 3;

// A shown dialog's completion, kept on the dialog until it answers.
constexpr const char* kPendingKey = "kirvo-pending-answer";
// Allocated by show() and freed by answerDialog, since it is attached to the dialog without a
// destroy function. The field belongs to the dialog and is valid only while the dialog is.
struct PendingDialog {
    std::function<void(bool, std::string)> done;
    GtkWidget* field; ///< prompt's text field, else null
};

// Answers once: the first call takes the completion off the dialog.
void answerDialog(GtkWidget* dialog, gint response) {
    // Stealing removes the entry without freeing it, and the unique_ptr then owns it. A response
    // is followed by the dialog's destruction, and that second call finds null and returns.
    std::unique_ptr<PendingDialog> pending(
        static_cast<PendingDialog*>(g_object_steal_data(G_OBJECT(dialog), kPendingKey)));
    if (!pending) return;
    // Any response but OK counts as Cancel, including the one GTK sends for Escape or the close
    // button. The text then stays empty.
    const bool ok = response == GTK_RESPONSE_OK;
    std::string typed;
    if (ok && pending->field) typed = gtk_entry_get_text(GTK_ENTRY(pending->field));
    pending->done(ok, std::move(typed));
}

} // namespace

// For a view in no window, gtk_widget_get_toplevel returns the topmost ancestor or the view
// itself, so the result must be checked before the cast. Null means a dialog gets no parent.
GtkWindow* GtkViewDelegates::windowOf(WebViewRef view) {
    if (!view) return nullptr;
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(const_cast<void*>(view)));
    return top && gtk_widget_is_toplevel(top) && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

// The handlers get a bare pointer to this object, so it must outlive the views attached to it.
// Without navigationPolicy the view keeps WebKit's own handling of navigation.
void GtkViewDelegates::attach(WebKitWebView* view, bool navigationPolicy) {
    g_signal_connect(view, "create", G_CALLBACK(onCreate), this);
    g_signal_connect(view, "script-dialog", G_CALLBACK(onScriptDialog), this);
    g_signal_connect(view, "run-file-chooser", G_CALLBACK(onFileChooser), this);
    g_signal_connect(view, "permission-request", G_CALLBACK(onPermission), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), this);
    if (navigationPolicy) g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), this);
}

// Answering null refuses the new window. WebKit requires a view returned here to be related to the
// one that asked.
GtkWidget* GtkViewDelegates::onCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer self) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    const WebViewRef made = static_cast<GtkViewDelegates*>(self)->events_.createWebView(view, uri ? uri : "");
    // The views made for new windows are WebKitWebViews of this layer.
    return made ? GTK_WIDGET(const_cast<void*>(made)) : nullptr;
}

// The answer callback may run inside scriptDialog or long after it. It stores the result in the
// dialog, closes the dialog only in the late case, and gives up the reference taken here. It must
// therefore run exactly once: never running would leave the page waiting, and a second run would
// release a reference it does not own.
gboolean GtkViewDelegates::onScriptDialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer self) {
    const ScriptDialogKind kind = kindOf(dialog);
    const char* message = webkit_script_dialog_get_message(dialog);
    const char* defaultText =
        kind == ScriptDialogKind::prompt ? webkit_script_dialog_prompt_get_default_text(dialog) : nullptr;
    // An answer given at once only sets the dialog's result: WebKit completes it after the
    // signal. A later one keeps the dialog until it closes it.
    struct Call {
        bool returned = false;
    };
    // Shared with the callback because that may run after this function's locals are gone. It is
    // still false during an immediate answer and true for a later one.
    auto call = std::make_shared<Call>();
    webkit_script_dialog_ref(dialog);
    static_cast<GtkViewDelegates*>(self)->events_.scriptDialog(
        view, kind, message ? message : "", defaultText ? defaultText : "",
        [dialog, kind, call](ScriptDialogAnswer answer) {
            // A prompt answered without text is left unset, which the page sees as cancelled; an
            // empty string is an answer of its own.
            if (kind == ScriptDialogKind::confirm || kind == ScriptDialogKind::beforeUnload)
                webkit_script_dialog_confirm_set_confirmed(dialog, answer.confirmed);
            else if (kind == ScriptDialogKind::prompt && answer.text)
                webkit_script_dialog_prompt_set_text(dialog, answer.text->c_str());
            if (call->returned) webkit_script_dialog_close(dialog);
            webkit_script_dialog_unref(dialog);
        });
    call->returned = true;
    return TRUE;
}

// Shows the chooser and returns at once with TRUE, which tells WebKit that the request will be
// answered here. The response handler then either selects files or cancels.
gboolean GtkViewDelegates::onFileChooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer) {
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new("Open", windowOf(view), GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(files, webkit_file_chooser_request_get_select_multiple(request));
    gtk_file_chooser_add_filter(files, chooserFilter());
    // Modeless: the page and the application go on while the dialog is open.
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), FALSE);
    // The closure owns a reference to the request, so the request lives until the user answers.
    // The reference goes with the closure when the dialog is finalized.
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
            auto* pending = static_cast<WebKitFileChooserRequest*>(data);
            GSList* chosen =
                response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog)) : nullptr;
            if (chosen) {
                // WebKit expects a null-terminated array, so two files make three entries. The
                // array borrows its strings from the list, which is why the list is freed after
                // the call.
                std::vector<const gchar*> paths;
                for (GSList* item = chosen; item; item = item->next) paths.push_back(static_cast<gchar*>(item->data));
                paths.push_back(nullptr);
                webkit_file_chooser_request_select_files(pending, paths.data());
                g_slist_free_full(chosen, g_free);
            } else {
                webkit_file_chooser_request_cancel(pending);
            }
            // Drops the reference from gtk_file_chooser_native_new; no parent widget owns a native
            // dialog.
            g_object_unref(dialog);
        }),
        g_object_ref(request), [](gpointer data, GClosure*) { g_object_unref(data); }, G_CONNECT_DEFAULT);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    return TRUE;
}

// Asks the application about camera and microphone use and about listing devices. For these the
// request is settled here either way.
gboolean GtkViewDelegates::onPermission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer self) {
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) && !WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request))
        return FALSE; // WebKit's default: denied
    const char* uri = webkit_web_view_get_uri(view);
    if (static_cast<GtkViewDelegates*>(self)->events_.allowsMediaCapture(view, uri ? uri : ""))
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
    return TRUE;
}

// Records the end, decides on a reload and then reports both to the application. The reload itself
// waits for the main loop, so the application hears of the end first.
void GtkViewDelegates::onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                              gpointer self) {
    // The application ends web processes only when it closes a view for good.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    // A page that takes its process down again at once is not reloaded for ever: the ends of the
    // last minute are kept on the view.
    auto* ends = static_cast<std::vector<gint64>*>(g_object_get_data(G_OBJECT(view), kRecentEndsKey));
    if (!ends) {
        ends = new std::vector<gint64>;
        // The view owns the vector and deletes it when finalized, so each view has its own count.
        g_object_set_data_full(G_OBJECT(view), kRecentEndsKey, ends,
                               [](gpointer data) { delete static_cast<std::vector<gint64>*>(data); });
    }
    const gint64 now = g_get_monotonic_time();
    // Ends older than a minute are dropped before this one is added. After ends at 0, 10 and 20
    // seconds, one at 30 makes four and the view is not reloaded; had it come at 65 instead, the
    // first would have been dropped, leaving three and a reload.
    std::erase_if(*ends, [now](gint64 end) { return now - end > kReloadWindowMicros; });
    ends->push_back(now);
    // A view with nothing loaded yet still has its first load ahead of it.
    const bool reload = ends->size() <= kReloadsPerWindow && webkit_web_view_get_uri(view) != nullptr;
    // From the main loop, once WebKit has finished with the ended process (a load it was in the
    // middle of included).
    if (reload)
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            [](gpointer data) {
                // The idle source holds a reference to the view, so the pointer is valid here even
                // if its window has closed meanwhile.
                webkit_web_view_reload(WEBKIT_WEB_VIEW(data));
                return G_SOURCE_REMOVE;
            },
            g_object_ref(view), g_object_unref);
    static_cast<GtkViewDelegates*>(self)->events_.webProcessTerminated(
        view, reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit" : "crashed", reload);
}

// Decides on navigations and new windows; for other decisions, such as those on a response, FALSE
// leaves WebKit's default. The application also learns whether a clicked link started the
// navigation.
gboolean GtkViewDelegates::onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer self) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    const bool link =
        action && webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    const NavigationVerdict verdict =
        static_cast<GtkViewDelegates*>(self)->events_.decideNavigation(view, uri ? uri : "", link);
    // Every verdict but allow stops the navigation in this view.
    if (verdict == NavigationVerdict::allow)
        webkit_policy_decision_use(decision);
    else
        webkit_policy_decision_ignore(decision);
    return TRUE;
}

// Returns while the dialog is still open; done gets the outcome later from answerDialog. An asking
// view outside a window, or a main window that does not exist, leaves the dialog without a parent.
void GtkDialogPresenter::show(const ScriptDialogText& text, DialogAnchor anchor, WebViewRef asking,
                              std::function<void(bool ok, std::string text)> done) {
    GtkWindow* parent = anchor == DialogAnchor::askingWindow                ? GtkViewDelegates::windowOf(asking)
                        : anchor == DialogAnchor::mainWindow && mainWindow_ ? GTK_WINDOW(mainWindow_)
                                                                            : nullptr;
    // The texts are passed through "%s" because GTK reads this argument as a format: a percent
    // sign in a title or message is then shown as it is.
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s", text.title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.message.c_str());
    if (text.hasCancel) gtk_dialog_add_button(GTK_DIALOG(dialog), "Cancel", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    GtkWidget* field = nullptr;
    if (text.kind == ScriptDialogKind::prompt) {
        field = gtk_entry_new();
        gtk_entry_set_text(GTK_ENTRY(field), text.defaultText.c_str());
        // Enter in the field triggers the default response, set to OK above.
        gtk_entry_set_activates_default(GTK_ENTRY(field), TRUE);
        gtk_widget_set_size_request(field, ScriptDialogText::kFieldWidth, ScriptDialogText::kFieldHeight);
        gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), field, FALSE, FALSE,
                         0);
        gtk_widget_show(field);
        gtk_widget_grab_focus(field);
    }
    // Attached before the handlers are connected and the dialog is shown, so whichever signal
    // comes first finds it. On OK the response handler reads the field and calls done, and only
    // then is the dialog destroyed.
    g_object_set_data(G_OBJECT(dialog), kPendingKey, new PendingDialog{std::move(done), field});
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* shown, gint response, gpointer) {
                         answerDialog(GTK_WIDGET(shown), response);
                         gtk_widget_destroy(GTK_WIDGET(shown));
                     }),
                     nullptr);
    // Gone without a response (its parent closed): "Cancel".
    g_signal_connect(dialog, "destroy",
                     G_CALLBACK(+[](GtkWidget* gone, gpointer) { answerDialog(gone, GTK_RESPONSE_CANCEL); }), nullptr);
    gtk_widget_show(dialog);
}

// The parent may be null, which GTK accepts here. A failure is not reported to the caller; the
// error is just freed.
void GtkUriOpener::open(const std::string& uri, WebViewRef from) {
    GError* error = nullptr;
    if (!gtk_show_uri_on_window(GtkViewDelegates::windowOf(from), uri.c_str(), GDK_CURRENT_TIME, &error) && error)
        g_error_free(error);
}

} // namespace kirvo
