// The session a join opens: the peer's states with their retries, the inventory poll and the
// scope the data operations read, and the values derived from it.

#include "lan/receiver/RerovevLanReceiver.h"

namespace kirvo {
namespace {

std::string bytesDigest(std::string_view text) {
    return RerovevLanReceiver::digest(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

/// Runs `task` on the main thread `delay` from now while the receiver exists; any thread.
void post(MainExecutor* main, std::weak_ptr<RerovevLanReceiver> weak, std::chrono::milliseconds delay,
          std::function<void(RerovevLanReceiver&)> task) {
    // Without a main executor the task is dropped, not run on the calling thread, because it would
    // touch state that belongs to the main thread.
    if (!main) return;
    main->after(delay, [weak = std::move(weak), task = std::move(task)] {
        if (auto self = weak.lock()) task(*self);
    });
}

} // namespace

// The delayed tasks are not cancelled by stop() or a new join, so each has to check its token or
// peer when it runs.
void RerovevLanReceiver::onMain_(std::chrono::milliseconds delay, std::function<void(RerovevLanReceiver&)> task) {
    post(main_, weak_from_this(), delay, std::move(task));
}

// Returns a copy taken under the lock. Data reads on other threads thus keep one consistent peer,
// inventory and uid map, while the main thread may already have set another scope.
std::optional<RerovevLanReceiver::Scope> RerovevLanReceiver::scope() const {
    const std::lock_guard guard(lock_);
    return scope_;
}

void RerovevLanReceiver::setScope_(std::optional<Scope> scope) {
    const std::lock_guard guard(lock_);
    scope_ = std::move(scope);
}

// Opens a connection and makes its peer the current one. Retries pass the token they were
// scheduled with, so one that stop() or reconnect() has overtaken ends at the first check.
void RerovevLanReceiver::open_(const LanEndpoint& endpoint, const std::vector<std::uint8_t>& key,
                               const std::string& roomKey, Token id, const Update& update) {
    if (owner_ != id || !peers_ || !main_) return;
    auto peer = peers_(endpoint, key);
    if (!peer) return;
    // Kept beyond the life of the peer: the retry and reconnect() open the room again from it.
    activeEndpoint_ = ActiveEndpoint{endpoint, key, roomKey};
    // Set before start(), because onPeerState_ ignores reports of a peer that is not the current
    // one.
    peer_ = peer;
    peerReady_ = false;
    publish_("connecting", {}, update);
    // The peer reports on its own queue; the handler holds neither the receiver nor the peer.
    peer->start([main = main_, weak = weak_from_this(), weakPeer = std::weak_ptr<LanSessionPeer>(peer), id,
                 update](LanSessionPeer::State state) {
        // Moves the report to the main thread, where the receiver's fields are changed. The peer
        // is locked only there, and a report of one already destroyed is dropped.
        post(main, weak, std::chrono::milliseconds(0), [weakPeer, state, id, update](RerovevLanReceiver& self) {
            if (auto peer = weakPeer.lock()) self.onPeerState_(peer, state, id, update);
        });
    });
}

void RerovevLanReceiver::onPeerState_(const std::shared_ptr<LanSessionPeer>& peer, LanSessionPeer::State state,
                                      Token id, const Update& update) {
    using State = LanSessionPeer::State;
    // Both are compared: the token changes with the join, while the peer also changes when a retry
    // reuses the same token.
    if (owner_ != id || peer_ != peer) return;
    switch (state) {
    case State::connecting:
    case State::closed:
        return;
    case State::ready:
        // From now on a lost connection is retried; before this point an offline report can end
        // the attempt.
        hasJoined_ = true;
        peerReady_ = true;
        poll_(peer, id, activeEndpoint_ ? activeEndpoint_->roomKey : std::string(), update);
        return;
    case State::roomFull:
    case State::offline:
        break;
    }
    peerReady_ = false;
    // Cleared before publishing, so data reads made from the update find no room rather than a
    // dead peer.
    setScope_(std::nullopt);
    publish_(state == State::roomFull ? "roomFull" : "offline", {}, update);
    // Only a room that was offline before it was ever ready is given up. A full room is tried
    // again even on a first join, as a place may become free.
    const bool giveUp = !hasJoined_ && state == State::offline;
    if (bonjourSelection_) {
        // tryBonjourSelection returns while peer_ is set, so the dead peer has to go before the
        // retry.
        peer_.reset();
        if (giveUp) {
            // Dropped after publishing, so the offline state still names the room. The waiting pin
            // change goes too, as the room did not answer.
            bonjourSelection_.reset();
            bonjourUpdate_ = nullptr;
            pinChange_.reset();
            return;
        }
        // Holds back other calls of tryBonjourSelection until the pause is over. It is set before
        // the timer starts, so the timer does not fire ahead of it.
        bonjourRetryAfter_ = now_() + retryDelay;
        onMain_(retryDelay, [id](RerovevLanReceiver& self) {
            if (self.owner_ == id) self.tryBonjourSelection();
        });
        return;
    }
    // The offline state stays, and activeEndpoint_ is kept, so reconnect() can still open the same
    // room.
    if (giveUp) return;
    // The dead peer stays until the new one replaces it.
    onMain_(retryDelay, [id, update](RerovevLanReceiver& self) {
        // The retry keeps the old token, so a stop() or a new join during the pause makes it end
        // here.
        if (self.owner_ != id || !self.activeEndpoint_) return;
        const ActiveEndpoint active = *self.activeEndpoint_;
        self.open_(active.endpoint, active.key, active.roomKey, id, update);
    });
}

void RerovevLanReceiver::poll_(const std::shared_ptr<LanSessionPeer>& peer, Token id, const std::string& roomKey,
                               const Update& update) {
    auto request = RerovevLanInventory::request;
    peer->request(
        LanBytes(request.begin(), request.end()), RerovevLanPeer::defaultTimeout,
        [main = main_, weak = weak_from_this(), weakPeer = std::weak_ptr<LanSessionPeer>(peer), id, roomKey,
         update](std::optional<LanBytes> reply) {
            // Decoded on the peer's queue, off the main thread.
            std::optional<RerovevLanInventory> inventory;
            // Stays empty both for a missing reply and for one that does not decode; onInventory_
            // treats the two alike.
            if (reply) inventory = RerovevLanInventory::decode(std::span<const std::uint8_t>(*reply));
            post(main, weak, std::chrono::milliseconds(0),
                 [weakPeer, inventory = std::move(inventory), id, roomKey, update](RerovevLanReceiver& self) mutable {
                     if (auto peer = weakPeer.lock())
                         self.onInventory_(peer, std::move(inventory), id, roomKey, update);
                 });
        });
}

// Takes in the answer to one poll and schedules the next. The pause starts only after the answer
// has been handled, so polls of one peer do not pile up.
void RerovevLanReceiver::onInventory_(const std::shared_ptr<LanSessionPeer>& peer,
                                      std::optional<RerovevLanInventory> inventory, Token id,
                                      const std::string& roomKey, const Update& update) {
    if (!current_(peer, id)) return;
    if (inventory) {
        // Built first, because the inventory is moved into the scope on the next line.
        JsonValue::Array entries = sources(*inventory, roomKey);
        Scope scope{peer, std::move(*inventory), roomKey, {}};
        // The map is what lets the data reads find a route by uid. If two routes gave the same
        // uid, the first would stay.
        for (const auto& route : scope.inventory.routes) scope.uids.emplace(uid(route, roomKey), route);
        // Set before publishing, so a listener that reads a source as soon as it sees it finds it
        // here.
        setScope_(std::move(scope));
        // The key store is changed only now that the room has sent a readable inventory, so a join
        // that fails does not replace the saved room.
        if (auto change = std::move(pinChange_)) {
            // Moving out of an optional leaves it filled, so without this reset the change would
            // be applied again with each poll.
            pinChange_.reset();
            applyPinChange_(*change, update);
        }
        publish_("streaming", std::move(entries), update);
    } else {
        // One bad answer takes the sources away, but the connection stays open and the next good
        // poll brings them back.
        setScope_(std::nullopt);
        publish_("roomOffline", {}, update);
    }
    // No reply at all means the request was refused (a full queue) or the connection ended. The
    // peer's offline report then follows and ends polling; a peer still ready is polled on.
    onMain_(pollInterval,
            [weakPeer = std::weak_ptr<LanSessionPeer>(peer), id, roomKey, update](RerovevLanReceiver& self) {
                // Checked after the pause, so polling ends by itself when the peer is gone or has
                // been replaced.
                auto peer = weakPeer.lock();
                if (peer && self.current_(peer, id)) self.poll_(peer, id, roomKey, update);
            });
}

// Needs the room's support and a route of 8, 10 or 14 channels; a route with 6 or 12 does not
// qualify.
bool RerovevLanReceiver::canBusFormat(const RerovevLanInventory& inventory, const RerovevLanInventory::Route& route) {
    const std::size_t channels = route.labels.size();
    return inventory.remoteBusFormat && (channels == 8 || channels == 10 || channels == 14);
}

// The stable id of a route in the application. It uses the digest of the route id and not the
// name, so renaming a group keeps its uid. The beginning must stay equal to the prefixes the
// history reads test for.
std::string RerovevLanReceiver::uid(const RerovevLanInventory::Route& route, std::string_view roomKey) {
    const bool master = route.kind == "M";
    std::string out = "kirvo:connect:lan|";
    out += master ? "m" : "g";
    out += '|';
    out += roomKey;
    out += '-';
    out += master ? std::string("master") : bytesDigest(route.id);
    return out;
}

// Names one continuous PCM stream, for example "e1|7|r2|250". A change in any part gives another
// id, and a cursor of the old stream is then not sent on.
std::string RerovevLanReceiver::streamID(const Scope& scope, const RerovevLanInventory::Route& route,
                                         std::int64_t delayMs) {
    return scope.inventory.authorityEpoch + "|" + scope.inventory.sessionSerial + "|" + route.id + "|" +
           std::to_string(delayMs);
}

// Builds the device rows that are published with the state, with the same uids the scope's map
// uses as keys.
JsonValue::Array RerovevLanReceiver::sources(const RerovevLanInventory& inventory, std::string_view roomKey) {
    JsonValue::Array out;
    out.reserve(inventory.routes.size());
    for (const auto& route : inventory.routes) {
        const bool master = route.kind == "M";
        JsonValue::Array labels(route.labels.begin(), route.labels.end());
        const auto channels = static_cast<std::int64_t>(route.labels.size());
        // Healing is offered for masters only and delay for groups only, each when the inventory
        // supports it, while reset depends on the room alone. A master gets an empty stem name.
        out.emplace_back(JsonValue::Object{
            {"deviceId", uid(route, roomKey)},
            {"kind", "rerovev"},
            {"label", "LAN · " + route.name + " · " + std::to_string(channels) + " ch"},
            {"channels", channels},
            {"sampleRate", route.sampleRate},
            {"channelLabels", std::move(labels)},
            {"roomId", "lan-" + std::string(roomKey)},
            {"canReset", inventory.remoteReset},
            {"canHeal", master && inventory.remoteHeal},
            {"canDelay", !master && inventory.stemSyncPCM},
            {"canBusFormat", canBusFormat(inventory, route)},
            {"stemName", master ? std::string() : route.name},
        });
    }
    return out;
}

} // namespace kirvo
