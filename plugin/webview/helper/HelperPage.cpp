/*
 * Turns frames from the plug-in into actions on one WebKitGTK view, and what the view does into
 * frames going back. Init data and user scripts are only collected as they arrive; the first load
 * frame installs them, so they must come before it. A request on the resource scheme is parked in
 * requests_ under a fresh id, sent out, and answered when a resource or resourceMissing frame
 * brings that id back. Messages from the page are checked for origin and shape before they travel
 * on. A destroyed plug, an ended web process or a failed send of a request or page event leads to
 * finish_, which reports once.
 */
#include "helper/HelperPage.h"

#include "link/PageBridge.h"
#include "platform/webkit/ScriptChannel.h"
#include "platform/webkit/WebKitSchemeTask.h"
#include "platform/webkit/WebViewSettings.h"

#include <gtk/gtkx.h>
#include <simdjson.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kirvo::webview {

namespace {

// User data of one asynchronous evaluation; the id lets the plug-in match the answer to its call.
// It points at the link and not at the page, so the link has to outlive pending evaluations.
struct Evaluation {
    FrameLink* link;
    std::uint64_t id;
};

// The path after the root, without query or fragment ("/index.html"); nothing when uri is not
// under the root.
std::optional<std::string> resourcePath(std::string_view uri) {
    if (!uri.starts_with(kResourceRoot)) return std::nullopt;
    std::string_view rest = uri.substr(kResourceRoot.size());
    // With neither character present find_first_of gives npos and the whole rest is kept.
    // "a/b.js?v=2#x" after the root becomes "/a/b.js", and the bare root becomes "/". Percent
    // escapes stay as they are.
    rest = rest.substr(0, rest.find_first_of("?#"));
    return "/" + std::string(rest);
}

/// How much of a native call's result a trace line shows.
constexpr std::size_t kTraceBodyBytes = 200;

// The extra user script of test runs: the file KIRVO_WEBVIEW_TEST_SCRIPT names.
std::optional<std::string> testScript() {
    const char* path = std::getenv("KIRVO_WEBVIEW_TEST_SCRIPT");
    if (!path || !*path) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Document start puts the script ahead of the page's own, and the null lists apply it to every
// address. The manager keeps its own reference, so ours is dropped here.
void addTopScript(WebKitUserContentManager* content, const std::string& source) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

} // namespace

HelperPage::HelperPage(FrameLink& link, unsigned long parentWindow, std::FILE* trace) : link_(link), traceFile_(trace) {
    // Ephemeral: cookies, storage and cache stay in memory and end with the helper.
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    WebKitSchemeTask::registerScheme(context_, *this, SchemeUse::data);

    content_ = webkit_user_content_manager_new();
    addScriptChannel(content_, kPageHandlerName, nullptr);
    routeScriptChannel(content_, kPageHandlerName, [this](const ScriptMessage& message) {
        onMessage_(message.url, message.isMain, message.opened, message.body);
    });
    // The inspector is available only in traced runs.
    WebKitSettings* settings = newWebViewSettings({.developerExtras = trace != nullptr, .mockCaptureDevices = false});
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                         content_, "settings", settings, nullptr));
    g_object_unref(settings);
    const GdkRGBA background{14 / 255.0, 15 / 255.0, 17 / 255.0, 1.0};
    webkit_web_view_set_background_color(view_, &background);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy_), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged_), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onWebProcessTerminated_), this);
    // No new windows: "create" answers nothing by default, and the policy below refuses them.

    plug_ = gtk_plug_new(static_cast<Window>(parentWindow));
    // Without a parent the plug is an ordinary top-level window and needs a size of its own;
    // embedded, its size comes from the embedder.
    if (parentWindow == 0) gtk_window_set_default_size(GTK_WINDOW(plug_), 1000, 620);
    // The container takes the view's floating reference, so the view goes with the plug and the
    // destructor has no unref for it.
    gtk_container_add(GTK_CONTAINER(plug_), GTK_WIDGET(view_));
    // Clearing plug_ first keeps the destructor from destroying the widget a second time. finish_
    // then sets the flag that main tests before it hands over another queued frame.
    g_signal_connect_swapped(plug_, "destroy", G_CALLBACK(+[](HelperPage* self) {
                                 self->plug_ = nullptr;
                                 self->finish_();
                             }),
                             this);
    gtk_widget_show_all(plug_);
}

HelperPage::~HelperPage() {
    // Requests still waiting for the plug-in get an error, since no answer can reach them any
    // more.
    for (auto& [id, task] : requests_) task->fail("kirvo-webview", 1);
    requests_.clear();
    if (plug_) {
        // The handler is disconnected before the destroy; otherwise it would call finish_, and
        // through it the owner's callback, from inside this destructor.
        GtkWidget* plug = std::exchange(plug_, nullptr);
        g_signal_handlers_disconnect_by_data(plug, this);
        gtk_widget_destroy(plug);
    }
    if (content_) g_object_unref(content_);
    if (context_) g_object_unref(context_);
}

std::string_view HelperPage::scheme() const noexcept {
    return kResourceScheme;
}

void HelperPage::start(std::shared_ptr<SchemeTask> task) {
    const auto path = resourcePath(task->uri());
    // After the end nobody would answer a parked request, so it gets its 404 at once, like an
    // address outside the root.
    if (!path || finished_) {
        const std::vector<HttpHeader> headers{kAllowAnyOrigin};
        return task->respondBytes(404, headers, {});
    }
    // Ids count up from 1; frames that expect no answer carry 0. If the send fails, the task stays
    // in requests_ until the destructor fails it.
    const std::uint64_t id = nextRequest_++;
    requests_.emplace(id, std::move(task));
    if (!link_.send(FrameKind::resourceRequest, id, {}, *path)) finish_();
}

void HelperPage::handle(Frame&& frame) {
    switch (frame.kind) {
    case FrameKind::initData:
        initData_.emplace_back(std::move(frame.name), std::move(frame.body));
        return;
    case FrameKind::userScript:
        userScripts_.push_back(std::move(frame.body));
        return;
    case FrameKind::load:
        // Document-start scripts reach only documents loaded after they were added, so this has to
        // precede the load.
        installScripts_();
        webkit_web_view_load_uri(view_, frame.body.c_str());
        return;
    case FrameKind::emit: {
        if (frame.name == "__juce__complete") trace_("completed " + frame.body.substr(0, kTraceBodyBytes));
        trace_("emit " + frame.name);
        const std::string script = deliverEventScript(frame.name, frame.body);
        // No callback is given: a script error during delivery is not reported to the plug-in.
        webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
        return;
    }
    case FrameKind::evaluate:
        webkit_web_view_evaluate_javascript(
            view_, frame.body.c_str(), static_cast<gssize>(frame.body.size()), nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                // Takes back the object allocated for this call, so both the error path and the
                // normal one free it.
                std::unique_ptr<Evaluation> evaluation(static_cast<Evaluation*>(data));
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (!value) {
                    evaluation->link->send(FrameKind::evaluated, evaluation->id, "error",
                                           error && error->message ? error->message : "");
                    if (error) g_error_free(error);
                    return;
                }
                // undefined has no JSON form, so it is sent as "null", as is a value for which the
                // conversion yields nothing.
                char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
                evaluation->link->send(FrameKind::evaluated, evaluation->id, "ok", json ? json : "null");
                g_free(json);
                g_object_unref(value);
            },
            new Evaluation{&link_, frame.id});
        return;
    case FrameKind::resource:
    case FrameKind::resourceMissing: {
        const auto it = requests_.find(frame.id);
        // An id that was never given out, or was already answered, is ignored.
        if (it == requests_.end()) return;
        // The task leaves the map before it is answered, so a repeated frame with the same id
        // cannot answer it twice.
        const auto task = std::move(it->second);
        requests_.erase(it);
        std::vector<HttpHeader> headers{kAllowAnyOrigin};
        trace_("served " + task->uri() +
               (frame.kind == FrameKind::resourceMissing ? std::string(" 404")
                                                         : " 200 " + std::to_string(frame.body.size()) + " bytes"));
        if (frame.kind == FrameKind::resourceMissing) return task->respondBytes(404, headers, {});
        // For a resource the frame's name carries the MIME type.
        headers.push_back({"Content-Type", frame.name.empty() ? "application/octet-stream" : frame.name});
        return task->respondBytes(200, headers, std::vector<std::uint8_t>(frame.body.begin(), frame.body.end()));
    }
    default:
        trace_("refused a frame only the helper sends");
        // Shutting the link ends the read loop in main, which then quits the main loop.
        link_.shutdown();
        return;
    }
}

// The manager keeps its scripts for later documents too, so a second load must not add them again.
// The bridge goes first so that the user scripts can rely on it; the test script comes last.
void HelperPage::installScripts_() {
    if (scriptsInstalled_) return;
    scriptsInstalled_ = true;
    addTopScript(content_, pageBridgeScript(initData_));
    for (const auto& script : userScripts_) addTopScript(content_, script);
    if (const auto extra = testScript()) addTopScript(content_, *extra);
}

void HelperPage::onMessage_(const std::string& url, bool isMain, bool opened, const std::string& body) {
    if (!isMain || opened || !url.starts_with(kResourceRoot)) {
        trace_("refused a message from " + url);
        return;
    }
    // eventId points into memory the parser owns, so the parser has to live until the send below.
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    std::string_view eventId;
    simdjson::dom::element payload;
    // A body that is no object fails at the key lookups. An event id over the name limit is
    // refused here because it travels as the frame's name. {"eventId":"x","payload":{"a": 1}} goes
    // out with name x and body {"a":1}.
    if (parser.parse(body).get(root) != simdjson::SUCCESS || root["eventId"].get(eventId) != simdjson::SUCCESS ||
        root["payload"].get(payload) != simdjson::SUCCESS || eventId.size() > kMaxFrameNameBytes) {
        trace_("refused a malformed message");
        return;
    }
    trace_("page " + std::string(eventId));
    if (!link_.send(FrameKind::pageEvent, 0, eventId, simdjson::to_string(payload))) finish_();
}

void HelperPage::finish_() {
    if (finished_) return;
    // Set before the callback, so a nested call returns at once.
    finished_ = true;
    if (onFinished_) onFinished_();
}

void HelperPage::trace_(const std::string& line) const {
    if (traceFile_ == nullptr) return;
    std::fprintf(traceFile_, "KIRVO-WEBVIEW %s\n", line.c_str());
    // Flushed per line, so the trace keeps its last lines even if the process is killed.
    std::fflush(traceFile_);
}

// TRUE tells WebKit the decision has been made here; FALSE leaves it to the default handling,
// which also covers response decisions.
gboolean HelperPage::onDecidePolicy_(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
    auto* self = static_cast<HelperPage*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        self->trace_("refused a new window");
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // A missing address becomes an empty string, which matches neither allowed form and is
        // refused.
        const std::string_view target = uri ? uri : "";
        if (!target.starts_with(kResourceRoot) && target != "about:blank") {
            self->trace_("refused a navigation to " + std::string(target));
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

void HelperPage::onLoadChanged_(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    // WebKit reports this event after a failed load too, so pageLoaded means that loading ended,
    // not that it succeeded.
    if (event != WEBKIT_LOAD_FINISHED) return;
    const char* uri = webkit_web_view_get_uri(view);
    static_cast<HelperPage*>(data)->link_.send(FrameKind::pageLoaded, 0, {}, uri ? uri : "");
}

void HelperPage::onWebProcessTerminated_(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    auto* self = static_cast<HelperPage*>(data);
    self->trace_("web process ended");
    // Sent before finish_, because main's callback shuts the link down.
    self->link_.send(FrameKind::pageGone, 0, {}, {});
    self->finish_();
}

} // namespace kirvo::webview
