// The sharing host on manual queues: the room check, the key, the lease, the listener's reports
// and the gateway behind it, each failing step's message with nothing held, and the generation
// token that silences an abandoned start. The leases are real files where their refusals matter.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "FakeLan.h"
#include "input/exec/ManualWork.h"
#include "lan/RerovevLanTransport.h"
#include "lan/host/testing/FakeServicePublisher.h"
#include "lan/host/testing/FakeShareLeases.h"
#include "lan/share/QueuedRoomAdvertiser.h"
#include "lan/share/RerovevLanShare.h"
#include "lan/transport/testing/FakeSecretItems.h"

namespace kirvo::test {
namespace {

using namespace std::chrono_literals;
using Share = RerovevLanShare;
using Reply = RerovevRoomClient::AuthorityReply;
using Publisher = lan::platform::ServicePublisher;

// The room has a master but no routes, and the share still starts: the room check asks for a
// master, not for something to listen to.
constexpr std::string_view inventoryJson =
    R"({"version":1,"roomId":"r1","masterId":"m1","authorityEpoch":"3","sessionSerial":"4","routes":[]})";

// Mirrors a data reply, a line with the body's byte count and then the body itself. For
// {"masterId":7} the line is "DATA\t14".
Reply dataReply(std::string_view json) {
    return {"DATA\t" + std::to_string(json.size()), std::vector<std::uint8_t>(json.begin(), json.end())};
}

std::string stateOf(const JsonValue& status) {
    const auto* state = status.findString("state");
    return state ? *state : "";
}
// An empty result means the status carries no message. The lease test below relies on that to tell
// a start that got through from a refused one.
std::string messageOf(const JsonValue& status) {
    const auto* message = status.findString("message");
    return message ? *message : "";
}

class LanShareStart : public ::testing::Test {
public:
    // Goes through `reset`, so that the first case of a test starts from the same state as the
    // later cases of a loop.
    void SetUp() override { reset(); }
    /// A fresh share over fresh fakes: a room with a master and a stored key.
    void reset() {
        // The old share goes first, while the fakes it works with are still in place. The new one
        // is made last because `make` passes on the current items and leases. The records in
        // `bound`, `commands` and `advertisedOn` are not cleared, so a test that counts them after
        // several resets sees the sum.
        share.reset();
        items = std::make_shared<lan::testing::FakeSecretItems>();
        items->items["sender-v1"] = std::vector<std::uint8_t>(32, 0xab);
        leases = std::make_shared<lan::testing::FakeShareLeases>();
        refuseAcceptor = false;
        room = dataReply(inventoryJson);
        updates.clear();
        share = make();
    }

    std::shared_ptr<Share> make() {
        return Share::make({
            main,
            lookup,
            lan,
            work,
            RerovevLanIdentityStore(items),
            leases,
            [this](LanIpv4Endpoint at, std::span<const std::uint8_t> key) -> std::unique_ptr<LanAcceptor> {
                // Recorded before the refusal, so `bound` lists attempts to listen and not only
                // listeners that came up.
                bound.push_back(at);
                boundKey.assign(key.begin(), key.end());
                if (refuseAcceptor) return nullptr;
                // Every listener gets its own shared state. A test that wants to look at an
                // earlier one must copy `acceptor` before the next start replaces it.
                acceptor = std::make_shared<FakeAcceptor::Shared>();
                return std::make_unique<FakeAcceptor>(acceptor);
            },
            [this](const std::string& address) -> std::shared_ptr<Advertiser> {
                advertisedOn.push_back(address);
                return advertiser;
            },
            [] { return std::string("Studio"); },
            [] {
                return std::vector<LanInterface>{{"eth0", "192.168.1.9"}};
            },
            [this](std::string_view command, const std::string& directory, std::int64_t) -> std::optional<Reply> {
                commands.push_back(std::string(command) + " @" + directory);
                // Read when the command runs, not when the share is made, so a test can still
                // change the room's answer between `reset` and `start`.
                return room;
            },
        });
    }

    Share::Update recorder(std::vector<JsonValue>& into) {
        // Keeps a reference to the vector, which therefore has to outlive the share that reports
        // into it.
        return [&into](const JsonValue& state) { into.push_back(state); };
    }
    // The fixed flags ask for advertising and for bus format changes and leave healing out. Only
    // the reset permission varies between the tests.
    void start(std::string address = "10.0.0.7", std::vector<JsonValue>* into = nullptr, bool allowReset = false) {
        share->start(address, "/room", true, allowReset, false, true, recorder(into ? *into : updates));
    }
    /// Runs every queue until nothing is left to do.
    void settle() {
        // A start hops between the queues, and each step may post to one that has already had its
        // turn, so a single pass is not enough. The fixed count also keeps a share that reposts
        // work forever from hanging the test.
        for (int i = 0; i < 20; ++i) {
            lookup.advance(0ns);
            lan.advance(0ns);
            work.runAll();
            main.advance(0ns);
        }
    }
    /// The listener reports its acceptor's state.
    void acceptorReports(LanAcceptor::State state, std::optional<std::uint16_t> port) {
        // `onState` is there only once the listener has been started, so `settle` has to come
        // first. A fatal assertion leaves just this helper; the calling test goes on.
        ASSERT_TRUE(acceptor && acceptor->onState);
        acceptor->onState(state, port);
        settle();
    }
    // Takes a start all the way to "sharing", using the permissions and the address that `start`
    // defaults to.
    void startSharing() {
        start();
        settle();
        acceptorReports(LanAcceptor::State::ready, 4711);
        ASSERT_EQ(stateOf(share->status()), "sharing");
    }

    // Declared before `share`, so the queues are still there when the share is destroyed at the
    // end of a test.
    ManualSerialQueue main{"main"}, lookup{"lookup"}, lan{"lan"};
    ManualWork work;
    std::shared_ptr<lan::testing::FakeSecretItems> items = std::make_shared<lan::testing::FakeSecretItems>();
    std::shared_ptr<lan::testing::FakeShareLeases> leases = std::make_shared<lan::testing::FakeShareLeases>();
    std::shared_ptr<FakeAcceptor::Shared> acceptor;
    std::shared_ptr<FakeAdvertiser> advertiser = std::make_shared<FakeAdvertiser>();
    bool refuseAcceptor = false;
    // An empty value plays a room-warden that gives no reply.
    std::optional<Reply> room = dataReply(inventoryJson);
    std::vector<LanIpv4Endpoint> bound;
    std::vector<std::uint8_t> boundKey;
    std::vector<std::string> advertisedOn;
    std::vector<std::string> commands;
    std::vector<JsonValue> updates;
    std::shared_ptr<Share> share;
};

TEST_F(LanShareStart, StartsSharingWithTheStoredKeyAndAnswersReceiversThroughTheGateway) {
    start("10.0.0.7", nullptr, true);
    // The first update arrives inside `start` itself, before any queue has run.
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].toJson(), R"({"state":"starting"})");
    settle();
    EXPECT_EQ(commands, std::vector<std::string>{"LANLIST\tlocal @/room"});
    EXPECT_TRUE(leases->held("/room"));
    ASSERT_EQ(bound.size(), 1u);
    // 0x0a000007 is 10.0.0.7. Port 0 leaves the choice to the system, so the real port is known
    // only from the ready report, and the state stays "starting" until then.
    EXPECT_EQ(bound[0], (LanIpv4Endpoint{0x0a000007, 0}));
    EXPECT_EQ(boundKey, std::vector<std::uint8_t>(32, 0xab));
    EXPECT_EQ(stateOf(share->status()), "starting");

    acceptorReports(LanAcceptor::State::ready, 4711);
    ASSERT_EQ(updates.size(), 2u);
    std::string key;
    // Each key byte 0xab prints as "ab", which makes 64 hex digits in the update.
    for (int i = 0; i < 32; ++i) key += "ab";
    EXPECT_EQ(updates[1].toJson(), R"({"state":"sharing","host":"10.0.0.7","port":4711,"key":")" + key +
                                       R"(","allowReset":true,"allowHeal":false,"allowBusFormat":true})");
    // The port must be held as an integer, which the JSON text above could not tell apart from a
    // number of another type.
    EXPECT_TRUE(updates[1].find("port")->int64());
    EXPECT_EQ(share->status(), updates[1]);
    // The advertised name carries the key's fingerprint, not the key, so a receiver can match the
    // room by name without the name giving the key away.
    const std::string fingerprint = RerovevLanTransport::roomFingerprint(std::vector<std::uint8_t>(32, 0xab));
    EXPECT_EQ(advertisedOn, std::vector<std::string>{"10.0.0.7"});
    EXPECT_EQ(advertiser->events,
              std::vector<std::string>{"advertise KIRVO-" + fingerprint + " Studio _kirvo-meter._tcp 4711"});

    // A receiver's inventory carries the start's permissions.
    auto receiver = std::make_shared<FakeConnection>(lan);
    acceptor->onConnection(receiver);
    // The greeting waits for the connection's ready report. Without this line there would be no
    // "READY" and the inventory request would find no receiver set up.
    receiver->report(LanConnection::State::ready);
    settle();
    receiver->deliver("INVENTORY");
    settle();
    ASSERT_EQ(receiver->sent.size(), 2u);
    EXPECT_EQ(receiver->sent[0], "READY");
    EXPECT_NE(receiver->sent[1].find(R"("remoteReset":true)"), std::string::npos);
    EXPECT_NE(receiver->sent[1].find(R"("remoteBusFormat":true)"), std::string::npos);
    // A permission that was not given is absent from the inventory instead of being sent as false;
    // the inventory decoder reads both the same way.
    EXPECT_EQ(receiver->sent[1].find("remoteHeal"), std::string::npos);

    share->stop();
    settle();
    EXPECT_EQ(share->status().toJson(), R"({"state":"off"})");
    // Stopping changes the status but sends no update: the caller asked for it and does not need
    // to be told.
    EXPECT_EQ(updates.size(), 2u);
    EXPECT_FALSE(leases->held("/room"));
    EXPECT_TRUE(acceptor->cancelled);
    EXPECT_TRUE(receiver->cancelled);
    EXPECT_EQ(advertiser->events.back(), "withdraw");
}

TEST_F(LanShareStart, EachFailingStepEndsInItsMessageWithNothingHeld) {
    struct Case {
        const char* name;
        std::function<void(LanShareStart&)> arrange;
        std::string_view message;
    };
    // Wraps a reply as an `arrange` step. The five replies below go wrong in different ways, from
    // no reply to a master id that is a number, yet all end in the same message.
    const auto noMaster = [](std::optional<Reply> reply) { return [reply](LanShareStart& t) { t.room = reply; }; };
    const std::vector<Case> cases = {
        {"no room-warden", noMaster(std::nullopt), Share::messageNoMaster},
        {"an error line", noMaster(Reply{"ERR unavailable", std::nullopt}), Share::messageNoMaster},
        {"no master", noMaster(dataReply(R"({"version":1,"routes":[]})")), Share::messageNoMaster},
        {"a master that is not text", noMaster(dataReply(R"({"masterId":7})")), Share::messageNoMaster},
        {"not an object", noMaster(dataReply(R"(["masterId"])")), Share::messageNoMaster},
        {"no key", [](LanShareStart& t) { t.items->broken = true; }, Share::messageNoKey},
        {"a stored key of another length",
         [](LanShareStart& t) { t.items->items["sender-v1"] = std::vector<std::uint8_t>(31, 1); }, Share::messageNoKey},
        {"the lease held", [](LanShareStart& t) { t.leases->refuseAll = true; }, Share::messageLeased},
        {"no listener", [](LanShareStart& t) { t.refuseAcceptor = true; }, Share::messageNoListener},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        // Has to come after `reset`, which would put the working room and fakes back, and before
        // `start`, which uses them.
        c.arrange(*this);
        start();
        settle();
        // Exactly two updates: a failed step ends the start, so no later step can add a second
        // error.
        ASSERT_EQ(updates.size(), 2u);
        EXPECT_EQ(stateOf(updates[0]), "starting");
        // The whole text is compared, which also shows that a failed start reports no host, port
        // or key.
        EXPECT_EQ(updates[1].toJson(),
                  JsonValue(JsonValue::Object{{"state", "error"}, {"message", c.message}}).toJson());
        EXPECT_EQ(share->status(), updates[1]);
        // This matters most for the missing listener, which is found out only after the lease has
        // been taken and so has to give it back.
        EXPECT_FALSE(leases->held("/room"));
    }
}

TEST_F(LanShareStart, AnAddressThatIsNotIpv4IsRefusedAtOnce) {
    // Covers too few parts, a part above 255, an interface name, an address with a port, and IPv6.
    for (const char* address : {"", "10.0.0", "10.0.0.256", "eth0", "10.0.0.7:80", "::1"}) {
        SCOPED_TRACE(address);
        updates.clear();
        start(address);
        // The single update is already the error: the address is checked before "starting" is
        // reported, and the empty `commands` shows that the room was never asked.
        ASSERT_EQ(updates.size(), 1u);
        EXPECT_EQ(messageOf(updates[0]), Share::messageUnavailable);
        settle();
        EXPECT_EQ(updates.size(), 1u);
        EXPECT_TRUE(commands.empty());
    }
}

TEST_F(LanShareStart, AListenerThatFailsStopsTheShareEvenAfterSharing) {
    start();
    settle();
    acceptorReports(LanAcceptor::State::failed, std::nullopt);
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(messageOf(updates[1]), Share::messageListenFailed);
    EXPECT_FALSE(leases->held("/room"));

    // The same share can start again after a failure, which works only if the failed start gave up
    // its lease. The second failure then hits a share that was already running, and it must drop
    // the lease and cancel the listener too.
    updates.clear();
    startSharing();
    acceptorReports(LanAcceptor::State::failed, std::nullopt);
    EXPECT_EQ(messageOf(share->status()), Share::messageListenFailed);
    EXPECT_FALSE(leases->held("/room"));
    EXPECT_TRUE(acceptor->cancelled);
}

TEST_F(LanShareStart, AReadyReportWithoutAUsablePortLeavesItStarting) {
    start();
    settle();
    // No port, port 0 and a port that comes with the wrong state. None of them may be announced,
    // since a receiver could not use it, but none is an error either: a later proper report can
    // still complete the start.
    acceptorReports(LanAcceptor::State::ready, std::nullopt);
    acceptorReports(LanAcceptor::State::ready, 0);
    acceptorReports(LanAcceptor::State::waiting, 5000);
    EXPECT_EQ(updates.size(), 1u);
    EXPECT_EQ(stateOf(share->status()), "starting");
    EXPECT_TRUE(advertiser->events.empty());
}

TEST_F(LanShareStart, WithoutAdvertisingTheListenerStillShares) {
    share->start("10.0.0.7", "/room", false, false, false, false, recorder(updates));
    settle();
    acceptorReports(LanAcceptor::State::ready, 4711);
    EXPECT_EQ(stateOf(share->status()), "sharing");
    // The advertiser is not even requested, so turning advertising off does more than skip the
    // final publish.
    EXPECT_TRUE(advertisedOn.empty());
    EXPECT_TRUE(advertiser->events.empty());
}

TEST_F(LanShareStart, OnlyTheLatestStartReachesSharing) {
    std::vector<JsonValue> first;
    start("10.0.0.7", &first);
    // The second start comes before any queue has run. The first one's steps are still waiting and
    // must notice that they are out of date, which is why only one listener is ever bound.
    start("10.0.0.8");
    settle();
    EXPECT_EQ(first.size(), 1u);
    EXPECT_EQ(bound.size(), 1u);
    acceptorReports(LanAcceptor::State::ready, 4711);
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(*updates[1].findString("host"), "10.0.0.8");
    EXPECT_EQ(first.size(), 1u);

    // A start while sharing replaces the running share.
    auto earlier = acceptor;
    start("10.0.0.9");
    settle();
    EXPECT_TRUE(earlier->cancelled);
    EXPECT_EQ(updates.size(), 3u);
}

TEST_F(LanShareStart, StopWhileStartingOrAGoneShareSilencesTheStart) {
    start();
    // Stopped before the first queued step has run, so those steps must end without taking the
    // lease or binding a listener.
    share->stop();
    settle();
    EXPECT_EQ(updates.size(), 1u);
    EXPECT_EQ(share->status().toJson(), R"({"state":"off"})");
    EXPECT_FALSE(leases->held("/room"));
    EXPECT_TRUE(bound.empty());

    // Stopped once the listener was made, before it was ready.
    start();
    settle();
    auto started = acceptor;
    share->stop();
    settle();
    EXPECT_TRUE(started->cancelled);
    EXPECT_EQ(share->status().toJson(), R"({"state":"off"})");
    // Through this test the count grows by one per start, which is its "starting"; anything more
    // would be a report from an abandoned start.
    EXPECT_EQ(updates.size(), 2u);

    // Stopped with the listener's ready report on its way to the main queue.
    start();
    settle();
    // Calls the listener directly and runs only its own queue, so the report has been passed on
    // but not yet handled on main. The stop gets in between, and the late report must not turn
    // "off" into "sharing".
    acceptor->onState(LanAcceptor::State::ready, 4711);
    lan.advance(0ns);
    share->stop();
    settle();
    EXPECT_EQ(share->status().toJson(), R"({"state":"off"})");
    EXPECT_EQ(updates.size(), 3u);

    start();
    // Destroys the share while its steps are still queued. They run afterwards in `settle` and
    // must neither use the share nor keep hold of the lease.
    share.reset();
    settle();
    EXPECT_EQ(updates.size(), 4u);
    EXPECT_FALSE(leases->held("/room"));
}

TEST_F(LanShareStart, TheAdvertisementRunsOnTheMainQueueAndItsFailureLeavesTheShareRunning) {
    const auto script = std::make_shared<lan::testing::FakeServicePublisher::Script>();
    // Makes the first publish attempt fail. Once the list is cleared further down, the next
    // attempt goes through.
    script->answers = {Publisher::Publish::failed};
    auto queued = std::make_shared<lan::QueuedRoomAdvertiser>(main, [script] {
        // The 3 comes back as the first field of the published record below, so it can be followed
        // through the advertiser to the publisher.
        return std::make_unique<lan::RoomAdvertiser>(std::make_unique<lan::testing::FakeServicePublisher>(script), 3);
    });
    // The factory below moves the only owning reference into the share. Once this weak one has
    // expired, the share must have let its advertiser go. It also means the factory can hand out
    // an advertiser only once.
    std::weak_ptr<lan::QueuedRoomAdvertiser> weakQueued = queued;
    advertiser = nullptr;
    share = Share::make({main, lookup, lan, work, RerovevLanIdentityStore(items), leases,
                         [this](LanIpv4Endpoint, std::span<const std::uint8_t>) -> std::unique_ptr<LanAcceptor> {
                             acceptor = std::make_shared<FakeAcceptor::Shared>();
                             return std::make_unique<FakeAcceptor>(acceptor);
                         },
                         [&queued](const std::string&) -> std::shared_ptr<Advertiser> { return std::move(queued); },
                         [] { return std::string("Studio"); }, nullptr,
                         [this](std::string_view, const std::string&, std::int64_t) { return room; }});
    start();
    settle();
    acceptorReports(LanAcceptor::State::ready, 4711);
    // Publishing waits for the daemon to be reported as running. The attempt then fails, and the
    // share stays "sharing", because receivers can still connect by address.
    script->events.daemon(Publisher::Daemon::running);
    EXPECT_EQ(stateOf(share->status()), "sharing");
    const std::string name =
        "KIRVO-" + RerovevLanTransport::roomFingerprint(std::vector<std::uint8_t>(32, 0xab)) + " Studio";
    EXPECT_EQ(script->published,
              (std::vector<lan::testing::FakeServicePublisher::Record>{{3, name, "_kirvo-meter._tcp", 4711}}));
    EXPECT_FALSE(script->live);

    // Published once the daemon lets it; withdrawn and gone with the share's stop.
    script->answers.clear();
    // A second report of a running daemon makes the advertiser try again, without a new start of
    // the share.
    script->events.daemon(Publisher::Daemon::running);
    EXPECT_TRUE(script->live);
    share->stop();
    settle();
    EXPECT_FALSE(script->live);
    EXPECT_TRUE(weakQueued.expired());
}

TEST(LanShareLeaseFiles, ASecondShareOfTheRoomIsRefusedUntilTheFirstStops) {
    ManualSerialQueue main, lookup, lan;
    ManualWork work;
    const auto items = std::make_shared<lan::testing::FakeSecretItems>();
    items->items["sender-v1"] = std::vector<std::uint8_t>(32, 1);
    // The process id keeps test runs going on at the same time apart, and the directory is cleared
    // first in case an earlier run with the same id left one behind.
    const auto root = std::filesystem::temp_directory_path() / ("kirvo-share-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directory(root);
    ::chmod(root.c_str(), 0700);
    const std::string lockPath = (root / "lan-share.lock").string();
    // Uses the real file leases in place of the fake. Advertising stays off in this test, so the
    // functions that serve only that are left null.
    auto makeShare = [&] {
        return Share::make({main, lookup, lan, work, RerovevLanIdentityStore(items), lan::fileShareLeases(),
                            [](LanIpv4Endpoint, std::span<const std::uint8_t>) -> std::unique_ptr<LanAcceptor> {
                                return std::make_unique<FakeAcceptor>(std::make_shared<FakeAcceptor::Shared>());
                            },
                            nullptr, nullptr, nullptr,
                            [](std::string_view, const std::string&, std::int64_t) {
                                return std::optional(dataReply(inventoryJson));
                            }});
    };
    // Starts the share and returns its message. The acceptor here never reports ready, so a start
    // that gets the lease stays at "starting" and gives an empty string.
    auto message = [&](Share& share) {
        share.start("127.0.0.1", root.string(), false, false, false, false, nullptr);
        for (int i = 0; i < 5; ++i) {
            lookup.advance(0ns);
            lan.advance(0ns);
            main.advance(0ns);
        }
        return messageOf(share.status());
    };

    // A file others may read is no lease, and nothing repairs it.
    ::close(::open(lockPath.c_str(), O_CREAT | O_WRONLY, 0644));
    ::chmod(lockPath.c_str(), 0644);
    auto first = makeShare();
    EXPECT_EQ(message(*first), Share::messageLeased);
    struct stat info {};
    // Reads the mode back to show that the refused start left the file as it was, at 0644.
    ASSERT_EQ(::stat(lockPath.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);

    ::chmod(lockPath.c_str(), 0600);
    // The same share tries again now that only the owner may use the file. The earlier refusal
    // left nothing behind that would block it.
    EXPECT_EQ(message(*first), "");
    EXPECT_EQ(stateOf(first->status()), "starting");
    // Both shares live in one process, so the lease has to keep two holders apart even there and
    // not only between processes.
    auto second = makeShare();
    EXPECT_EQ(message(*second), Share::messageLeased);
    first->stop();
    // The freed lease does not revive the second share: its error stands until someone starts it
    // again, as the next line does.
    EXPECT_EQ(stateOf(second->status()), "error");
    EXPECT_EQ(message(*second), "");
    // Giving up the lease releases the file but does not delete it, so the next holder finds the
    // same file in place.
    EXPECT_TRUE(std::filesystem::exists(lockPath));
    std::filesystem::remove_all(root);
}

} // namespace
} // namespace kirvo::test
