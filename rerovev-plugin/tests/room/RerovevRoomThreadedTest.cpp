// Election, grouping, takes and the room server thread against instances that come and go, with
// an audio thread pushing all the while. Run under the thread sanitizer.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RoomFixtures.h"
#include "WaitUntil.h"
#include "room/RerovevRoomServer.h"

namespace {
using kirvo::AnalysisSnapshot;
using Broker = kirvo::RerovevBroker;
namespace test = kirvo::test;

const Broker::Format kStereo{48000.0, {"L", "R"}};
constexpr int kRounds = 12;

/// Instances that attach, push from their own audio thread, and detach before they die, the way
/// processors do.
class Round {
public:
    // Each capture is configured before the broker learns of it, and instances_ is complete before
    // the audio thread starts, because that thread walks the vector without a lock.
    Round(Broker& broker, int round) : broker_(broker) {
        for (int i = 0; i < 3; ++i) {
            auto instance = std::make_unique<test::FakeInstance>("rerovev:" + std::to_string(i));
            instance->configure(kStereo.labels);
            instance->active = true;
            broker.attach(instance->id, &instance->capture, &instance->active);
            // Two stems share a group; the third alternates between Master and Stem.
            const bool master = i == 2 && round % 2 == 0;
            // Even rounds register the third instance as Master and odd rounds as Stem, so the
            // election has a different outcome to reach from round to round.
            broker.updateIdentity(instance->id, master ? Broker::Role::Master : Broker::Role::Stem, "Drums", kStereo);
            instances_.push_back(std::move(instance));
        }
        audio_ = std::thread([this] {
            std::int64_t position = 0;
            while (!stop_.load()) {
                // Positions run 0, 256, 512 and so on, so each instance sees an unbroken host
                // timeline.
                for (auto& instance : instances_) instance->push(256, 0.125f, position);
                position += 256;
                std::this_thread::yield();
            }
        });
    }

    // Instances are detached while the audio thread still pushes into them, which is the race
    // under test. Their memory goes only after the detach and the join; a thread still joinable at
    // destruction would end the process.
    ~Round() {
        for (auto& instance : instances_) {
            instance->active = false;
            broker_.detach(instance->id);
        }
        stop_ = true;
        audio_.join();
    }

    test::FakeInstance& instance(int i) { return *instances_[static_cast<std::size_t>(i)]; }

private:
    Broker& broker_;
    std::vector<std::unique_ptr<test::FakeInstance>> instances_;
    std::atomic<bool> stop_{false};
    std::thread audio_;
};

TEST(RerovevBrokerThreaded, TakesElectionAndGroupingRaceDetach) {
    Broker broker;
    std::atomic<bool> stop{false};
    std::atomic<int> takes{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            // Each reader has its own window, so the readers share only the broker and the two
            // atomics.
            AnalysisSnapshot window;
            while (!stop.load()) {
                if (broker.take("rerovev:0", window, 512)) ++takes;
                if (broker.takeGroup("stem-1", window, 256)) ++takes;
                broker.sources();
                broker.groups();
                broker.roleStatus("rerovev:2");
            }
        });
    }
    for (int round = 0; round < kRounds; ++round) {
        Round instances(broker, round);
        const int before = takes.load();
        // At least one take must be counted after this round's instances attached, otherwise a
        // round could end before any reader had met them.
        ASSERT_TRUE(test::waitUntil([&] { return takes.load() > before; }));
        instances.instance(1).active = false;
        instances.instance(1).active = true;
        // Moves the third instance to another stem name while takes are running, so grouping
        // changes under the readers.
        broker.updateIdentity("rerovev:2", Broker::Role::Stem, "Bass", kStereo);
    }
    stop = true;
    for (auto& reader : readers) reader.join();
    // Each Round detached its three instances on leaving its scope, so none may remain.
    EXPECT_TRUE(broker.sources().empty());
}

TEST(RerovevRoomServerThreaded, ServesWhileInstancesComeAndGo) {
    test::TempDirectory directory;
    Broker broker;
    kirvo::RerovevRoomServer server(broker);
    server.ensureStarted(directory.path);
    ASSERT_TRUE(server.started());

    std::atomic<bool> stop{false};
    std::atomic<int> served{0};
    std::atomic<int> malformed{0};
    std::thread client([&] {
        const char* paths[] = {"/sources", "/groups", "/pcm/rerovev:0/256", "/group/stem-1/256"};
        for (int i = 0; !stop.load(); ++i) {
            const std::string reply = test::httpExchange(server.port(), test::getRequest(paths[i % 4], server.token()));
            const std::string status = test::statusLine(reply);
            if (status == "HTTP/1.0 200 OK") {
                ++served;
            } else if (status != "HTTP/1.0 503 Unavailable") {
                ++malformed;
            }
        }
    });
    for (int round = 0; round < kRounds; ++round) {
        Round instances(broker, round);
        const int before = served.load();
        // Asks for five more good replies. The client cycles through four paths, so that takes
        // more than one full cycle.
        ASSERT_TRUE(test::waitUntil([&] { return served.load() > before + 4; }));
    }
    stop = true;
    client.join();
    EXPECT_EQ(malformed.load(), 0);
}

} // namespace
