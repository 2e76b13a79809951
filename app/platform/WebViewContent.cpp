/*
 * Assembles what a page's web view is built from. The content manager comes first, as a WebKit
 * view takes it only at construction; message routing follows once the view exists, because it
 * needs the view's address. Both steps use the channel named kMessageHandlerName, so they must be
 * given the same content manager.
 */
#include "platform/WebViewContent.h"

#include "platform/webkit/ScriptChannel.h"
#include "platform/webkit/WebViewSettings.h"
#include "shell/PageScripts.h"

#include <string>
#include <vector>

namespace kirvo {

WebKitUserContentManager* newPageContentManager(const PageSetup& setup, bool withEndScripts) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The pointers borrow setup's strings and end with a null, as WebKit expects: two patterns
    // give three entries. An empty list becomes a null pointer instead, which blocks nothing.
    std::vector<const char*> blocked;
    for (const auto& pattern : setup.scriptBlockList) blocked.push_back(pattern.c_str());
    blocked.push_back(nullptr);
    const char* const* blockList = setup.scriptBlockList.empty() ? nullptr : blocked.data();
    const auto add = [content, blockList](const std::string& source, WebKitUserScriptInjectionTime time) {
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, time, nullptr, blockList);
        webkit_user_content_manager_add_script(content, script);
        // The manager keeps its own reference, so the one from creation is dropped.
        webkit_user_script_unref(script);
    };
    addScriptChannel(content, kMessageHandlerName, blockList);
    add(setup.identityScript, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
    if (withEndScripts)
        for (const auto& script : setup.endScripts) add(script, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END);
    return content;
}

void routePageMessages(WebKitUserContentManager* content, WebKitWebView* view, AppEvents& events) {
    // events is held by reference and must outlive the routing; view serves only as an identity
    // here.
    routeScriptChannel(content, kMessageHandlerName, [&events, view](const ScriptMessage& message) {
        // A page someone opened posts through its opener's handler: it is a secondary window's,
        // whichever view's handler heard it, and never the main view's.
        const WebViewRef from = message.opened ? nullptr : view;
        events.scriptMessage(from, message.isMain, message.url, message.body);
    });
}

WebKitSettings* newPageSettings(const PageSetup& setup) {
    return newWebViewSettings({.developerExtras = true, .mockCaptureDevices = setup.mockCaptureDevices});
}

} // namespace kirvo
