/*
 * Carries a start across queues: the main queue ends the previous share and parses the address,
 * the lookup queue asks the gateway for the inventory and reads the key, and the main queue then
 * takes the lease and starts the listener, whose reports are posted back to it. Each return to the
 * main queue compares the start's owner number with the current one, so results that arrive after
 * a stop or a newer start are dropped. A failed step leaves an error status behind, with the
 * listener and lease already given up.
 */
#include "lan/share/RerovevLanShare.h"

#include <utility>

#include "lan/RerovevLanTransport.h"
#include "lan/transport/PairingKeyText.h"
#include "lan/transport/platform/TcpSockets.h"

namespace kirvo {
namespace {

constexpr std::string_view inventoryRequest = "INVENTORY";
constexpr std::string_view localRoom = "local";

JsonValue stateOnly(std::string_view state) {
    return JsonValue(JsonValue::Object{{"state", state}});
}

/// The gateway's answer on the room client's socket, or on `exchange` when one is given.
std::vector<std::uint8_t> gatewayReply(const LanAuthorityExchange& exchange, std::span<const std::uint8_t> request,
                                       const std::string& root, LanPermissions permissions) {
    if (exchange) return lanGatewayReply(request, localRoom, root, permissions, exchange);
    return lanGatewayReply(request, localRoom, root, permissions);
}

/// The local room has a master when its inventory is an object naming one.
bool namesMaster(const std::vector<std::uint8_t>& reply) {
    // A reply that is not JSON, or is JSON but not an object, counts as a room without a master.
    const auto json = JsonValue::parse(std::string_view(reinterpret_cast<const char*>(reply.data()), reply.size()));
    return json && json->object() && json->findString("masterId");
}

} // namespace

std::shared_ptr<RerovevLanShare> RerovevLanShare::make(Services services) {
    return std::make_shared<RerovevLanShare>(std::move(services));
}

RerovevLanShare::RerovevLanShare(Services services) : s_(std::move(services)), state_(stateOnly("off")) {}

RerovevLanShare::~RerovevLanShare() {
    // Pending tasks can no longer lock their weak references at this point, so only the listener
    // and the lease are left to let go.
    stop();
}

std::vector<LanInterface> RerovevLanShare::interfaces() {
    return s_.listInterfaces ? s_.listInterfaces() : std::vector<LanInterface>{};
}

void RerovevLanShare::stop() {
    // Counted up even when no listener exists, because a start may still be in its room check: one
    // begun as owner 1 finds 2 on its return and does nothing.
    ++owner_;
    if (listener_) {
        listener_->stop();
        // The listener lives on its queue: the last reference goes there, after its stop.
        s_.lan.async([listener = std::move(listener_)] {});
    }
    shareLease_.reset();
    // No update callback is called for this change; "off" is seen through status() alone.
    state_ = stateOnly("off");
}

void RerovevLanShare::start(const std::string& address, const std::string& root, bool advertise, bool allowReset,
                            bool allowHeal, bool allowBusFormat, Update update) {
    // Comes before the address is parsed, so a start with a bad address still ends the running
    // share. It also gives this start an owner number of its own.
    stop();
    const auto endpoint = lan::platform::parseEndpoint(address + ":0");
    if (!endpoint) return fail_(update, messageUnavailable);

    // The owner number is copied before the first update is sent. If that callback calls stop, the
    // check below still runs, but its result no longer matches and is dropped.
    Start begun{owner_,           endpoint->address, address, root, advertise, {allowReset, allowHeal, allowBusFormat},
                std::move(update)};
    report_(begun.update, stateOnly("starting"));

    // The room check touches nothing of the share but its existence: it runs on copies.
    s_.lookup.async([weak = weak_from_this(), &main = s_.main, exchange = s_.exchange, store = s_.identityStore,
                     begun = std::move(begun)]() mutable {
        const auto inventory = gatewayReply(
            exchange,
            std::span(reinterpret_cast<const std::uint8_t*>(inventoryRequest.data()), inventoryRequest.size()),
            begun.root, {});
        RoomCheck check;
        check.master = namesMaster(inventory);
        // The key store is read only when there is a master and the share still exists. The expiry
        // test merely saves work; the lock on the main queue decides.
        if (check.master && !weak.expired()) check.key = store.senderKey();
        main.async([weak, check, begun = std::move(begun)] {
            const auto self = weak.lock();
            if (self && self->owner_ == begun.owner) self->checked_(begun, check);
        });
    });
}

// The master is tested first because the key is left unread without one, and testing the key first
// would report the wrong reason.
void RerovevLanShare::checked_(const Start& start, const RoomCheck& check) {
    if (!check.master) return fail_(start.update, messageNoMaster);
    if (!check.key) return fail_(start.update, messageNoKey);
    // Without a lease service the start fails just as if the lease were taken: no listener is made
    // without a lease in hand.
    shareLease_ = s_.leases ? s_.leases->take(start.root) : nullptr;
    if (!shareLease_) return fail_(start.update, messageLeased);
    startListener_(start, *check.key);
}

void RerovevLanShare::startListener_(const Start& start, const RerovevLanIdentityStore::Key& key) {
    std::optional<LanService> service;
    std::shared_ptr<Advertiser> advertiser;
    if (start.advertise) {
        const std::string label = s_.hostLabel ? s_.hostLabel() : std::string();
        service = LanService{RerovevLanTransport::serviceName(label, RerovevLanTransport::roomFingerprint(key)),
                             std::string(RerovevLanTransport::serviceType)};
        if (s_.advertiserFor) advertiser = s_.advertiserFor(start.addressText);
    }
    // Port 0 lets the system choose; the number it picked comes back with the ready report.
    auto acceptor = s_.makeAcceptor ? s_.makeAcceptor({start.address, 0}, key) : nullptr;
    // The handler runs on the request pool: it reads only what the start captured.
    listener_ = RerovevLanListener::make(
        s_.lan, s_.requests, std::move(acceptor), std::move(service), std::move(advertiser),
        [exchange = s_.exchange, root = start.root, permissions = start.permissions](const LanBytes& request) {
            // The permissions are those of this start, so changing them takes a new start.
            return gatewayReply(exchange, request, root, permissions);
        },
        s_.limits);
    if (!listener_) {
        // Gives back the lease taken just before. It must precede fail_, since stop sets "off" and
        // would overwrite the error.
        stop();
        return fail_(start.update, messageNoListener);
    }
    // The share owns the listener, so the callback holds the share weakly; a strong reference
    // could keep both alive in a cycle.
    listener_->start([weak = weak_from_this(), &main = s_.main, start,
                      keyText = lan::pairingKeyText(key)](LanAcceptor::State state, std::optional<std::uint16_t> port) {
        main.async([weak, start, keyText, state, port] {
            const auto self = weak.lock();
            if (self && self->owner_ == start.owner) self->listenerState_(start, keyText, state, port);
        });
    });
}

void RerovevLanShare::listenerState_(const Start& start, const std::string& keyText, LanAcceptor::State state,
                                     std::optional<std::uint16_t> port) {
    // A failure is handled alike before and after "sharing": the listener and lease go, then the
    // error replaces "off".
    if (state == LanAcceptor::State::failed) {
        stop();
        return fail_(start.update, messageListenFailed);
    }
    // A ready report without a port leaves the share "starting".
    if (state != LanAcceptor::State::ready || !port || *port == 0) return;
    // The key text stays in state_ too, so status() returns it until the next change of state.
    report_(start.update, JsonValue(JsonValue::Object{{"state", "sharing"},
                                                      {"host", start.addressText},
                                                      {"port", static_cast<int>(*port)},
                                                      {"key", keyText},
                                                      {"allowReset", start.permissions.allowReset},
                                                      {"allowHeal", start.permissions.allowHeal},
                                                      {"allowBusFormat", start.permissions.allowBusFormat}}));
}

void RerovevLanShare::fail_(const Update& update, std::string_view message) {
    report_(update, JsonValue(JsonValue::Object{{"state", "error"}, {"message", message}}));
}

void RerovevLanShare::report_(const Update& update, JsonValue state) {
    // Stored before the callback runs, so a callback that asks for status() gets the new state.
    state_ = std::move(state);
    if (update) update(state_);
}

} // namespace kirvo
