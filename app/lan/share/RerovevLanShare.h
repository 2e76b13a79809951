#pragma once

// The host of LAN room sharing: checks that the local room has a master, reads the pairing key,
// takes the "lan-share.lock" lease of the room's directory and runs the TLS listener on the chosen
// IPv4 address, its requests answered by the gateway with the permissions of the start. Progress
// goes to the start's update callback as the status object ("off", "starting", "sharing",
// "error").
//
// start, stop, status and interfaces are called on the main queue, and every update runs there.
// The room check and the key read run on the lookup queue, listener reports arrive on the LAN
// queue; both come back to the main queue before any member is touched. There is no lock: a
// generation token, replaced by every stop, makes the continuations of an abandoned start do
// nothing, and they hold the share weakly.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "input/exec/SerialQueue.h"
#include "unix/WorkQueue.h"
#include "lan/LanConnection.h"
#include "lan/LanGateway.h"
#include "lan/RerovevLanListener.h"
#include "lan/host/ShareLeases.h"
#include "lan/transport/RerovevLanIdentityStore.h"
#include "shell/LanServices.h"

namespace kirvo {

class RerovevLanShare final : public LanShare, public std::enable_shared_from_this<RerovevLanShare> {
public:
    static constexpr std::string_view messageUnavailable = "The selected interface is unavailable.";
    static constexpr std::string_view messageNoMaster = "Start a local Zadudiv Master to share its room.";
    static constexpr std::string_view messageNoKey = "Room pairing key is unavailable in the key store.";
    static constexpr std::string_view messageLeased =
        "Another window is sharing this Zadudiv room, or the room is unavailable.";
    static constexpr std::string_view messageNoListener = "Could not start secure room sharing.";
    static constexpr std::string_view messageListenFailed = "The room could not listen on the selected interface.";

    /// A listening socket on `at` whose connections use `key`; null when it cannot be made.
    using AcceptorFactory =
        std::function<std::unique_ptr<LanAcceptor>(LanIpv4Endpoint at, std::span<const std::uint8_t> key)>;
    /// The advertisement of a share on `address` (dotted text); null: the share runs unadvertised.
    using AdvertiserFactory = std::function<std::shared_ptr<Advertiser>(const std::string& address)>;

    struct Services {
        SerialQueue& main;
        SerialQueue& lookup; ///< the room check and the key read
        SerialQueue& lan;    ///< the listener's queue
        WorkQueue& requests; ///< the listener's request pool (the gateway blocks on room-warden)
        RerovevLanIdentityStore identityStore;
        std::shared_ptr<lan::ShareLeases> leases;
        AcceptorFactory makeAcceptor;
        AdvertiserFactory advertiserFor;
        std::function<std::string()> hostLabel;
        std::function<std::vector<LanInterface>()> listInterfaces;
        LanAuthorityExchange exchange; ///< room-warden; empty: the room client's socket
        LanListenerLimits limits{};
    };

    static std::shared_ptr<RerovevLanShare> make(Services services);
    explicit RerovevLanShare(Services services);
    ~RerovevLanShare() override;
    RerovevLanShare(const RerovevLanShare&) = delete;
    RerovevLanShare& operator=(const RerovevLanShare&) = delete;

    std::vector<LanInterface> interfaces() override;
    JsonValue status() override { return state_; }
    void start(const std::string& address, const std::string& root, bool advertise, bool allowReset, bool allowHeal,
               bool allowBusFormat, Update update) override;
    void stop() override;

private:
    struct Start {
        std::uint64_t owner;
        std::uint32_t address; ///< host order
        std::string addressText;
        std::string root;
        bool advertise;
        LanPermissions permissions;
        Update update;
    };
    struct RoomCheck {
        bool master = false;
        std::optional<RerovevLanIdentityStore::Key> key;
    };

    void checked_(const Start& start, const RoomCheck& check);
    void startListener_(const Start& start, const RerovevLanIdentityStore::Key& key);
    void listenerState_(const Start& start, const std::string& keyText, LanAcceptor::State state,
                        std::optional<std::uint16_t> port);
    void fail_(const Update& update, std::string_view message);
    void report_(const Update& update, JsonValue state);

    Services s_;
    std::uint64_t owner_ = 0;
    std::shared_ptr<RerovevLanListener> listener_;
    std::unique_ptr<lan::HeldLease> shareLease_;
    JsonValue state_;
};

} // namespace kirvo
