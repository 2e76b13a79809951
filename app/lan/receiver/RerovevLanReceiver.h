#pragma once

// The receiving side of LAN room sharing: one instance per application. It finds shared rooms
// through the service-discovery daemon, joins one of them (by discovery or by host and port),
// remembers it in the key store, and keeps the session: the peer's states, retries after a loss
// and the inventory poll. Everything runs on the main thread except what touches `scope`, which
// `lock` guards, and the key store's reads and writes, which run on the persistence queue.
// Handlers hold the receiver weakly and carry the token they were made with (`discoveryOwner`
// for the browse, `owner` for the session, `selectionID` for pin changes), so reports of a
// browse, session or selection that has ended do nothing.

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

#include "input/MainExecutor.h"
#include "input/exec/SerialQueue.h"
#include "json/JsonValue.h"
#include "lan/LanConnection.h"
#include "lan/LanReplies.h"
#include "lan/RerovevLanInventory.h"
#include "lan/RerovevLanPeer.h"
#include "lan/RerovevLanTransport.h"
#include "lan/receiver/LanSessionPeer.h"
#include "lan/receiver/PeerExchange.h"
#include "lan/receiver/platform/ServiceBrowser.h"
#include "lan/transport/PairingKeyText.h"
#include "lan/transport/RerovevLanIdentityStore.h"
#include "lan/transport/RerovevLanSavedRoom.h"
#include "room/RerovevRoomClient.h"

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
        std::shared_ptr<LanSessionPeer> peer;
        RerovevLanInventory inventory;
        std::string roomKey;
        std::map<std::string, RerovevLanInventory::Route> uids;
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

    /// A host a manual join accepts: `text` is the dotted address or the lower-cased name.
    struct LocalHost {
        std::string text;
        std::optional<std::uint32_t> ipv4; ///< host order
        LanEndpoint endpoint(std::uint16_t port) const;
    };

    using Clock = std::chrono::steady_clock;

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
        /// The main thread's timer, which every session step and continuation runs on; must
        /// outlive the receiver. Without it (or without peers) no session opens.
        MainExecutor* main = nullptr;
        LanSessionPeerFactory peers{};
        /// The clock of the Bonjour retry time (the manual executor's in tests).
        std::function<Clock::time_point()> now = [] { return Clock::now(); };
        /// How long a scoped request waits for its reply (tests shorten it).
        std::chrono::milliseconds replyWait = scopedReplyWait;
        /// How every request waits for its reply (real time; tests script it).
        std::shared_ptr<ReplyClock> replyClock = std::make_shared<ReplyClock>();
    };

    /// Messages of refused joins and of the remembered room.
    static constexpr std::string_view noRoomMessage = "Choose an available room and enter its pairing key.";
    static constexpr std::string_view keyMismatchMessage = "The pairing key does not match this room.";
    static constexpr std::string_view badManualMessage = "Enter a local host, port and pairing key.";
    static constexpr std::string_view unstableRoomMessage =
        "This room does not advertise a stable identity. It will not be remembered.";
    static constexpr std::string_view saveFailedMessage = "Joined. The room could not be saved in the key store.";
    static constexpr std::string_view removeFailedMessage = "The saved room could not be removed from the key store.";
    static constexpr std::string_view savedRoomName = "Saved room";
    /// The longest ".local" host name a manual join accepts, in bytes.
    static constexpr std::size_t maxHostBytes = 253;
    /// The inventory poll's period and the wait before a lost room is tried again.
    static constexpr std::chrono::milliseconds pollInterval{650};
    static constexpr std::chrono::milliseconds retryDelay{2000};
    /// The longest a scoped request waits for its reply; the peer's own deadline is longer.
    static constexpr std::chrono::milliseconds scopedReplyWait{1000};

    /// A reply with the scope and route its request was built from.
    struct ScopedReply {
        LanBytes reply;
        Scope scope;
        RerovevLanInventory::Route route;
    };
    /// Builds a request from a scope and a route; nothing when it must not be sent.
    using RequestMaker = std::function<std::optional<LanBytes>(const Scope&, const RerovevLanInventory::Route&)>;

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
    /// Opens the selected Bonjour room once one of its advertisements is listed, moving on to the
    /// next advertisement of the same room at each try.
    void tryBonjourSelection();

    /// Joins a discovered room; a refusal answers {"state":"error",...} and changes nothing.
    /// `remember`: none leaves the remembered room alone, true remembers this one, false forgets.
    void rerovev(const std::string& discovered, std::string_view keyText, std::optional<bool> remember, Update update);
    /// Joins a room by host and port.
    void rerovev(const std::string& host, std::int64_t port, std::string_view keyText, std::optional<bool> remember,
                 bool allowLoopback, Update update);
    /// Reopens the remembered room (when no session runs).
    void restoreRoom(bool allowLoopback, Update discovery, Update update,
                     std::string_view serviceType = RerovevLanTransport::serviceType);
    /// Reopens the current room with a fresh session.
    void reconnect(Update discovery, Update update);
    /// Ends the session and forgets the remembered room.
    void leave(Update update);
    /// Ends the session without any callback; the browse keeps running.
    void stop();

    /// {"state":"off","sources":[]}.
    static JsonValue offState();
    /// The session scope (a copy), none unless a room streams.
    std::optional<Scope> scope() const;
    /// One request on the session's peer for the route of `uid`, built by `make` from the current
    /// scope; the reply only when it came within the wait and the session, the room's authority
    /// epoch and session serial and the route are still those of the request. Blocks for at most
    /// the reply wait: never call it on the main thread or the peer's queue.
    std::optional<ScopedReply> scopedRequest(std::string_view uid, const RequestMaker& make) const;

    /// The accepted form of a manual host, or nothing.
    static std::optional<LocalHost> localHost(std::string_view host, bool allowLoopback);
    /// True when some byte is not a lower-case ASCII letter, a digit, "-" or ".".
    static bool hasInvalidHostByte(std::string_view host) noexcept;
    static std::string uid(const RerovevLanInventory::Route& route, std::string_view roomKey);
    static std::string streamID(const Scope& scope, const RerovevLanInventory::Route& route, std::int64_t delayMs);
    /// The page's source entries of an inventory, in route order.
    static JsonValue::Array sources(const RerovevLanInventory& inventory, std::string_view roomKey);
    /// The device rows of the joined room's routes, in inventory order (none without a scope).
    JsonValue::Array nativeSources() const;
    /// The native input's record of a LAN uid's route.
    std::optional<RerovevRoomClient::Source> source(const std::string& uid) const;
    /// The newest window of a LAN source, continuing from `since` only within the same stream.
    /// Blocks like scopedRequest.
    std::optional<RerovevRoomClient::PCM> takeNativePCM(const RerovevRoomClient::Source& source, std::int64_t frames,
                                                        const std::optional<RerovevRoomClient::PCMCursor>& since,
                                                        std::int64_t stemDelayMs) const;
    /// One analysis packet of a LAN uid, undecoded (the page decodes it). Blocks like scopedRequest.
    std::optional<LanBytes> takePCM(const std::string& uid, std::int64_t frames, std::int64_t stemDelayMs) const;
    /// A LOUDNESS or history reply (one JSON object) with the scope and route it was pinned to.
    struct JsonReply {
        std::string json;
        Scope scope;
        RerovevLanInventory::Route route;
    };
    /// The master's programme summary for the native input.
    std::optional<RerovevRoomClient::Programme> programme(const std::string& uid) const;
    /// The loudness JSON of a master or group for the page, under the source's alias.
    std::optional<LanBytes> loudnessWire(const std::string& uid) const;
    /// The plain RMS of a route, under the source's alias, when the room offers it.
    std::optional<RerovevRoomClient::PlainRms> plainRms(const std::string& uid) const;
    /// A LOUDNESS reply naming the route, the pinned epoch and a canonical session serial (the
    /// inventory's own for the master).
    std::optional<JsonReply> readLoudness(const std::string& uid) const;
    /// A history read: nothing is sent unless `epoch` is the room's (and, for the master,
    /// `session` its session serial); the reply must name the route, the session and the epoch.
    std::optional<JsonReply> readHistory(const std::string& uid, const std::string& session, const std::string& epoch,
                                         const RequestMaker& make) const;
    /// The master's newest hops of the programme's session, projected onto the radar.
    std::optional<RerovevRoomClient::ProgrammeRadar>
    programmeRadar(const std::string& uid, const RerovevRoomClient::Programme& programme) const;
    std::optional<RerovevRoomClient::ProgrammeDistribution>
    programmeDistribution(const std::string& uid, std::uint64_t session, const std::string& epoch) const;
    std::optional<RerovevRoomClient::ProgrammeTimelinePage>
    programmeTimeline(const std::string& uid, std::uint64_t session, const std::string& epoch,
                      std::optional<std::uint64_t> afterIndex, std::int64_t limit) const;
    /// History replies for the page under the source's alias; the archive is the master's only,
    /// the radar wire a group's only.
    std::optional<LanBytes> archiveWire(const std::string& uid, const std::string& session, const std::string& epoch,
                                        const std::vector<std::string>& fields) const;
    std::optional<LanBytes> radarWire(const std::string& uid, const std::string& session, const std::string& epoch,
                                      const std::string& after, std::int64_t rate) const;
    std::optional<LanBytes> distributionWire(const std::string& uid, const std::string& session,
                                             const std::string& epoch) const;
    std::optional<LanBytes> timelineWire(const std::string& uid, const std::string& session, const std::string& epoch,
                                         const std::string& after, std::int64_t limit, std::int64_t rate) const;
    /// `reply` (one JSON object) with "sourceId" set to the uid's alias, its last "|" piece.
    static std::optional<LanBytes> aliasWire(std::string_view reply, std::string_view uid);
    /// The longest LOUDNESS and RMS replies read.
    static constexpr std::size_t maxLoudnessReply = lan::maxLoudnessReply;
    static constexpr std::size_t maxPlainRmsReply = lan::maxPlainRmsReply;

    /// The stem delay a native pull asks for: the requested one only for a group of a room that
    /// offers timed windows with stem sync.
    static std::int64_t nativeStemDelay(const RerovevLanInventory& inventory, const RerovevLanInventory::Route& route,
                                        std::int64_t requested);
    /// The room offers its bus-format control and the route has 8, 10 or 14 channels.
    static bool canBusFormat(const RerovevLanInventory& inventory, const RerovevLanInventory::Route& route);

    /// True when every member has a queued request for `format` (or for no stated format).
    static bool busFormatQueued(const std::vector<RerovevRoomClient::BusFormatMember>& members, std::int64_t format);

    // Room commands: each is sent only while the page's epoch (and session or selection) still
    // names the joined room. They block (reset 1.5 s, bus format up to 4.6 s): never on the main
    // thread or the peer's queue.
    enum class ResetOutcome { accepted, refused, unknown };
    static std::string_view resetOutcomeText(ResetOutcome outcome);
    static std::optional<ResetOutcome> resetOutcome(std::string_view text);
    /// RESET of a route; only the reply "OK" is "accepted", silence "unknown".
    ResetOutcome resetRoute(const std::string& uid, const std::string& session, const std::string& epoch) const;
    /// [uid, "get"] or [uid, "set", epoch, selection, format]: the same reply objects a local
    /// route's bus-format request gives.
    JsonValue busFormat(const std::vector<std::string>& params) const;
    /// A heal of the master ([uid, verb, session, epoch, fields…]): the reply object under the
    /// source's alias, or nothing (refusals included). Blocks up to 4 s, or 17 s for an apply.
    std::optional<LanBytes> heal(const std::vector<std::string>& params) const;
    static constexpr std::chrono::seconds healTimeout{3};
    static constexpr std::chrono::seconds healApplyTimeout{16};
    static constexpr std::chrono::seconds healGrace{1};
    static constexpr std::chrono::milliseconds formatPollWindow{2500};
    static constexpr std::chrono::milliseconds formatPollPause{100};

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

    /// The reset's wait: one and a half reply waits (1.5 s).
    std::chrono::nanoseconds resetWait() const { return replyWait_ * 3 / 2; }
    /// One bus-format exchange, awaited until `deadline` but at most the reply wait.
    std::optional<LanBytes> formatReply(LanSessionPeer& peer, const std::vector<std::string>& fields,
                                        Clock::time_point deadline) const;
    /// One member's word from its FORMATSTATUS reply.
    static std::string memberOutcome(const std::optional<LanBytes>& reply,
                                     const RerovevRoomClient::BusFormatMember& member, std::string_view epoch,
                                     std::int64_t format);

    // The session.
    void open_(const LanEndpoint& endpoint, const std::vector<std::uint8_t>& key, const std::string& roomKey, Token id,
               const Update& update);
    void onPeerState_(const std::shared_ptr<LanSessionPeer>& peer, LanSessionPeer::State state, Token id,
                      const Update& update);
    void poll_(const std::shared_ptr<LanSessionPeer>& peer, Token id, const std::string& roomKey, const Update& update);
    void onInventory_(const std::shared_ptr<LanSessionPeer>& peer, std::optional<RerovevLanInventory> inventory,
                      Token id, const std::string& roomKey, const Update& update);
    /// True while `peer` is the ready peer of session `id`.
    bool current_(const std::shared_ptr<LanSessionPeer>& peer, Token id) const {
        return owner_ == id && peer_ == peer && peerReady_;
    }
    void setScope_(std::optional<Scope> scope);
    /// Runs `task` on the main thread `delay` from now, while the receiver exists.
    void onMain_(std::chrono::milliseconds delay, std::function<void(RerovevLanReceiver&)> task);

    // Joining.
    void openManual_(const RerovevLanSavedRoom& pin, std::optional<PinChange> change, bool restored, bool allowLoopback,
                     const Update& update);
    void publish_(std::string_view word, JsonValue::Array sources, const Update& update);
    void applyPinChange_(const PinChange& change, Update update);
    void closePeer_();
    static JsonValue error_(std::string_view message);
    std::optional<JsonReply> readRadar_(const std::string& uid, const std::string& session, const std::string& epoch,
                                        const std::string& after, std::int64_t rate) const;
    std::optional<JsonReply> readTimeline_(const std::string& uid, const std::string& session, const std::string& epoch,
                                           const std::string& after, std::int64_t limit, std::int64_t rate) const;

    friend struct RerovevLanReceiverProbe; // tests set a selection the joins would make

    // The members of the receiver's record; the session uses most of them.
    mutable std::mutex lock_; ///< guards scope_ only
    RerovevLanIdentityStore store_;
    std::shared_ptr<SerialQueue> persistence_;
    std::optional<ManualSelection> manualSelection_;
    std::optional<BonjourSelection> bonjourSelection_;
    Update bonjourUpdate_;
    Clock::time_point bonjourRetryAfter_ = Clock::time_point::min();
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
    std::shared_ptr<LanSessionPeer> peer_;
    bool hasJoined_ = false;
    JsonValue state_;

    lan::platform::ServiceBrowserFactory browsers_;
    MainExecutor* main_;
    LanSessionPeerFactory peers_;
    std::function<Clock::time_point()> now_;
    const std::chrono::milliseconds replyWait_;
    const std::shared_ptr<ReplyClock> replyClock_;
    /// `peer_` reported ready and has not ended since.
    bool peerReady_ = false;
};

} // namespace kirvo
