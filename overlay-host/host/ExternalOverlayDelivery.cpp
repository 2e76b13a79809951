/*
 * Swaps a single pending update under one mutex, so each stored update is taken at most once.
 */
#include "host/ExternalOverlayDelivery.h"

#include <utility>

namespace kirvo::overlay {

bool ExternalOverlayDelivery::post(std::optional<ExternalOverlayDisplay> display) {
    std::lock_guard guard(lock_);
    const bool wasEmpty = !pending_;
    // Empty, then A, then B with no take between: B still carries cleared.
    const bool cleared = !display || (pending_ && pending_->cleared);
    pending_ = Update{std::move(display), cleared};
    return wasEmpty;
}

std::optional<ExternalOverlayDelivery::Update> ExternalOverlayDelivery::take() {
    std::lock_guard guard(lock_);
    return std::exchange(pending_, std::nullopt);
}

} // namespace kirvo::overlay
