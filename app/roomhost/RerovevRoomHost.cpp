/*
 * Links the window to the LAN share: interfaces become window items, with their addresses kept in
 * a parallel list so that a chosen index leads back to an address. Statuses, whether read here or
 * pushed by the share, reach the window through one render step. Without a window, refreshing,
 * rendering and toggling do nothing.
 */
#include "roomhost/RerovevRoomHost.h"

#include <algorithm>
#include <utility>

namespace kirvo {

std::shared_ptr<RerovevRoomHost> RerovevRoomHost::make(Services services) {
    return std::make_shared<RerovevRoomHost>(std::move(services));
}

RerovevRoomHost::RerovevRoomHost(Services services) : s_(std::move(services)) {}

void RerovevRoomHost::launched(RoomHostWindow& window) {
    if (s_.startAuthority) s_.startAuthority();
    window_ = &window;
    refreshInterfaces_();
}

void RerovevRoomHost::windowBecameActive() {
    if (!roomShareActive(s_.share.status())) refreshInterfaces_();
}

void RerovevRoomHost::refreshInterfaces_() {
    if (!window_) return;
    std::optional<std::string> remembered;
    // Must run before the clear: the index only fits the old list, while the address survives
    // reordering.
    if (const auto index = window_->selectedInterface(); index && *index < addresses_.size())
        remembered = addresses_[*index];
    addresses_.clear();
    std::vector<std::string> titles;
    std::size_t selected = 0;
    for (const auto& entry : s_.share.interfaces()) {
        if (entry.name.empty() || entry.address.empty()) continue;
        // The size before the push is this entry's index: 2 after two kept entries. With no match,
        // the first item is selected.
        if (entry.address == remembered) selected = titles.size();
        titles.push_back(entry.name + "  \u00b7  " + entry.address);
        addresses_.push_back(entry.address);
    }
    window_->setInterfaces(titles, selected);
    render_(s_.share.status());
}

void RerovevRoomHost::render_(const JsonValue& status) {
    if (window_) window_->show(roomHostLook(status, addresses_.size()));
}

void RerovevRoomHost::toggleShare() {
    if (!window_) return;
    if (roomShareActive(s_.share.status())) {
        s_.share.stop();
        return refreshInterfaces_();
    }
    const auto index = window_->selectedInterface();
    if (!index || *index >= addresses_.size()) return refreshInterfaces_();
    const std::string address = addresses_[*index];
    // The list may be stale by now, so a vanished address causes a refresh, not a start.
    const auto current = s_.share.interfaces();
    if (std::none_of(current.begin(), current.end(), [&](const LanInterface& i) { return i.address == address; }))
        return refreshInterfaces_();
    // The weak pointer lets updates arriving after the host's destruction fall away.
    s_.share.start(address, s_.root, true, false, false, window_->busFormatOn(),
                   [weak = weak_from_this()](const JsonValue& status) {
                       if (const auto self = weak.lock()) self->render_(status);
                   });
}

void RerovevRoomHost::copyPairingKey() {
    const JsonValue status = s_.share.status();
    if (const std::string* key = status.findString("key"); key && window_) window_->copyText(*key);
}

void RerovevRoomHost::terminate() {
    // Sets the flag before stopping anything, so a nested call also returns here.
    if (std::exchange(terminated_, true)) return;
    s_.share.stop();
    if (s_.stopAuthority) s_.stopAuthority();
}

} // namespace kirvo
