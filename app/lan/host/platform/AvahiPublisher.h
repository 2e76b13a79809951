#pragma once

// The ServicePublisher over the Avahi daemon, driven by a GLib main context (avahi-glib).

#include <memory>

#include "lan/host/platform/ServicePublisher.h"

// GLib's own declaration, so that users need not see GLib's headers.
typedef struct _GMainContext GMainContext;

namespace kirvo::lan::platform {

/// Calls and events happen on the thread iterating `context` (null: the default context).
std::unique_ptr<ServicePublisher> avahiPublisher(GMainContext* context);

} // namespace kirvo::lan::platform
