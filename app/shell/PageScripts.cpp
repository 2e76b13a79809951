#include "shell/PageScripts.h"

namespace kirvo {

namespace {

// The DOM event that carries a body from the page's world to the bridge's world.
#define KIRVO_BRIDGE_EVENT "kirvo-bridge-post"

std::string quoted(std::string_view text) {
    std::string out;
    JsonWriter(out).string(text);
    return out;
}

} // namespace

std::string identityScript(std::string_view appVersion, std::string_view appBuild) {
    const JsonValue identity(JsonValue::Object{{"version", 1},
                                               {"appVersion", appVersion.empty() ? "unknown" : appVersion},
                                               {"appBuild", appBuild.empty() ? "unknown" : appBuild}});
    return "window.__kirvoNative = " + identity.toJson() + ";";
}

std::string scriptLoader(std::string_view src) {
    return "(function(){var s=document.createElement('script');s.src=" + quoted(src) +
           ";s.async=false;document.head.appendChild(s);})();";
}

std::optional<std::string> callScript(std::string_view function, const JsonValue::Array& arguments) {
    const JsonValue args(arguments);
    if (args.containsNonFinite()) return std::nullopt;
    return "void window." + std::string(function) + ".apply(null, " + args.toJson() + ")";
}

std::optional<std::string> dispatchScript(std::string_view event, const JsonValue& payload) {
    if (!payload.object() && !payload.array()) return std::nullopt;
    return "void (window.__kirvoNativeDispatch && window.__kirvoNativeDispatch('" + std::string(event) + "', " +
           jsonSafe(payload).toJson() + "))";
}

std::string_view bridgeMainWorldScript() {
    return "(function(){"
           "var doc=document,Ev=CustomEvent,send=EventTarget.prototype.dispatchEvent,stringify=JSON.stringify;"
           "var handler={postMessage:function(body){var text;try{text=stringify(body);}catch(e){return;}"
           "if(typeof text!=='string')return;send.call(doc,new Ev('" KIRVO_BRIDGE_EVENT "',{detail:text}));}};"
           "var w=window.webkit;if(!w||typeof w!=='object'){w={};window.webkit=w;}"
           "if(!w.messageHandlers||typeof w.messageHandlers!=='object')w.messageHandlers={};"
           "w.messageHandlers.kirvo=handler;"
           "})();";
}

std::string_view bridgeIsolatedWorldScript() {
    return "(function(){"
           "var handler=window.webkit.messageHandlers.kirvo;"
           "document.addEventListener('" KIRVO_BRIDGE_EVENT "',function(e){"
           "var text=e.detail;if(typeof text!=='string')return;"
           "var opened=true;try{opened=window.top.opener!=null;}catch(x){}"
           "handler.postMessage({isMain:window===window.top,opened:opened,url:String(location.href),body:text});"
           "},true);"
           "})();";
}

} // namespace kirvo
