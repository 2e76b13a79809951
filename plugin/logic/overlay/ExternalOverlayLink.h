#pragma once

#include "common/HostInfo.h"
#include "logic/overlay/ExternalOverlayFeed.h"
#include "logic/overlay/ExternalOverlayPipe.h"

#include <functional>
#include <string>
#include <sys/types.h>

namespace kirvo {

/// The processor timer's side of the overlay feed: takes the newest frame, writes it as one line
/// to the overlay host and reconnects when the host comes back. Message thread only; never
/// blocks. At most one line is on its way; frames published meanwhile are replaced by newer ones.
class ExternalOverlayLink {
public:
    /// `directory` holds the host's "overlay.sock"; `owner` is the effective user id.
    ExternalOverlayLink(std::string directory, uid_t owner);

    /// One timer tick. `hostInfo` is called only when a line is to be encoded.
    void service(ExternalOverlayFeed& feed, bool audioArmed, int layoutVersion,
                 const std::function<plugin::HostInfo()>& hostInfo);

    bool connected() const noexcept { return pipe_.connected(); }
    /// A line the host has not taken whole yet.
    bool lineWaiting() const noexcept { return pipe_.hasPendingLine(); }
    const std::string& directory() const noexcept { return directory_; }
    void setDirectory(std::string directory); ///< test hook; closes the connection

private:
    bool matches(const ExternalOverlayFrame& frame, std::uint64_t epoch, int layoutVersion) const noexcept {
        return frame.epoch == epoch && frame.layoutVersion == layoutVersion;
    }
    void finishLine() noexcept;

    std::string directory_;
    uid_t owner_;
    ExternalOverlayPipe pipe_;
    ExternalOverlayFrame latest_;
    ExternalOverlayFrame inFlight_;
    bool pending_ = false;
    bool sending_ = false;
};

} // namespace kirvo
