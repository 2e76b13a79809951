/*
 * Builds the JavaScript that the page runs, with native text embedded as string literals so that
 * quotes or line breaks in it cannot end the literal early.
 */
#include "link/PageBridge.h"

#include "json/JsonWriter.h"
#include "link/PageBridgeSource.h"

namespace kirvo::webview {

std::string jsStringLiteral(std::string_view text) {
    std::string quoted;
    JsonWriter(quoted).string(text);
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8.
    std::string out;
    out.reserve(quoted.size());
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        // The match needs all three bytes; the loop's own increment then moves past the third.
        if (quoted[i] == '\xE2' && i + 2 < quoted.size() && quoted[i + 1] == '\x80' &&
            (quoted[i + 2] == '\xA8' || quoted[i + 2] == '\xA9')) {
            out += quoted[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += quoted[i];
        }
    }
    return out;
}

// Values are quoted twice: the pair a and 1 becomes the array text [["a","1"]], and that text
// becomes one string literal, the sole argument of the call appended to the bridge source.
std::string pageBridgeScript(std::span<const std::pair<std::string, std::string>> initData) {
    std::string entries = "[";
    JsonWriter writer(entries);
    for (std::size_t i = 0; i < initData.size(); ++i) {
        if (i > 0) writer.raw(",");
        writer.raw("[").string(initData[i].first).raw(",").string(initData[i].second).raw("]");
    }
    entries += "]";
    const std::string argument = jsStringLiteral(entries);
    std::string script;
    script.reserve(std::string_view(kPageBridgeSource).size() + argument.size() + 3);
    script.append(kPageBridgeSource).append("(").append(argument).append(");");
    return script;
}

// The leading test makes the script do nothing in a page where window.__JUCE__ is not set.
std::string deliverEventScript(std::string_view event, std::string_view payloadJson) {
    return "window.__JUCE__&&window.__JUCE__.backend.deliverFromNative(" + jsStringLiteral(event) + "," +
           jsStringLiteral(payloadJson) + ");";
}

} // namespace kirvo::webview
