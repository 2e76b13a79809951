/*
 * Keeps one wanted service record published through the publisher it owns and follows its fate in
 * state_. A set port_ means a record is wanted; without one, events change nothing but the daemon
 * flags. Publishing begins in advertise, when the daemon comes up, or after a collision, and group
 * events then settle the outcome.
 */
#include "lan/host/RoomAdvertiser.h"

#include "shell/LanServices.h"

namespace kirvo::lan {

using Publisher = platform::ServicePublisher;

RoomAdvertiser::RoomAdvertiser(std::unique_ptr<Publisher> publisher, int interfaceIndex)
    : publisher_(std::move(publisher)), interfaceIndex_(interfaceIndex) {
    // Started in the body, once every member is initialised, because the first daemon event may
    // come before start returns. The callbacks hold this, so the object must stay at its address.
    publisher_->start({[this](Publisher::Daemon d) { onDaemon(d); }, [this](Publisher::Group g) { onGroup(g); }});
}

void RoomAdvertiser::advertise(const std::string& name, std::uint16_t port) {
    name_ = name;
    port_ = port;
    renames_ = 0;
    if (daemonFailed_) {
        state_ = State::failed;
    } else if (daemonRunning_) {
        publish();
    } else {
        state_ = State::waiting;
    }
}

void RoomAdvertiser::withdraw() {
    port_.reset();
    publisher_->unpublish();
    state_ = State::idle;
}

void RoomAdvertiser::onDaemon(Publisher::Daemon daemon) {
    // Noted even when no record is wanted, so that a later advertise knows whether to publish,
    // wait or fail.
    daemonRunning_ = daemon == Publisher::Daemon::running;
    daemonFailed_ = daemon == Publisher::Daemon::failed;
    if (!port_) return;
    switch (daemon) {
    case Publisher::Daemon::running:
        publish();
        break;
    case Publisher::Daemon::waiting:
        state_ = State::waiting;
        break;
    case Publisher::Daemon::failed:
        state_ = State::failed;
        break;
    }
}

void RoomAdvertiser::onGroup(Publisher::Group group) {
    if (!port_) return;
    switch (group) {
    case Publisher::Group::established:
        state_ = State::established;
        break;
    case Publisher::Group::collision:
        // Another machine holds the name: the next one is published in its place.
        publisher_->unpublish();
        if (nextName()) publish();
        break;
    case Publisher::Group::failed:
        publisher_->unpublish();
        state_ = State::failed;
        break;
    }
}

void RoomAdvertiser::publish() {
    for (;;) {
        switch (publisher_->publish(interfaceIndex_, name_, kLanRoomServiceType, *port_)) {
        case Publisher::Publish::committed:
            state_ = State::registering;
            return;
        case Publisher::Publish::failed:
            state_ = State::failed;
            return;
        case Publisher::Publish::collision:
            // A name taken on this machine is known at once, so the retry happens here; a clash
            // with another machine arrives later through onGroup.
            if (!nextName()) return;
            break;
        }
    }
}

bool RoomAdvertiser::nextName() {
    // With 32 renames at most 33 names are tried, the first included. Only advertise resets the
    // count; a returning daemon does not.
    if (renames_ >= maxRenames) {
        state_ = State::failed;
        return false;
    }
    ++renames_;
    name_ = publisher_->alternativeName(name_);
    return true;
}

} // namespace kirvo::lan
