// The receiver's session over a real TLS connection to a listener on 127.0.0.1: the peer's
// reports cross from the LAN thread to the main thread, the room streams, and once the host ends
// the session goes offline and tries again.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../lan/LanThreadedSupport.h"
#include "ThreadedMain.h"
#include "lan/receiver/RerovevLanReceiver.h"
#include "lan/receiver/platform/TlsSessionPeers.h"
#include "lan/transport/testing/FakeSecretItems.h"

namespace kirvo {
namespace {

// The only route is the master: its id equals masterId, and its kind is "M". The two raw literals
// join into a single JSON object, so the first has to end with a comma.
std::string inventoryReply() {
    return R"({"version":1,"roomId":"local","masterId":"main","authorityEpoch":"7","sessionSerial":"3",)"
           R"("routes":[{"kind":"M","id":"main","name":"Main","sampleRate":48000,"labels":["L","R"]}]})";
}

TEST(LanReceiverSessionThreaded, ARoomStreamsAndAfterItsHostEndsTheSessionTriesAgain) {
    // Any request other than INVENTORY gets "ERR unknown"; the scoped read further down expects
    // exactly that answer.
    auto host = std::make_unique<test::ListenerEnd>(
        [](const LanBytes& request) {
            const std::string reply =
                std::string(request.begin(), request.end()) == "INVENTORY" ? inventoryReply() : "ERR unknown";
            return LanBytes(reply.begin(), reply.end());
        },
        LanListenerLimits{});
    const std::uint16_t port = host->port();
    ASSERT_NE(port, 0);

    // These three outlive the inner block on purpose. Tasks can still be queued in main when the
    // receiver and the loop are destroyed, and the update callback writes to words and states.
    test::ThreadedMain main;
    std::vector<std::string> words;
    std::vector<JsonValue> states;
    {
        // Declared before the receiver, so it is destroyed after it: the peer factory is built on
        // a reference to this loop.
        LanEventLoop loop("kirvo.meter.rerovev.lan.receiver");
        const auto receiver =
            RerovevLanReceiver::make({RerovevLanIdentityStore(std::make_shared<lan::testing::FakeSecretItems>()),
                                      nullptr, nullptr, &main, lan::platform::tlsSessionPeers(loop, nullptr)});
        std::string key;
        // "07" repeated 32 times gives the 64 hex digits of a 32-byte key.
        for (int i = 0; i < 32; ++i) key += "07";
        receiver->rerovev("127.0.0.1", port, key, std::nullopt, true, [&](const JsonValue& state) {
            states.push_back(state);
            words.push_back(*state.findString("state"));
        });
        // The clamp keeps the start iterator within the vector when `from` is larger than the
        // number of words so far.
        const auto saw = [&](std::string_view word, std::size_t from = 0) {
            return std::find(words.begin() + static_cast<long>(std::min(from, words.size())), words.end(), word) !=
                   words.end();
        };
        // The predicate has to run the due tasks itself: updates reach words only from inside
        // runDue(), on this thread, which is why the vectors need no lock.
        ASSERT_TRUE(test::waitUntil([&] {
            main.runDue();
            return saw("streaming");
        }));
        EXPECT_EQ(words.front(), "connecting");
        const auto streaming = std::find(words.begin(), words.end(), "streaming") - words.begin();
        const auto& source = states[static_cast<std::size_t>(streaming)].find("sources")->array()->at(0);
        const std::string room = "127.0.0.1:" + std::to_string(port);
        EXPECT_EQ(
            *source.findString("deviceId"),
            "kirvo:connect:lan|m|" +
                RerovevLanReceiver::digest(std::span(reinterpret_cast<const std::uint8_t*>(room.data()), room.size())) +
                "-master");
        EXPECT_TRUE(receiver->scope());

        // A read from a work thread while the main thread keeps polling.
        std::optional<RerovevLanReceiver::ScopedReply> read;
        // The worker is the only writer of `read`, and the test looks at it only after both joins,
        // so the optional needs no lock.
        std::thread worker([&] {
            read = receiver->scopedRequest(*source.findString("deviceId"), [](const RerovevLanReceiver::Scope& scope,
                                                                              const RerovevLanInventory::Route& route) {
                const std::string request = scope.inventory.loudnessRequest(route);
                return std::optional(LanBytes(request.begin(), request.end()));
            });
        });
        std::atomic<bool> joined = false;
        // Joining the worker here on the main thread would stop runDue() while the read is under
        // way. A second thread does the blocking join and raises the flag instead.
        std::thread waiter([&] {
            worker.join();
            joined = true;
        });
        ASSERT_TRUE(test::waitUntil([&] {
            main.runDue();
            return joined.load();
        }));
        waiter.join();
        ASSERT_TRUE(read);
        EXPECT_EQ(std::string(read->reply.begin(), read->reply.end()), "ERR unknown");

        host.reset();
        // No task runs between the reset and this count, so every word from this index on was
        // reported after the host ended. Without it the first "connecting" would satisfy the wait
        // below.
        const std::size_t lost = words.size();
        ASSERT_TRUE(test::waitUntil([&] {
            main.runDue();
            return saw("offline", lost) && saw("connecting", lost);
        }));
        EXPECT_FALSE(receiver->scope());
        receiver->stop();
        loop.sync([] {});
    }
    // Runs the tasks left over from the session once the receiver and the loop no longer exist.
    main.runDue();
}

} // namespace
} // namespace kirvo
