/*
 * Keeps the claim with one connection until that connection is removed. The first connection to
 * have a display after a changed read takes a free claim; when the claimant goes, the earliest
 * displayable one inherits it, and the host hears of either through onDisplay_. Calls must come
 * from one thread, since nothing here locks.
 */
#include "receiver/OverlayClaimant.h"

#include <utility>

namespace kirvo::overlay {

OverlayClaimant::OverlayClaimant(DisplayCallback onDisplay, FrameModeCallback onFrameMode)
    : onDisplay_(std::move(onDisplay)), onFrameMode_(std::move(onFrameMode)) {}

std::uint64_t OverlayClaimant::add(int fd, std::optional<std::int32_t> peerPID) {
    const std::uint64_t ordinal = ++nextOrdinal_;
    clients_.insert_or_assign(fd, ExternalOverlayClient(ordinal, peerPID));
    return ordinal;
}

bool OverlayClaimant::received(int fd, std::string_view bytes) {
    const auto it = clients_.find(fd);
    // An unknown descriptor leaves the caller nothing to close.
    if (it == clients_.end()) return true;
    ExternalOverlayClient& client = it->second;
    const auto outcome = client.receive(bytes);
    if (outcome.drop) {
        // remove ends the client's life, so client must not be used past this point.
        remove(fd);
        return false;
    }
    if (outcome.changed) {
        // Another connection's documents are kept but not handed on while a claimant exists.
        if (auto display = client.display()) {
            if (!claimant_) claimant_ = fd;
            if (claimant_ == fd && onDisplay_) onDisplay_(std::move(display));
        }
    }
    // A FRAME request counts only from the claimant, after its display, and is not remembered.
    if (outcome.frameMode && claimant_ == fd && onFrameMode_) onFrameMode_(client.ordinal(), *outcome.frameMode);
    return true;
}

void OverlayClaimant::remove(int fd) {
    if (clients_.erase(fd) == 0 || claimant_ != fd) return;
    claimant_.reset();
    std::uint64_t earliest = 0;
    for (const auto& [other, client] : clients_) {
        // With ordinals 2, 3 and 5 left and 2 not displayable, 3 takes over, whatever the order of
        // the descriptors.
        if (client.displayable() && (!claimant_ || client.ordinal() < earliest)) {
            claimant_ = other;
            earliest = client.ordinal();
        }
    }
    if (!onDisplay_) return;
    onDisplay_(claimant_ ? clients_.at(*claimant_).display() : std::nullopt);
}

std::optional<int> OverlayClaimant::claimantFor(std::uint64_t source) const {
    if (!claimant_) return std::nullopt;
    const auto it = clients_.find(*claimant_);
    // After a handover the old claimant's ordinal no longer matches.
    if (it == clients_.end() || it->second.ordinal() != source) return std::nullopt;
    return claimant_;
}

void OverlayClaimant::clear() noexcept {
    clients_.clear();
    claimant_.reset();
}

} // namespace kirvo::overlay
