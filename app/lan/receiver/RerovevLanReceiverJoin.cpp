// Joining a room: by discovery or by host and port, restoring the remembered room, reconnecting,
// leaving and stopping, the pin changes in the key store, and the published receiver state.

#include <arpa/inet.h>

#include <algorithm>

#include "lan/receiver/RerovevLanReceiver.h"

namespace kirvo {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Replaces the first member with this key or appends a new one, so patching a state twice adds no
// duplicate key and keeps the order of the others. A value that is not an object is left as it is.
void setMember(JsonValue& state, std::string_view key, JsonValue value) {
    auto* object = state.object();
    if (!object) return;
    for (auto& member : *object) {
        if (member.key == key) {
            member.value = std::move(value);
            return;
        }
    }
    object->push_back({std::string(key), std::move(value)});
}

std::string textDigest(const std::string& text) {
    return RerovevLanReceiver::digest(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Takes the wide type on purpose: the check has to come before the cast to 16 bits, where 65536
// would turn into 0.
bool validPort(std::int64_t port) {
    return port >= 1 && port <= 65535;
}

} // namespace

JsonValue RerovevLanReceiver::offState() {
    return JsonValue(JsonValue::Object{{"state", "off"}, {"sources", JsonValue::Array{}}});
}

// Builds an error for the caller's update only. It is not stored in state_, so a refused join
// leaves the state of the present room as it was.
JsonValue RerovevLanReceiver::error_(std::string_view message) {
    return JsonValue(JsonValue::Object{{"state", "error"}, {"message", message}, {"sources", JsonValue::Array{}}});
}

// A numeric address goes out as its host-order value, as localHost stored it; otherwise the
// lower-cased name is used.
LanEndpoint RerovevLanReceiver::LocalHost::endpoint(std::uint16_t port) const {
    if (ipv4) return LanIpv4Endpoint{*ipv4, port};
    return LanHostEndpoint{text, port};
}

// Expects a host that is already lower-cased, since capitals count as invalid. Spaces, colons,
// underscores and non-ASCII bytes are refused too. An empty host has no invalid byte and passes.
bool RerovevLanReceiver::hasInvalidHostByte(std::string_view host) noexcept {
    return std::any_of(host.begin(), host.end(), [](char c) {
        return !((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.');
    });
}

// Accepts two forms of host, an IPv4 address that counts as local or a name ending in ".local",
// and returns nothing for the rest. The text it returns is normalised because openManual_ derives
// the room key from it.
std::optional<RerovevLanReceiver::LocalHost> RerovevLanReceiver::localHost(std::string_view host, bool allowLoopback) {
    const std::string text(host);
    in_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) == 1) {
        const std::uint32_t value = ntohl(address.s_addr);
        const std::array<std::uint8_t, 4> bytes{
            static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
        // Addresses starting with 127 skip the local check only when the caller allows loopback;
        // otherwise localIPv4 decides about them as well.
        if (!(allowLoopback && bytes[0] == 127) && !RerovevLanTransport::localIPv4(bytes)) return std::nullopt;
        char dotted[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &address, dotted, sizeof dotted);
        return LocalHost{dotted, value};
    }
    // Lower-cased by hand for ASCII only, independent of the locale. "Studio.LOCAL" and
    // "studio.local" thus give one text and one room key.
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (!lower.ends_with(".local") || lower.size() > maxHostBytes || hasInvalidHostByte(lower)) return std::nullopt;
    return LocalHost{std::move(lower), std::nullopt};
}

// True when each member has a queued request with an id other than "0". A member that names no
// format is accepted, but one that names a different format makes the result false. An empty list
// gives true.
bool RerovevLanReceiver::busFormatQueued(const std::vector<RerovevRoomClient::BusFormatMember>& members,
                                         std::int64_t format) {
    return std::all_of(members.begin(), members.end(), [format](const auto& member) {
        return member.requestStatus == "queued" && member.requestId != "0" &&
               (!member.requestedFormat || *member.requestedFormat == format);
    });
}

// Joins a room from the discovered list. A room with a fingerprint becomes a selection that can be
// found again under another discovery id; one without can be joined but not remembered.
void RerovevLanReceiver::rerovev(const std::string& discovered, std::string_view keyText, std::optional<bool> remember,
                                 Update update) {
    const auto found = std::find_if(discoveredRooms_.begin(), discoveredRooms_.end(),
                                    [&discovered](const DiscoveredRoom& room) { return room.id == discovered; });
    const auto key = decodeKey(keyText);
    // Both checks come before stop(), so a bad id or key does not end the room that is joined now.
    if (found == discoveredRooms_.end() || !key) return update(error_(noRoomMessage));
    // Copied so that the rest of the join does not depend on the entry staying in the list.
    const DiscoveredRoom room = *found;
    const Bytes bytes(key->begin(), key->end());
    std::string roomKey;
    if (room.fingerprint) {
        // The fingerprint is the digest of the room's key, so a wrong key is noticed here without
        // opening a connection.
        if (digest(bytes) != *room.fingerprint) return update(error_(keyMismatchMessage));
        // stop() clears the pin change, the selection and its update, so it has to run before they
        // are set below.
        stop();
        RerovevLanSavedRoom pin{.fingerprint = room.fingerprint, .name = room.name, .key = bytes};
        // Three cases: true saves this room, false removes the saved one, and an unset value
        // leaves the key store alone. The change only waits here; onInventory_ applies it once the
        // room has answered.
        if (remember) pinChange_ = *remember ? PinChange(PinSave{pin}) : PinChange(PinRemove{});
        bonjourSelection_ = BonjourSelection{std::move(pin), room.id, room.name};
        bonjourUpdate_ = update;
        roomKey = *room.fingerprint;
    } else {
        stop();
        if (remember) {
            // Without a fingerprint the room cannot be saved. Either answer therefore removes the
            // earlier saved room, and true also adds a message to the state.
            pinChange_ = PinRemove{};
            if (*remember) pinMessage_ = std::string(unstableRoomMessage);
        }
        roomKey = room.id;
    }
    open_(room.endpoint, bytes, roomKey, owner_, update);
}

void RerovevLanReceiver::rerovev(const std::string& host, std::int64_t port, std::string_view keyText,
                                 std::optional<bool> remember, bool allowLoopback, Update update) {
    const auto key = decodeKey(keyText);
    if (!key || !localHost(host, allowLoopback) || !validPort(port)) return update(error_(badManualMessage));
    // Keeps the host as it was typed; openManual_ normalises it again for the connection and the
    // room key.
    RerovevLanSavedRoom pin{.host = host, .port = port, .key = Bytes(key->begin(), key->end())};
    std::optional<PinChange> change;
    if (remember) change = *remember ? PinChange(PinSave{pin}) : PinChange(PinRemove{});
    openManual_(pin, std::move(change), false, allowLoopback, update);
}

void RerovevLanReceiver::openManual_(const RerovevLanSavedRoom& pin, std::optional<PinChange> change, bool restored,
                                     bool allowLoopback, const Update& update) {
    // Repeated because a restored pin arrives here straight from the store, without the checks of
    // the manual join. A pin that fails is dropped without an update.
    if (!pin.host || !pin.port || !validPort(*pin.port)) return;
    const auto host = localHost(*pin.host, allowLoopback);
    if (!host) return;
    const auto port = static_cast<std::uint16_t>(*pin.port);
    const std::string roomKey = textDigest(host->text + ":" + std::to_string(port));
    stop();
    manualSelection_ = ManualSelection{*pin.host, port};
    pinChange_ = std::move(change);
    // A restored room counts as joined from the start, so onPeerState_ goes on retrying when it is
    // offline at launch instead of giving up.
    hasJoined_ = restored;
    roomRemembered_ = restored;
    open_(host->endpoint(port), pin.key, roomKey, owner_, update);
}

// Reads the saved room on the persistence queue and returns to the main thread to open it. A join
// made in the meantime wins.
void RerovevLanReceiver::restoreRoom(bool allowLoopback, Update discovery, Update update,
                                     std::string_view serviceType) {
    if (peer_) return;
    // Taken before the wait, so that the main thread can tell whether a join or stop() has
    // happened since.
    const Token id = owner_;
    persistence_->async([store = store_, main = main_, weak = weak_from_this(), id, allowLoopback,
                         discovery = std::move(discovery), update = std::move(update),
                         type = std::string(serviceType)]() mutable {
        auto pin = store.savedRoom();
        if (!pin || pin->key.size() != RerovevLanTransport::keyBytes || !main) return;
        main->after(std::chrono::milliseconds(0),
                    [weak, id, allowLoopback, pin = std::move(*pin), discovery = std::move(discovery),
                     update = std::move(update), type = std::move(type)] {
                        auto self = weak.lock();
                        if (!self || self->owner_ != id || self->peer_) return;
                        // A pin without a fingerprint was saved by host and port. No pin change is
                        // passed because the store already holds it.
                        if (!pin.fingerprint) return self->openManual_(pin, std::nullopt, true, allowLoopback, update);
                        // A fingerprint pin must carry neither host nor port, and its key must
                        // still match the fingerprint.
                        if (pin.host || pin.port || digest(pin.key) != *pin.fingerprint) return;
                        self->stop();
                        // The room's discovery id is not known yet, so the fingerprint stands in
                        // its place until tryBonjourSelection picks a found room.
                        self->bonjourSelection_ =
                            BonjourSelection{pin, *pin.fingerprint, pin.name.value_or(std::string(savedRoomName))};
                        self->bonjourUpdate_ = update;
                        self->hasJoined_ = true;
                        self->roomRemembered_ = true;
                        self->publish_("waitingRoom", {}, update);
                        self->browse(discovery, type);
                        // Rooms may already be in the list, so they are tried at once; otherwise
                        // the state stays at "waitingRoom".
                        self->tryBonjourSelection();
                    });
    });
}

void RerovevLanReceiver::tryBonjourSelection() {
    // Does nothing while a peer exists or the retry pause runs, so it can be called repeatedly
    // without opening a second connection.
    if (peer_ || now_() < bonjourRetryAfter_ || !bonjourSelection_ || !bonjourSelection_->pin.fingerprint ||
        !bonjourUpdate_)
        return;
    const std::string fingerprint = *bonjourSelection_->pin.fingerprint;
    std::vector<const DiscoveredRoom*> candidates;
    for (const auto& room : discoveredRooms_)
        if (room.fingerprint == fingerprint) candidates.push_back(&room);
    if (candidates.empty()) return;
    // Takes the candidate after the one tried last, so that one dead entry does not block the
    // others. With A, B and C and B tried last, i = 1 gives next = 2, which is C; after C, 3 % 3
    // returns to A. An id not in the list starts at the first.
    std::size_t next = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (candidates[i]->id == bonjourSelection_->id) next = (i + 1) % candidates.size();
    const DiscoveredRoom room = *candidates[next];
    bonjourSelection_->id = room.id;
    bonjourSelection_->name = room.name;
    // A copy, because publishing may lead the callback to call stop(), which clears bonjourUpdate_
    // while it would still be running.
    const Update update = bonjourUpdate_;
    open_(room.endpoint, bonjourSelection_->pin.key, fingerprint, owner_, update);
}

void RerovevLanReceiver::reconnect(Update discovery, Update update) {
    if (!activeEndpoint_ && !bonjourSelection_) return;
    // The new token makes the retries, polls and peer reports of the old connection stale.
    // selectionID_ stays, because the chosen room is the same, and a pending pin change stays with
    // it.
    owner_ = nextToken_();
    closePeer_();
    setScope_(std::nullopt);
    if (bonjourSelection_) {
        bonjourUpdate_ = update;
        // Lifts the pause after a failed connection, which would otherwise make
        // tryBonjourSelection return at once.
        bonjourRetryAfter_ = Clock::time_point::min();
        publish_("waitingRoom", {}, update);
        browse(std::move(discovery));
        tryBonjourSelection();
        return;
    }
    // Copied because open_ takes references and replaces activeEndpoint_ while it runs.
    const ActiveEndpoint active = *activeEndpoint_;
    open_(active.endpoint, active.key, active.roomKey, owner_, update);
}

void RerovevLanReceiver::leave(Update update) {
    stop();
    // The off state is reported at once; the removal from the store runs later and reports a
    // second time.
    update(state_);
    applyPinChange_(PinRemove{}, std::move(update));
}

void RerovevLanReceiver::closePeer_() {
    peerReady_ = false;
    // peer_ is emptied before close() runs, so whatever close() sets off finds no current peer.
    if (auto peer = std::move(peer_)) peer->close();
    peer_.reset();
}

// Resets the whole selection and issues both tokens anew, so callbacks still under way find a
// different value and drop out. The joins call it before they fill the fields. It publishes
// nothing; leave() does that itself.
void RerovevLanReceiver::stop() {
    owner_ = nextToken_();
    selectionID_ = nextToken_();
    activeEndpoint_.reset();
    closePeer_();
    hasJoined_ = false;
    manualSelection_.reset();
    bonjourSelection_.reset();
    bonjourUpdate_ = nullptr;
    bonjourRetryAfter_ = Clock::time_point::min();
    pinChange_.reset();
    pinMessage_.reset();
    roomRemembered_ = false;
    setScope_(std::nullopt);
    state_ = offState();
}

// Builds the state from the selection fields, so these must be set before the call. "remembered"
// appears only with a selection, and the message stays in each state until pinMessage_ is reset.
// state_ is stored even when there is no update to call.
void RerovevLanReceiver::publish_(std::string_view word, JsonValue::Array sources, const Update& update) {
    JsonValue::Object state{{"state", word}, {"sources", JsonValue(std::move(sources))}};
    if (manualSelection_)
        state.push_back({"manual", JsonValue(JsonValue::Object{{"host", manualSelection_->host},
                                                               {"port", manualSelection_->port}})});
    if (bonjourSelection_)
        state.push_back({"bonjour", JsonValue(JsonValue::Object{{"id", bonjourSelection_->id},
                                                                {"name", bonjourSelection_->name}})});
    if (manualSelection_ || bonjourSelection_) state.push_back({"remembered", roomRemembered_});
    if (pinMessage_) state.push_back({"message", *pinMessage_});
    state_ = JsonValue(std::move(state));
    if (update) update(state_);
}

void RerovevLanReceiver::applyPinChange_(const PinChange& change, Update update) {
    // The write goes through even if another room is chosen meanwhile, but its outcome is then not
    // reported, since it would describe the wrong room.
    const Token selection = selectionID_;
    persistence_->async([store = store_, change, main = main_, weak = weak_from_this(), selection,
                         update = std::move(update)]() mutable {
        const bool save = std::holds_alternative<PinSave>(change);
        const bool ok = save ? store.saveRoom(std::get<PinSave>(change).room) : store.removeRoom();
        if (!main) return;
        main->after(std::chrono::milliseconds(0), [weak, selection, save, ok, update = std::move(update)] {
            auto self = weak.lock();
            if (!self || self->selectionID_ != selection) return;
            self->roomRemembered_ = save && ok;
            // Patches the present state instead of publishing anew, because publish_ would need
            // the word and source list, which are not at hand here.
            setMember(self->state_, "remembered", self->roomRemembered_);
            if (!ok) {
                self->pinMessage_ = std::string(save ? saveFailedMessage : removeFailedMessage);
                setMember(self->state_, "message", *self->pinMessage_);
            }
            if (update) update(self->state_);
        });
    });
}

} // namespace kirvo
