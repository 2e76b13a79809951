#pragma once

// Room discovery over the Avahi daemon, driven by a GLib main context (avahi-glib): the browser
// of advertised rooms, and the resolver that turns an advertised service or a ".local" host name
// into an IPv4 endpoint for the receiver's connection.

#include <functional>
#include <memory>

#include "lan/LanConnection.h"
#include "lan/receiver/platform/ServiceBrowser.h"

// GLib's own declaration, so that users need not see GLib's headers.
typedef struct _GMainContext GMainContext;

namespace kirvo::lan::platform {

/// Browsers whose calls and events happen on the thread iterating `context` (null: the default
/// context). IPv4 on every interface; the domain is reported with its trailing dot.
ServiceBrowserFactory avahiBrowsers(GMainContext* context);

/// Hands a task to the queue that asked for a resolution.
using PostAnswer = std::function<void(std::function<void()>)>;

/// A resolver that may be asked from any thread: the lookup runs on the thread iterating
/// `context`, the answer is handed to `post`. Addresses pass through; an advertised service gives
/// its IPv4 address and port; a host name ending in ".local" gives its IPv4 address through
/// Avahi's host-name resolver; any other name gives none. Make it on the context's thread.
std::shared_ptr<EndpointResolver> avahiResolver(GMainContext* context, PostAnswer post);

} // namespace kirvo::lan::platform
