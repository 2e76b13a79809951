#pragma once

// The pieces every web view of the application's pages is built from: the page scripts with the
// "kirvo" message channel, the settings, and the delivery of the channel's messages as coming
// from that view. Main thread only.

#include "platform/AppPlatform.h"

#include <webkit2/webkit2.h>

namespace kirvo {

/// A new content manager holding setup's scripts (the end-of-document scripts only when
/// withEndScripts) and the "kirvo" handler in the bridge's script world. Owned by the caller.
WebKitUserContentManager* newPageContentManager(const PageSetup& setup, bool withEndScripts);

/// Delivers the script messages of content to events as messages of view.
void routePageMessages(WebKitUserContentManager* content, WebKitWebView* view, AppEvents& events);

/// The settings of the application's page views: developer tools, media streams, no file access
/// from file URLs, media without a gesture, no console lines on standard output; WebKit's mock
/// capture devices as setup asks.
WebKitSettings* newPageSettings(const PageSetup& setup);

} // namespace kirvo
