#pragma once

// The receiving side of LAN room sharing: one instance per application. It finds shared rooms
// through the service-discovery daemon and keeps the record the session builds on. Everything
// runs on the main thread except what touches `scope`, which `lock` guards, and the key store's
// reads and writes, which run on the persistence queue. Handlers given to the browser hold the
// receiver weakly and carry the browse token they were made with, so reports of a browse that has
// ended do nothing.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "input/exec/SerialQueue.h"
#include "json/JsonValue.h"
#include "lan/LanConnection.h"
#include "lan/RerovevLanInventory.h"
#include "lan/RerovevLanPeer.h"
#include "lan/RerovevLanTransport.h"
#include "lan/receiver/platform/ServiceBrowser.h"
#include "lan/transport/PairingKeyText.h"
#include "lan/transport/RerovevLanIdentityStore.h"
#include "lan/transport/RerovevLanSavedRoom.h"

namespace kirvo {

class RerovevLanReceiver : public std::enable_shared_from_this<RerovevLanReceiver> {
public:
    /// A generation token: each new value is unique within the process, so a handler made with an
    /// earlier one can tell it has been superseded.
    using Token = std::uint64_t;
    using Update = std::function<void(const JsonValue& payload)>;

    /// One advertised room. The fingerprint and endpoint never leave the receiver.
    struct DiscoveredRoom {
        std::string id;   ///< digest of name, TAB, browsed type, TAB, domain
        std::string name; ///< the identity's label, or the whole service name
        LanServiceEndpoint endpoint;
        std::optional<std::string> fingerprint;
        bool operator==(const DiscoveredRoom&) const = default;
    };

    /// A change of the remembered room that waits until the room answers.
    struct PinSave {
        RerovevLanSavedRoom room;
    };
    struct PinRemove {};
    using PinChange = std::variant<PinSave, PinRemove>;

    /// The live session's view of the room.
    struct Scope {
        std::shared_ptr<RerovevLanPeer> peer;
        RerovevLanInventory inventory;
        std::string roomKey;
        std::map<std::string, std::optional<RerovevLanInventory::Route>> uids;
    };

    struct ManualSelection {
        std::string host;
        std::int64_t port = 0;
    };
    struct BonjourSelection {
        RerovevLanSavedRoom pin;
        std::string id;
        std::string name;
    };
    struct ActiveEndpoint {
        LanEndpoint endpoint;
        std::vector<std::uint8_t> key;
        std::string roomKey;
    };

    /// The longest room list kept.
    static constexpr std::size_t maxDiscoveredRooms = 32;
    /// The domain every browse covers.
    static constexpr std::string_view browseDomain = "local.";
    static constexpr std::string_view persistenceLabel = "kirvo.meter.rerovev.lan.pin";

    struct Services {
        RerovevLanIdentityStore store;
        lan::platform::ServiceBrowserFactory browsers;
        /// The queue of the key store's reads and writes; null makes a thread queue of its own.
        std::shared_ptr<SerialQueue> persistence = nullptr;
    };

    static std::shared_ptr<RerovevLanReceiver> make(Services services);
    explicit RerovevLanReceiver(Services services);
    ~RerovevLanReceiver();
    RerovevLanReceiver(const RerovevLanReceiver&) = delete;
    RerovevLanReceiver& operator=(const RerovevLanReceiver&) = delete;

    /// The receiver state last published.
    const JsonValue& status() const noexcept { return state_; }

    /// Starts browsing for `serviceType` in "local."; `update` hears every discovery payload.
    /// While a browse runs, answers the current payload and starts nothing.
    void browse(Update update, std::string_view serviceType = RerovevLanTransport::serviceType);
    /// Ends the browse; unless `force`, a browse the Bonjour selection still needs keeps running.
    void stopBrowsing(bool force);
    /// {"state": discovery state, "rooms": [{"id", "name"}, ...]} in list order.
    JsonValue discoveryPayload() const;
    /// Opens the selected room once it is visible. Nothing opens a session yet: the receiver
    /// joins no room so far.
    void tryBonjourSelection();

    const std::vector<DiscoveredRoom>& rooms() const noexcept { return discoveredRooms_; }
    const std::string& discovery() const noexcept { return discoveryState_; }

    /// The 32 bytes of a 64-hex-digit pairing key text; nothing for any other text.
    static std::optional<lan::PairingKey> decodeKey(std::string_view text);
    /// The first 12 bytes of the SHA-256 of `bytes` as 24 lower-case hexadecimal digits.
    static std::string digest(std::span<const std::uint8_t> bytes) {
        return RerovevLanTransport::roomFingerprint(bytes);
    }

private:
    void onBrowserState_(lan::platform::ServiceBrowser::State state, const Update& update);
    void onResults_(const std::vector<lan::platform::ServiceBrowser::Service>& services, std::string_view serviceType,
                    const Update& update);
    static Token nextToken_();
    friend struct RerovevLanReceiverProbe; // tests set a selection the joins would make

    // The members of the receiver's record; the session uses most of them.
    std::mutex lock_; ///< guards scope_ only
    RerovevLanIdentityStore store_;
    std::shared_ptr<SerialQueue> persistence_;
    std::optional<ManualSelection> manualSelection_;
    std::optional<BonjourSelection> bonjourSelection_;
    Update bonjourUpdate_;
    std::chrono::steady_clock::time_point bonjourRetryAfter_ = std::chrono::steady_clock::time_point::min();
    std::optional<PinChange> pinChange_;
    std::optional<std::string> pinMessage_;
    bool roomRemembered_ = false;
    std::unique_ptr<lan::platform::ServiceBrowser> browser_;
    Token discoveryOwner_;
    std::vector<DiscoveredRoom> discoveredRooms_;
    std::string discoveryState_ = "off";
    std::optional<Scope> scope_;
    Token owner_;
    Token selectionID_;
    std::optional<ActiveEndpoint> activeEndpoint_;
    std::shared_ptr<RerovevLanPeer> peer_;
    bool hasJoined_ = false;
    JsonValue state_;

    lan::platform::ServiceBrowserFactory browsers_;
};

} // namespace kirvo
