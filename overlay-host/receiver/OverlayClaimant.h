#pragma once

// The receiver's connections by descriptor, their ordinals and the claimant: the one connection
// whose documents the host is shown. Feeds each read to its client, hands the claimant's display
// and frame-mode requests on, and chooses the next claimant when one goes away. No sockets: the
// receiver owns the descriptors and closes the ones this removes.

#include "receiver/ExternalOverlayClient.h"
#include "receiver/ExternalOverlayDisplay.h"
#include "receiver/ExternalOverlayFrameMode.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string_view>

namespace kirvo::overlay {

class OverlayClaimant {
public:
    using DisplayCallback = std::function<void(std::optional<ExternalOverlayDisplay>)>;
    using FrameModeCallback = std::function<void(std::uint64_t, ExternalOverlayFrameMode)>;

    static constexpr std::size_t maximumConnections = 8;

    OverlayClaimant(DisplayCallback onDisplay, FrameModeCallback onFrameMode);

    bool full() const noexcept { return clients_.size() >= maximumConnections; }
    bool contains(int fd) const noexcept { return clients_.contains(fd); }

    // A new connection under fd takes the next ordinal (the first is 1; never reused).
    std::uint64_t add(int fd, std::optional<std::int32_t> peerPID);

    // One read of fd's bytes. False when the read dropped the connection: it is removed (the
    // caller closes fd).
    bool received(int fd, std::string_view bytes);

    // Removes fd's connection; when it was the claimant, the displayable connection with the
    // smallest ordinal takes over and the host gets its display, or nothing.
    void remove(int fd);

    // The claimant's descriptor when its ordinal is source; a report computed for another
    // connection goes nowhere.
    std::optional<int> claimantFor(std::uint64_t source) const;

    // Forgets every connection and the claimant without calling back (teardown). Ordinals go on.
    void clear() noexcept;

private:
    DisplayCallback onDisplay_;
    FrameModeCallback onFrameMode_;
    std::map<int, ExternalOverlayClient> clients_;
    std::optional<int> claimant_;
    std::uint64_t nextOrdinal_ = 0;
};

} // namespace kirvo::overlay
