// The room commands of a joined room over a real TLS connection on 127.0.0.1: the sharing host's
// listener and gateway in front of a scripted room-warden. Each command blocks on a work thread
// while the main thread keeps polling the room.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../lan/LanThreadedSupport.h"
#include "BusFormatReplies.h"
#include "ReceiverSessionFixture.h"
#include "ThreadedMain.h"
#include "lan/LanGateway.h"
#include "lan/receiver/platform/TlsSessionPeers.h"

namespace kirvo {
namespace {

using Reply = RerovevRoomClient::AuthorityReply;

/// room-warden behind the gateway: the room's inventory, and each command word's answer, with
/// every member applying the change it was asked for. Called on the listener's workers.
class Warden {
public:
    std::optional<Reply> operator()(std::string_view command) {
        {
            // The lock covers just the record, which the test thread also reads through
            // commands(). The answers below depend on the command alone.
            const std::lock_guard lock(mutex_);
            commands_.emplace_back(command);
        }
        const auto word = command.substr(0, command.find('\t'));
        if (word == "LANLIST") {
            // The inventory travels as a header with its byte count, followed by the bytes as the
            // body.
            const std::string inventory = test::inventory("");
            return Reply{"DATA\t" + std::to_string(inventory.size()),
                         std::vector<std::uint8_t>(inventory.begin(), inventory.end())};
        }
        if (word == "LANRESET") return Reply{"OK", {}};
        if (word == "LANFORMATGET") return Reply{test::groupReply(test::member("a", 0), test::member("b", 0)), {}};
        // The change is only queued here, with request 41 for member a and 42 for b. The receiver
        // has to ask for the status of each to learn that it was applied.
        if (word == "LANFORMATSET")
            return Reply{test::groupReply(test::member("a", 0, "queued", "41", R"(,"requestedFormat":1)"),
                                          test::member("b", 0, "queued", "42", R"(,"requestedFormat":1)")),
                         {}};
        if (word == "LANFORMATSTATUS") {
            // The request number is the last tab-separated field: a command ending in 41 is
            // answered for member a, others for b.
            const auto request = command.substr(command.rfind('\t') + 1);
            const std::string id = request == "41" ? "a" : "b";
            return Reply{test::member(id, 1, "applied", request, R"(,"requestedFormat":1)"), {}};
        }
        if (word == "LANHEALINFO")
            return Reply{R"({"sourceId":"main","sessionSerial":"3","resetAuthorityEpoch":"7"})", {}};
        return Reply{"ERR invalid", {}};
    }
    // Returns copies of the recorded commands that begin with the word, taken under the lock, in
    // order of arrival.
    std::vector<std::string> commands(std::string_view word) {
        const std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& command : commands_)
            if (command.starts_with(word)) out.push_back(command);
        return out;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> commands_;
};

TEST(LanCommandsReceiverThreaded, ResetFormatChangeAndHealRoundTripThroughTheSharingHost) {
    // Declared before the host, whose handler refers to it from the listener's workers, so it is
    // destroyed after the host.
    Warden warden;
    const LanPermissions permissions{true, true, true};
    test::ListenerEnd host(
        [&warden, permissions](const LanBytes& request) {
            // The gateway turns the receiver's request into a room-warden command line. The
            // scripted warden needs only that line, so the other two arguments are dropped.
            return lanGatewayReply(
                request, "local", "/unused", permissions,
                [&warden](std::string_view command, const std::string&, std::int64_t) { return warden(command); });
        },
        LanListenerLimits{});
    ASSERT_NE(host.port(), 0);

    test::ThreadedMain main;
    std::atomic<bool> streaming = false;
    LanEventLoop loop("kirvo.meter.rerovev.lan.receiver");
    const auto receiver =
        RerovevLanReceiver::make({RerovevLanIdentityStore(std::make_shared<lan::testing::FakeSecretItems>()), nullptr,
                                  nullptr, &main, lan::platform::tlsSessionPeers(loop, nullptr)});
    std::string key;
    for (int i = 0; i < 32; ++i) key += "07";
    receiver->rerovev("127.0.0.1", host.port(), key, std::nullopt, true, [&streaming](const JsonValue& state) {
        if (*state.findString("state") == "streaming") streaming = true;
    });
    // The receiver's work for the main thread runs only when runDue is called, so the wait has to
    // pump it. The commands below need the room to be streaming first.
    ASSERT_TRUE(test::waitUntil([&] {
        main.runDue();
        return streaming.load();
    }));

    // The receiver's ids contain a digest of the address and port, and the group id one of the bus
    // name. The port is known only at run time, so the ids are computed here.
    const std::string room = test::digestOf("127.0.0.1:" + std::to_string(host.port()));
    const std::string master = "kirvo:connect:lan|m|" + room + "-master";
    const std::string group = "kirvo:connect:lan|g|" + room + "-" + test::digestOf("bus-1");
    // Plain variables are enough for the results: the worker writes them and the test reads them
    // after the join.
    std::optional<RerovevLanReceiver::ResetOutcome> reset;
    std::string format;
    std::optional<LanBytes> healed;
    std::atomic<bool> done = false;
    std::thread worker([&] {
        reset = receiver->resetRoute(group, "99", "7");
        format = receiver->busFormat({group, "set", "7", std::string(test::kSelection), "1"}).toJson();
        healed = receiver->heal({master, "info", "3", "7"});
        done = true;
    });
    const bool finished = test::waitUntil([&] {
        main.runDue();
        return done.load();
    });
    // Joins before the assertion, because a failed ASSERT returns from the test and destroying a
    // thread that is still joinable ends the whole program.
    worker.join();
    ASSERT_TRUE(finished);

    EXPECT_EQ(reset, RerovevLanReceiver::ResetOutcome::accepted);
    // Both members read applied, not queued: busFormat returns after following each request to its
    // final status.
    EXPECT_EQ(format, R"({"uid":")" + group + R"(","outcome":"applied","members":["applied","applied"]})");
    ASSERT_TRUE(healed);
    // The warden answered with the source id main; the reply that arrives names the receiver's own
    // id for the master, while the other fields come through unchanged.
    EXPECT_EQ(std::string(healed->begin(), healed->end()),
              R"({"sourceId":")" + room + R"(-master","sessionSerial":"3","resetAuthorityEpoch":"7"})");
    // Every command reached room-warden in its scoped form, the member status reads included.
    EXPECT_EQ(warden.commands("LANRESET"), std::vector<std::string>{"LANRESET\tlocal\tmain\t7\t3\tG\tbus-1\t99"});
    // One status read per member, carrying the request numbers from the answer to the set command.
    // The 3 is the session serial and the 7 the authority epoch.
    EXPECT_EQ(warden.commands("LANFORMATSTATUS"),
              (std::vector<std::string>{"LANFORMATSTATUS\tlocal\tmain\t7\t3\tS\ta\t41",
                                        "LANFORMATSTATUS\tlocal\tmain\t7\t3\tS\tb\t42"}));
    EXPECT_EQ(warden.commands("LANHEALINFO"), std::vector<std::string>{"LANHEALINFO\tlocal\tM\tmain\t3\t7"});

    // Stops the receiver first, then passes an empty task through its loop and runs what is due on
    // the main thread, while the objects these use still exist.
    receiver->stop();
    loop.sync([] {});
    main.runDue();
}

} // namespace
} // namespace kirvo
