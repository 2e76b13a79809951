#pragma once

// The advertisement of a shared room: one IPv4 record of the service type "_kirvo-meter._tcp" in
// the default domain, without TXT, on the share's interface, published once the listener knows
// its port. A name taken by another machine is replaced by the daemon's alternative name and
// published again; a daemon that goes away and comes back gets the record again. Without a
// daemon nothing is published and the share runs unadvertised: no failure reaches the share.
//
// Every call is made on the thread that runs the publisher's loop (the application's main loop).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "lan/host/platform/ServicePublisher.h"

namespace kirvo::lan {

class RoomAdvertiser {
public:
    enum class State {
        idle,        ///< nothing asked for
        waiting,     ///< asked for; the daemon is not running (yet)
        registering, ///< committed; the daemon has not confirmed it
        established, ///< the record is public
        failed,      ///< given up; the share goes on unadvertised
    };

    /// Renames tried for one advertisement before it is given up.
    static constexpr int maxRenames = 32;

    /// `interfaceIndex`: the share's interface, or ServicePublisher::anyInterface.
    RoomAdvertiser(std::unique_ptr<platform::ServicePublisher> publisher, int interfaceIndex);

    /// Publishes the room `name` on `port` (replacing any earlier advertisement).
    void advertise(const std::string& name, std::uint16_t port);
    /// Removes the record; later daemon events publish nothing.
    void withdraw();

    State state() const noexcept { return state_; }
    /// The name published or being published (after any renames).
    const std::string& name() const noexcept { return name_; }

private:
    void onDaemon(platform::ServicePublisher::Daemon daemon);
    void onGroup(platform::ServicePublisher::Group group);
    void publish();
    /// Moves to the daemon's alternative name; false (and failed) once the renames are used up.
    bool nextName();

    std::unique_ptr<platform::ServicePublisher> publisher_;
    const int interfaceIndex_;
    bool daemonRunning_ = false;
    bool daemonFailed_ = false;
    std::optional<std::uint16_t> port_; ///< set while an advertisement is wanted
    std::string name_;
    int renames_ = 0;
    State state_ = State::idle;
};

} // namespace kirvo::lan
