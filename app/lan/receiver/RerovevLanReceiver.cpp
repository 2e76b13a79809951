/*
 * Browses for rooms on the local network and keeps a sorted, bounded list of them for the caller.
 * browse() starts a browser whose events pass a token check, update the state or the list, and
 * send the whole payload to the caller's update. Results are filtered, merged by id, sorted and
 * cut before they replace the list, and then a pending selection is tried against it.
 * stopBrowsing() changes the token, which silences events still on their way.
 */
#include "lan/receiver/RerovevLanReceiver.h"

#include <algorithm>
#include <atomic>

#include "lan/receiver/DiscoveryOrder.h"

namespace kirvo {
namespace {

using Browser = lan::platform::ServiceBrowser;

/// 1 to 63 bytes, none of them a control byte (below 0x20, or 0x7F).
bool acceptableServiceName(std::string_view name) {
    if (name.empty() || name.size() > RerovevLanTransport::serviceNameLimit) return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and count as below 0x20
        // without the cast.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

// Accepts the type as asked for or with one trailing dot: "_a._tcp" matches "_a._tcp" and
// "_a._tcp.", but not "_a._tcp.x".
bool browsedType(std::string_view reported, std::string_view serviceType) {
    return reported == serviceType ||
           (reported.size() == serviceType.size() + 1 && reported.starts_with(serviceType) && reported.back() == '.');
}

// The digest covers name, type and domain. Tabs separate them clearly, as onResults_ has already
// refused names with control bytes. The type is the one asked for, not the one reported, so a
// trailing dot does not change a room's id.
std::string roomId(const Browser::Service& service, std::string_view serviceType) {
    std::string text = service.name;
    text += '\t';
    text += serviceType;
    text += '\t';
    text += service.domain;
    return RerovevLanReceiver::digest(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

} // namespace

// browse() relies on weak_from_this(), which is empty unless a shared_ptr owns the receiver; every
// browser event would then be dropped.
std::shared_ptr<RerovevLanReceiver> RerovevLanReceiver::make(Services services) {
    return std::make_shared<RerovevLanReceiver>(std::move(services));
}

// Creates its own persistence queue and reply clock when `services` brings none.
RerovevLanReceiver::RerovevLanReceiver(Services services)
    : store_(std::move(services.store))
    , persistence_(services.persistence ? std::move(services.persistence)
                                        : std::make_shared<ThreadSerialQueue>(std::string(persistenceLabel)))
    , discoveryOwner_(nextToken_())
    , owner_(nextToken_())
    , selectionID_(nextToken_())
    , state_(offState())
    , browsers_(std::move(services.browsers))
    , main_(services.main)
    , peers_(std::move(services.peers))
    , now_(std::move(services.now))
    , replyWait_(services.replyWait)
    , replyClock_(services.replyClock ? std::move(services.replyClock) : std::make_shared<ReplyClock>()) {}

RerovevLanReceiver::~RerovevLanReceiver() {
    if (browser_) browser_->cancel();
    if (peer_) peer_->close();
}

// Tokens are unique across all receivers in the process, so one from an ended browse never matches
// a later one. Relaxed order is enough because only uniqueness matters.
RerovevLanReceiver::Token RerovevLanReceiver::nextToken_() {
    static std::atomic<Token> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

void RerovevLanReceiver::browse(Update update, std::string_view serviceType) {
    // A browse is already running: this caller gets the present payload once, its update is not
    // kept, and its service type is not looked at.
    if (browser_) {
        update(discoveryPayload());
        return;
    }
    auto browser = browsers_ ? browsers_(serviceType, browseDomain) : nullptr;
    // browser_ stays empty here, so a later call tries again.
    if (!browser) {
        discoveryState_ = "unavailable";
        discoveredRooms_.clear();
        update(discoveryPayload());
        return;
    }
    browser_ = std::move(browser);
    const Token token = discoveryOwner_;
    discoveryState_ = "searching";
    update(discoveryPayload());

    // Both handlers share the caller's update; each holds the receiver weakly and checks the token.
    // They keep their own reference while they run: a handler may end the browse that owns it.
    auto shared = std::make_shared<Update>(std::move(update));
    std::weak_ptr<RerovevLanReceiver> weak = weak_from_this();
    Browser::Events events;
    events.state = [weak, token, shared](Browser::State state) {
        auto self = weak.lock();
        if (!self || self->discoveryOwner_ != token) return;
        const auto keep = shared;
        self->onBrowserState_(state, *keep);
    };
    events.results = [weak, token, shared,
                      type = std::string(serviceType)](const std::vector<Browser::Service>& found) {
        auto self = weak.lock();
        if (!self || self->discoveryOwner_ != token) return;
        const auto keep = shared;
        const std::string browsed = type;
        self->onResults_(found, browsed, *keep);
    };
    browser_->start(std::move(events));
}

void RerovevLanReceiver::onBrowserState_(Browser::State state, const Update& update) {
    switch (state) {
    case Browser::State::failed:
        // Forced, because a failed browser has to go even while a selection exists. The state is
        // set afterwards, since stopBrowsing() leaves it at "off".
        stopBrowsing(true);
        discoveryState_ = "unavailable";
        break;
    case Browser::State::waiting:
        // The browser is kept and may still become ready, but the rooms it had found are no longer
        // shown.
        discoveryState_ = "waiting";
        discoveredRooms_.clear();
        break;
    case Browser::State::ready:
        discoveryState_ = "ready";
        break;
    }
    update(discoveryPayload());
}

void RerovevLanReceiver::onResults_(const std::vector<Browser::Service>& services, std::string_view serviceType,
                                    const Update& update) {
    // One room per id: the same service seen on several interfaces is one room.
    std::map<std::string, DiscoveredRoom> table;
    for (const auto& service : services) {
        if (!browsedType(service.type, serviceType) || service.domain != browseDomain ||
            !acceptableServiceName(service.name))
            continue;
        DiscoveredRoom room{roomId(service, serviceType), service.name,
                            LanServiceEndpoint{service.name, service.type, service.domain}, std::nullopt};
        // When the service name carries an identity, its label is shown instead and its
        // fingerprint can match a pinned one. The endpoint keeps the raw service name, which is
        // what has to be resolved.
        if (auto identity = RerovevLanTransport::serviceIdentity(service.name)) {
            room.name = std::move(identity->label);
            room.fingerprint = std::move(identity->fingerprint);
        }
        std::string id = room.id;
        // A later sighting replaces an earlier one with the same id.
        table.insert_or_assign(std::move(id), std::move(room));
    }

    struct Keyed {
        DiscoveredRoom room;
        std::string nameKey;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(table.size());
    for (auto& [id, room] : table) {
        // Computed once per room rather than in each comparison, and before the room is moved
        // from.
        std::string key = lan::discoveryNameKey(room.name);
        keyed.push_back({std::move(room), std::move(key)});
    }
    std::optional<std::string> preferred;
    if (bonjourSelection_) preferred = bonjourSelection_->pin.fingerprint;
    std::stable_sort(keyed.begin(), keyed.end(), [&preferred](const Keyed& a, const Keyed& b) {
        return lan::discoveryBefore({a.room.id, a.nameKey, a.room.fingerprint},
                                    {b.room.id, b.nameKey, b.room.fingerprint}, preferred);
    });
    // Cut only after sorting, so a room with the pinned fingerprint comes first and is not lost to
    // the limit.
    if (keyed.size() > maxDiscoveredRooms) keyed.resize(maxDiscoveredRooms);

    discoveredRooms_.clear();
    for (auto& entry : keyed) discoveredRooms_.push_back(std::move(entry.room));
    update(discoveryPayload());
    // Runs last, when discoveredRooms_ already holds the new list.
    tryBonjourSelection();
}

void RerovevLanReceiver::stopBrowsing(bool force) {
    // A selected room still depends on browsing, so only a forced stop ends it then.
    if (!force && bonjourSelection_) return;
    // Changed before cancel(), so an event arriving during that call finds its token outdated.
    // browser_ is emptied first too, which lets browse() start anew.
    discoveryOwner_ = nextToken_();
    if (auto browser = std::move(browser_)) browser->cancel();
    discoveredRooms_.clear();
    discoveryState_ = "off";
}

JsonValue RerovevLanReceiver::discoveryPayload() const {
    JsonValue::Array rooms;
    rooms.reserve(discoveredRooms_.size());
    // Only id and name go out; fingerprint and endpoint stay in the receiver.
    for (const auto& room : discoveredRooms_)
        rooms.emplace_back(JsonValue::Object{{"id", room.id}, {"name", room.name}});
    return JsonValue(JsonValue::Object{{"state", discoveryState_}, {"rooms", std::move(rooms)}});
}

std::optional<lan::PairingKey> RerovevLanReceiver::decodeKey(std::string_view text) {
    return lan::decodePairingKey(text);
}

} // namespace kirvo
