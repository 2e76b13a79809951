#pragma once

// What the LAN room commands use of the share (the host side) and the receiver (the joining
// side), and the stand-ins the application uses until those exist: a share that is "off" and
// finds no interface, a receiver that is "off" and whose discovery is "unavailable". Main thread;
// the update and discovery functions are called on the main thread with the objects' own state
// objects, which the commands pass to the page unchanged.

#include "json/JsonValue.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kirvo {

/// The Bonjour type of a shared room.
inline constexpr std::string_view kLanRoomServiceType = "_kirvo-meter._tcp";

/// One private IPv4 interface of the machine.
struct LanInterface {
    std::string name;
    std::string address; ///< dotted IPv4 text
    bool operator==(const LanInterface&) const = default;
};

class LanShare {
public:
    using Update = std::function<void(const JsonValue& state)>;
    virtual ~LanShare() = default;
    /// The machine's private IPv4 interfaces, sorted; read afresh at every call.
    virtual std::vector<LanInterface> interfaces() = 0;
    /// The current state object ({"state":"off"} at first).
    virtual JsonValue status() = 0;
    /// Stops any sharing, then shares the room in root on address; every state goes to update.
    virtual void start(const std::string& address, const std::string& root, bool advertise, bool allowReset,
                       bool allowHeal, bool allowBusFormat, Update update) = 0;
    /// Stops sharing; the status is {"state":"off"} afterwards.
    virtual void stop() = 0;
};

class LanReceiver {
public:
    /// A discovery report or a receiver state object.
    using Report = std::function<void(const JsonValue& state)>;
    virtual ~LanReceiver() = default;
    virtual JsonValue status() = 0;
    virtual void restoreRoom(bool allowLoopback, const std::string& serviceType, Report discovery, Report update) = 0;
    virtual void browse(const std::string& serviceType, Report discovery) = 0;
    virtual void stopBrowsing(bool force) = 0;
    /// Joins a room found by discovery.
    virtual void rerovev(const std::string& discovered, const std::string& key, std::optional<bool> remember,
                         Report update) = 0;
    /// Joins a room by address.
    virtual void rerovev(const std::string& host, std::int64_t port, const std::string& key,
                         std::optional<bool> remember, bool allowLoopback, Report update) = 0;
    virtual void reconnect(Report discovery, Report update) = 0;
    virtual void leave(Report update) = 0;
    /// Ends any session and its retries (at termination).
    virtual void stop() = 0;
};

inline JsonValue lanStateOff() {
    return JsonValue(JsonValue::Object{{"state", "off"}});
}

/// A share that cannot run yet.
class NoLanShare final : public LanShare {
public:
    std::vector<LanInterface> interfaces() override { return {}; }
    JsonValue status() override { return lanStateOff(); }
    void start(const std::string&, const std::string&, bool, bool, bool, bool, Update) override {}
    void stop() override {}
};

/// A receiver that cannot join yet: its state stays "off" and discovery is "unavailable".
class NoLanReceiver final : public LanReceiver {
public:
    JsonValue status() override { return off(); }
    void restoreRoom(bool, const std::string&, Report discovery, Report update) override {
        discovery(unavailable());
        update(off());
    }
    void browse(const std::string&, Report discovery) override { discovery(unavailable()); }
    void stopBrowsing(bool) override {}
    void rerovev(const std::string&, const std::string&, std::optional<bool>, Report update) override { update(off()); }
    void rerovev(const std::string&, std::int64_t, const std::string&, std::optional<bool>, bool,
                 Report update) override {
        update(off());
    }
    void reconnect(Report discovery, Report update) override {
        discovery(unavailable());
        update(off());
    }
    void leave(Report update) override { update(off()); }
    void stop() override {}

private:
    static JsonValue off() { return JsonValue(JsonValue::Object{{"state", "off"}, {"sources", JsonValue::Array{}}}); }
    static JsonValue unavailable() {
        return JsonValue(JsonValue::Object{{"state", "unavailable"}, {"rooms", JsonValue::Array{}}});
    }
};

} // namespace kirvo
