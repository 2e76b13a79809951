#pragma once
// One fake Zadudiv instance in a broker of its own, publishing to a scripted authority.

#include <memory>
#include <string>

#include "RoomFixtures.h"
#include "ScriptedAuthority.h"
#include "WaitUntil.h"
#include "room/RerovevAuthorityPublisher.h"

namespace kirvo::test {

struct Publishing {
    RerovevBroker broker;
    FakeInstance instance{"rerovev:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"};
    ScriptedAuthority authority{instance.id};
    std::unique_ptr<RerovevAuthorityPublisher> publisher;

    explicit Publishing(RerovevBroker::Role role = RerovevBroker::Role::Master) {
        instance.configure({"L", "R"});
        instance.active = true;
        broker.attach(instance.id, &instance.capture, &instance.active);
        broker.updateIdentity(instance.id, role, "Stem 1", RerovevBroker::Format{48000.0, {"L", "R"}});
    }
    ~Publishing() {
        publisher.reset();
        instance.active = false;
        broker.detach(instance.id);
    }
    void start() {
        publisher = std::make_unique<RerovevAuthorityPublisher>(instance.id, authority.directory(), broker);
    }
    /// Frames of every B upload so far.
    std::int64_t uploadedFrames() const {
        std::int64_t frames = 0;
        for (const Received& r : authority.received("B")) frames += r.header().actualFrames;
        return frames;
    }
};

} // namespace kirvo::test
