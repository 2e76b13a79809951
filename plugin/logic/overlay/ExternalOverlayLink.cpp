/*
 * Moves frames from the feed to the overlay host, one service call per timer tick: take the newest
 * frame, drop what no longer matches epoch and layout, connect if needed, finish the old line,
 * then send the new one. latest_ with pending_ is the frame still to go; inFlight_ with sending_
 * is the one whose line the pipe was given.
 */
#include "logic/overlay/ExternalOverlayLink.h"

#include "logic/overlay/OverlayConnect.h"
#include "logic/overlay/OverlayWire.h"

namespace kirvo {

ExternalOverlayLink::ExternalOverlayLink(std::string directory, uid_t owner)
    : directory_(std::move(directory)), owner_(owner) {}

void ExternalOverlayLink::setDirectory(std::string directory) {
    pipe_.close();
    sending_ = false;
    directory_ = std::move(directory);
}

// If a newer frame was taken while the line was on its way, the sequences differ and pending_
// stays set, so that frame goes next.
void ExternalOverlayLink::finishLine() noexcept {
    if (sending_ && latest_.sequence == inFlight_.sequence) pending_ = false;
    sending_ = false;
}

void ExternalOverlayLink::service(ExternalOverlayFeed& feed, bool audioArmed, int layoutVersion,
                                  const std::function<plugin::HostInfo()>& hostInfo) {
    const std::uint64_t epoch = feed.epoch();
    if ((epoch & 1) == 0 || !audioArmed) {
        pipe_.close();
        pending_ = sending_ = false;
        return;
    }
    if (feed.take() && feed.frame().epoch == epoch) {
        latest_ = feed.frame();
        pending_ = true;
    }
    if (pending_ && !matches(latest_, epoch, layoutVersion)) pending_ = false;
    if (sending_ && !matches(inFlight_, epoch, layoutVersion)) {
        // The host must not take the rest of an old run's line for the new one.
        pipe_.close();
        sending_ = false;
    }

    // Runs even with nothing to send, so a closed connection is noticed.
    pipe_.drainStatus();
    if (!pending_ && !pipe_.hasPendingLine()) return;

    if (!pipe_.connected()) {
        platform::UniqueFd fd = connectOverlayHost(directory_, owner_);
        if (!fd.valid()) return;
        pipe_.adopt(std::move(fd));
        // drainStatus may have closed the pipe and dropped its line while sending_ was still set.
        sending_ = false;
    }

    if (pipe_.hasPendingLine()) {
        if (!pipe_.flush()) return;
        finishLine();
    }

    if (!pending_) return;
    const plugin::HostInfo info = hostInfo();
    const std::string line = overlayWire::encode(latest_, info.sampleRate, info.labels);
    // A refused frame is dropped; left pending, it would be encoded again on the next tick.
    if (line.empty()) {
        pending_ = false;
        return;
    }
    if (!pipe_.enqueue(line)) return;
    inFlight_ = latest_;
    sending_ = true;
    if (pipe_.flush()) finishLine();
}

} // namespace kirvo
