#pragma once

// The service-discovery daemon as the room advertiser sees it: one record of one service at a
// time, its fate reported back. AvahiPublisher.h makes the real one (Avahi on a GLib main
// context); testing/FakeServicePublisher.h a scripted one. Every call and every event happens on
// the thread that runs the publisher's loop.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kirvo::lan::platform {

class ServicePublisher {
public:
    enum class Daemon {
        waiting, ///< not (or no longer) reachable; records are gone until it is running again
        running,
        failed, ///< given up for good: the share runs unadvertised
    };
    enum class Group { established, collision, failed };
    enum class Publish { committed, collision, failed };
    struct Events {
        std::function<void(Daemon)> daemon;
        std::function<void(Group)> group;
    };

    /// Any interface, in the daemon's terms.
    static constexpr int anyInterface = -1;

    virtual ~ServicePublisher() = default;
    /// Connects; events follow, perhaps before this returns.
    virtual void start(Events events) = 0;
    /// Replaces the record by one IPv4 service (default domain, no TXT) and commits it; collision
    /// when the name is taken on this machine already.
    virtual Publish publish(int interfaceIndex, const std::string& name, std::string_view type, std::uint16_t port) = 0;
    /// Removes the record.
    virtual void unpublish() = 0;
    /// The next name to try after `name` collided ("Name" → "Name #2" → "Name #3" …).
    virtual std::string alternativeName(const std::string& name) = 0;
};

} // namespace kirvo::lan::platform
