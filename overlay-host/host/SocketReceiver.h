#pragma once

// The host's receiver: ExternalOverlayReceiver behind the host's receiver port.

#include "host/ExternalOverlayHost.h"

namespace kirvo::overlay {

// The factory the entry gives the host.
ExternalOverlayHost::ReceiverFactory socketReceiverFactory();

} // namespace kirvo::overlay
