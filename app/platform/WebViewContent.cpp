#include "platform/WebViewContent.h"

#include "shell/PageScripts.h"

#include <string>
#include <vector>

namespace kirvo {

namespace {

struct MessageRoute {
    AppEvents* events;
    WebKitWebView* view;
};

void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    const auto* route = static_cast<MessageRoute*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!value || !jsc_value_is_object(value)) return;
    const auto property = [value](const char* name) { return jsc_value_object_get_property(value, name); };
    JSCValue* isMain = property("isMain");
    JSCValue* opened = property("opened");
    JSCValue* url = property("url");
    JSCValue* body = property("body");
    if (jsc_value_is_boolean(isMain) && jsc_value_is_boolean(opened) && jsc_value_is_string(url) &&
        jsc_value_is_string(body)) {
        char* urlText = jsc_value_to_string(url);
        char* bodyText = jsc_value_to_string(body);
        // A page someone opened posts through its opener's handler: it is a secondary window's,
        // whichever view's handler heard it, and never the main view's.
        const WebViewRef from = jsc_value_to_boolean(opened) ? nullptr : route->view;
        route->events->scriptMessage(from, jsc_value_to_boolean(isMain), urlText, bodyText);
        g_free(urlText);
        g_free(bodyText);
    }
    g_object_unref(isMain);
    g_object_unref(opened);
    g_object_unref(url);
    g_object_unref(body);
}

} // namespace

WebKitUserContentManager* newPageContentManager(const PageSetup& setup, bool withEndScripts) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::vector<const char*> blocked;
    for (const auto& pattern : setup.scriptBlockList) blocked.push_back(pattern.c_str());
    blocked.push_back(nullptr);
    const char* const* blockList = setup.scriptBlockList.empty() ? nullptr : blocked.data();
    const auto add = [content, blockList](const std::string& source, WebKitUserContentInjectedFrames frames,
                                          WebKitUserScriptInjectionTime time, const char* world) {
        WebKitUserScript* script =
            world ? webkit_user_script_new_for_world(source.c_str(), frames, time, world, nullptr, blockList)
                  : webkit_user_script_new(source.c_str(), frames, time, nullptr, blockList);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    };
    const std::string world(kBridgeWorld);
    add(std::string(bridgeMainWorldScript()), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr);
    add(std::string(bridgeIsolatedWorldScript()), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str());
    add(setup.identityScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        nullptr);
    if (withEndScripts)
        for (const auto& script : setup.endScripts)
            add(script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr);
    const std::string handler(kMessageHandlerName);
    webkit_user_content_manager_register_script_message_handler_in_world(content, handler.c_str(), world.c_str());
    return content;
}

void routePageMessages(WebKitUserContentManager* content, WebKitWebView* view, AppEvents& events) {
    const std::string signal = "script-message-received::" + std::string(kMessageHandlerName);
    g_signal_connect_data(
        content, signal.c_str(), G_CALLBACK(onScriptMessage), new MessageRoute{&events, view},
        [](gpointer data, GClosure*) { delete static_cast<MessageRoute*>(data); }, G_CONNECT_DEFAULT);
}

WebKitSettings* newPageSettings(const PageSetup& setup) {
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    webkit_settings_set_enable_media_stream(settings, TRUE);
    // The pages come from the resources scheme: no document reads local files by file URL.
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    // Standard output carries only the application's own lines.
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
    if (setup.mockCaptureDevices) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
    return settings;
}

} // namespace kirvo
