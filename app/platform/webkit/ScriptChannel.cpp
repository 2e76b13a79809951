/*
 * Builds the two injected scripts of a page-to-native channel and turns what they post into
 * ScriptMessage values. A body leaves the main-world handler as a DOM event on the document, is
 * caught by the isolated-world listener and is posted from there to the native handler, whose
 * signal runs onScriptMessage. The two scripts meet through the event name from postEvent, so both
 * must be built from the same handler name. addScriptChannel installs the scripts and the handler,
 * and routeScriptChannel connects the callback on the same content manager.
 */
#include "platform/webkit/ScriptChannel.h"

#include <cassert>
#include <memory>

namespace kirvo {

namespace {

// The DOM event that carries a body from the page's world to the bridge's world.
std::string postEvent(std::string_view handler) {
    return std::string(handler) + "-bridge-post";
}

// The name is pasted into script source after a dot and inside quotes, so it must need no
// escaping: "chat_1" passes, while "1chat", "a-b" and an empty name do not. Only asserts call
// this, so it is unused when NDEBUG is defined, hence the attribute.
[[maybe_unused]] bool isIdentifier(std::string_view name) {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$'))
            return false;
    return true;
}

void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    const auto& onMessage = *static_cast<std::function<void(const ScriptMessage&)>*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!value || !jsc_value_is_object(value)) return;
    const auto property = [value](const char* name) { return jsc_value_object_get_property(value, name); };
    JSCValue* isMain = property("isMain");
    JSCValue* opened = property("opened");
    JSCValue* url = property("url");
    JSCValue* body = property("body");
    // A message with a missing or mistyped property is dropped without a call. The types are
    // tested first because the conversions below would turn nearly any value into a boolean or a
    // string.
    if (jsc_value_is_boolean(isMain) && jsc_value_is_boolean(opened) && jsc_value_is_string(url) &&
        jsc_value_is_string(body)) {
        char* urlText = jsc_value_to_string(url);
        char* bodyText = jsc_value_to_string(body);
        onMessage(ScriptMessage{jsc_value_to_boolean(isMain) != FALSE, jsc_value_to_boolean(opened) != FALSE, urlText,
                                bodyText});
        g_free(urlText);
        g_free(bodyText);
    }
    // Each property lookup returned a reference of its own, so all four are released whether or
    // not the message was passed on.
    g_object_unref(isMain);
    g_object_unref(opened);
    g_object_unref(url);
    g_object_unref(body);
}

} // namespace

std::string bridgeMainWorldScript(std::string_view handler) {
    assert(isIdentifier(handler));
    const std::string name(handler);
    // The event constructor, dispatchEvent and JSON.stringify are taken when the script runs, so
    // replacing those globals later does not change what the handler uses. A body that stringify
    // throws on (a cycle) or turns into undefined (a function) is dropped silently.
    return "(function(){"
           "var doc=document,Ev=CustomEvent,send=EventTarget.prototype.dispatchEvent,stringify=JSON.stringify;"
           "var handler={postMessage:function(body){var text;try{text=stringify(body);}catch(e){return;}"
           "if(typeof text!=='string')return;send.call(doc,new Ev('" +
           postEvent(handler) +
           "',{detail:text}));}};"
           "var w=window.webkit;if(!w||typeof w!=='object'){w={};window.webkit=w;}"
           "if(!w.messageHandlers||typeof w.messageHandlers!=='object')w.messageHandlers={};"
           "w.messageHandlers." +
           name +
           "=handler;"
           "})();";
}

std::string bridgeIsolatedWorldScript(std::string_view handler) {
    assert(isIdentifier(handler));
    // The value of opened starts as true and stays so if reading the top window's opener throws,
    // so an unreadable opener counts as opened.
    return "(function(){"
           "var handler=window.webkit.messageHandlers." +
           std::string(handler) +
           ";"
           "document.addEventListener('" +
           postEvent(handler) +
           "',function(e){"
           "var text=e.detail;if(typeof text!=='string')return;"
           "var opened=true;try{opened=window.top.opener!=null;}catch(x){}"
           "handler.postMessage({isMain:window===window.top,opened:opened,url:String(location.href),body:text});"
           "},true);"
           "})();";
}

void addScriptChannel(WebKitUserContentManager* content, std::string_view handler, const char* const* blockList) {
    const std::string world(kBridgeWorld);
    const auto add = [&](const std::string& source, const char* inWorld) {
        WebKitUserScript* script =
            inWorld ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, inWorld, nullptr,
                                                       blockList)
                    : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, blockList);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    };
    add(bridgeMainWorldScript(handler), nullptr);
    add(bridgeIsolatedWorldScript(handler), world.c_str());
    webkit_user_content_manager_register_script_message_handler_in_world(content, std::string(handler).c_str(),
                                                                         world.c_str());
}

void routeScriptChannel(WebKitUserContentManager* content, std::string_view handler,
                        std::function<void(const ScriptMessage&)> onMessage) {
    // The detail after "::" limits the connection to this handler's messages. The callback lives
    // on the heap as long as the connection, whose closure notify deletes it.
    const std::string signal = "script-message-received::" + std::string(handler);
    g_signal_connect_data(
        content, signal.c_str(), G_CALLBACK(onScriptMessage),
        new std::function<void(const ScriptMessage&)>(std::move(onMessage)),
        [](gpointer data, GClosure*) { delete static_cast<std::function<void(const ScriptMessage&)>*>(data); },
        G_CONNECT_DEFAULT);
}

} // namespace kirvo
