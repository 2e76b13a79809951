#pragma once

// The one-slot mailbox from the receiver's thread to the host's main loop. A newer display
// replaces one not taken yet; an empty update (nothing to show) is never lost: it survives as
// `cleared` on the update that replaces it.

#include "receiver/ExternalOverlayDisplay.h"

#include <mutex>
#include <optional>

namespace kirvo::overlay {

class ExternalOverlayDelivery {
public:
    struct Update {
        std::optional<ExternalOverlayDisplay> display; // absent: nothing to show
        bool cleared = false;                          // an empty update came since the last take
    };

    // Any thread. True when the slot was empty: the caller schedules one drain then.
    bool post(std::optional<ExternalOverlayDisplay> display);
    // The pending update, leaving the slot empty.
    std::optional<Update> take();

private:
    std::mutex lock_;
    std::optional<Update> pending_; // guarded by lock_
};

} // namespace kirvo::overlay
