#pragma once

// A script-message channel from a page to native code that says which document posted.
// WebKitGTK does not say which frame posted a message, so the handler lives in an isolated script
// world: the main world's window.webkit.messageHandlers.<handler>.postMessage(body) hands
// JSON.stringify(body) over in a DOM event, and the isolated world posts {isMain: window === top,
// opened: top has an opener, url: location.href, body} with body still as JSON text. Both scripts
// run at document start in every frame. WebKitGTK gives a page opened by another page the
// opener's scripts and handler whatever content manager its new view has: "opened" tells such a
// page from the view's own. Main thread only.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

namespace kirvo {

inline constexpr std::string_view kBridgeWorld = "kirvo-bridge";

struct ScriptMessage {
    bool isMain = false; ///< posted by the top document
    bool opened = false; ///< the top document was opened by another page
    std::string url;     ///< the posting document's location
    std::string body;    ///< the message as JSON text
};

/// The two scripts of the channel named handler (a JavaScript identifier).
std::string bridgeMainWorldScript(std::string_view handler);
std::string bridgeIsolatedWorldScript(std::string_view handler);

/// Adds both scripts to content (every frame, document start; none in documents that match
/// blockList, a null-terminated list of URL patterns or null) and registers handler in the
/// bridge world.
void addScriptChannel(WebKitUserContentManager* content, std::string_view handler, const char* const* blockList);

/// Hands every well-formed message of handler to onMessage (main thread).
void routeScriptChannel(WebKitUserContentManager* content, std::string_view handler,
                        std::function<void(const ScriptMessage&)> onMessage);

} // namespace kirvo
