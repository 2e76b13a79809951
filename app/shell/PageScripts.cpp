/*
 * Builds JavaScript source as text for the page. Values go through the JSON writer and become
 * literals, while function and event names are inserted unescaped.
 */
#include "shell/PageScripts.h"

namespace kirvo {

namespace {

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
    // Script elements added from code load asynchronously by default; async=false keeps them
    // running in the order they were added.
    return "(function(){var s=document.createElement('script');s.src=" + quoted(src) +
           ";s.async=false;document.head.appendChild(s);})();";
}

std::optional<std::string> callScript(std::string_view function, const JsonValue::Array& arguments) {
    const JsonValue args(arguments);
    // JSON has no form for NaN or infinity, so the whole call is given up, whereas dispatchScript
    // passes its payload through jsonSafe.
    if (args.containsNonFinite()) return std::nullopt;
    return "void window." + std::string(function) + ".apply(null, " + args.toJson() + ")";
}

std::optional<std::string> dispatchScript(std::string_view event, const JsonValue& payload) {
    if (!payload.object() && !payload.array()) return std::nullopt;
    // The && test makes the event do nothing while the page has not defined its dispatch function;
    // callScript has no such test and would throw there.
    return "void (window.__kirvoNativeDispatch && window.__kirvoNativeDispatch('" + std::string(event) + "', " +
           jsonSafe(payload).toJson() + "))";
}

} // namespace kirvo
