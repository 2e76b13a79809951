#pragma once

// The share over this machine's own pieces: the interfaces of getifaddrs, the lease files, TLS
// acceptors on the LAN event loop, the machine's label, and Avahi on the main context of `main`'s
// thread (the default GLib context).

#include <memory>

#include "lan/platform/LanEventLoop.h"
#include "lan/share/RerovevLanShare.h"

namespace kirvo {

struct SystemLanShareQueues {
    SerialQueue& main;   ///< runs on the thread iterating the default GLib context
    SerialQueue& lookup; ///< labelled "kirvo.meter.rerovev.lan.share"
    LanEventLoop& lan;
    WorkQueue& requests; ///< four workers: one request per admitted receiver
};

/// `avahi` false: the share never advertises (no daemon is contacted).
std::shared_ptr<RerovevLanShare> makeSystemLanShare(SystemLanShareQueues queues, RerovevLanIdentityStore identityStore,
                                                    bool avahi = true);

} // namespace kirvo
