// The LAN room commands with a fake share and receiver that record their calls and keep the
// reporting functions they were given: the interface check, the pass-through of every state
// object, the receiver's arguments and the liveness of the reporting functions.

#include "shell/LanCommands.h"

#include <gtest/gtest.h>

namespace kirvo {
namespace {

// A share that only records. start() keeps the update function without calling it and leaves the
// state alone, so a test decides what is reported and when.
struct FakeShare final : LanShare {
    std::vector<LanInterface> interfaces() override {
        // The count tells a fresh read from a cached list.
        ++interfaceReads;
        return list;
    }
    JsonValue status() override { return state; }
    void start(const std::string& address, const std::string& root, bool advertise, bool allowReset, bool allowHeal,
               bool allowBusFormat, Update u) override {
        // The four flags run together as digits in parameter order. In "1010" the share is
        // advertised and healing is allowed, while reset and bus format changes are not.
        starts.push_back(address + " " + root + " " + std::to_string(advertise) + std::to_string(allowReset) +
                         std::to_string(allowHeal) + std::to_string(allowBusFormat));
        update = std::move(u);
    }
    void stop() override {
        ++stops;
        // A status read after a stop must say off, whatever state a test had set before.
        state = lanStateOff();
    }
    std::vector<LanInterface> list{{"eth0", "192.168.1.5"}, {"wlan0", "10.0.0.7"}};
    JsonValue state = lanStateOff();
    int interfaceReads = 0;
    int stops = 0;
    std::vector<std::string> starts;
    Update update;
};

// A receiver that writes each command as one line with its arguments, so a test can compare a
// whole call as a single string. It sees the share only to record the order in which the two are
// stopped.
struct FakeReceiver final : LanReceiver {
    explicit FakeReceiver(const FakeShare& share) : share(share) {}
    JsonValue status() override { return JsonValue(JsonValue::Object{{"state", "streaming"}}); }
    void restoreRoom(bool allowLoopback, const std::string& type, Report d, Report u) override {
        calls.push_back("restore " + std::to_string(allowLoopback) + " " + type);
        keep(std::move(d), std::move(u));
    }
    void browse(const std::string& type, Report d) override {
        calls.push_back("browse " + type);
        keep(std::move(d), nullptr);
    }
    void stopBrowsing(bool force) override { calls.push_back("stopBrowsing " + std::to_string(force)); }
    // The two overloads are told apart by their first word: "discovered" for a room id, "host" for
    // an address with a port.
    void rerovev(const std::string& room, const std::string& key, std::optional<bool> remember, Report u) override {
        calls.push_back("discovered " + room + "|" + key + "|" + text(remember));
        keep(nullptr, std::move(u));
    }
    void rerovev(const std::string& host, std::int64_t port, const std::string& key, std::optional<bool> remember,
                 bool allowLoopback, Report u) override {
        calls.push_back("host " + host + "|" + std::to_string(port) + "|" + key + "|" + text(remember) + "|" +
                        std::to_string(allowLoopback));
        keep(nullptr, std::move(u));
    }
    void reconnect(Report d, Report u) override {
        calls.push_back("reconnect");
        keep(std::move(d), std::move(u));
    }
    void leave(Report u) override {
        calls.push_back("leave");
        keep(nullptr, std::move(u));
    }
    // The number of share stops at this moment shows the order across the two fakes: 1 means the
    // share went first, 0 would mean the receiver did.
    void stop() override { calls.push_back("stop after " + std::to_string(share.stops) + " share stops"); }

    // Three results, because a missing or non-boolean value has to arrive as no value and not as
    // false: "remember":"yes" gives "absent".
    static std::string text(std::optional<bool> b) { return b ? (*b ? "true" : "false") : "absent"; }
    // Both slots are overwritten on each call, so a function the latest command did not pass is
    // cleared and not left over from an earlier one.
    void keep(Report d, Report u) {
        discovery = std::move(d);
        update = std::move(u);
    }
    const FakeShare& share;
    std::vector<std::string> calls;
    Report discovery, update;
};

// Each event is stored as its name, a space and its JSON text, so the comparisons also depend on
// the order of the keys. The commands are declared after the fakes they refer to and are therefore
// destroyed before them.
struct LanFixture : testing::Test {
    LanFixture() {
        commands = std::make_unique<LanCommands>(LanCommands::Services{
            share, receiver, "/tmp/kirvo-connect-1000", [this](std::string_view event, const JsonValue& payload) {
                events.push_back(std::string(event) + " " + payload.toJson());
            }});
    }
    // The parse result is dereferenced without a check, so the text must be valid JSON. The same
    // holds for lanJoin().
    void lanShare(std::string_view json) { commands->handleLanShare(*JsonValue::parse(json)); }
    void lanJoin(std::string_view json) { commands->handleLanJoin(*JsonValue::parse(json)); }
    // Empties the list while returning it, so each check sees just the events since the previous
    // one.
    std::vector<std::string> take() { return std::exchange(events, {}); }

    FakeShare share;
    FakeReceiver receiver{share};
    std::vector<std::string> events;
    std::unique_ptr<LanCommands> commands;
};

using Events = std::vector<std::string>;

TEST_F(LanFixture, ShareInterfacesStatusAndStopAnswerAtOnce) {
    lanShare(R"({"action":"interfaces"})");
    lanShare(R"({"action":"stop"})");
    EXPECT_EQ(take(), (Events{R"(lanShareInterfaces [{"name":"eth0","address":"192.168.1.5"},)"
                              R"({"name":"wlan0","address":"10.0.0.7"}])",
                              R"(lanShareState {"state":"off"})"}));
    EXPECT_EQ(share.stops, 1);
    share.state = JsonValue(JsonValue::Object{{"state", "sharing"}, {"key", "k"}, {"port", 4100}});
    lanShare(R"({"action":"status"})");
    EXPECT_EQ(take(), Events{R"(lanShareState {"state":"sharing","key":"k","port":4100})"});
    // The list is read at every command, whatever the action.
    lanShare(R"({"action":"bogus"})");
    lanShare(R"({})");
    EXPECT_TRUE(take().empty());
    // Interfaces and stop, then status, the unknown action and the empty object: five commands,
    // five reads.
    EXPECT_EQ(share.interfaceReads, 5);
}

TEST_F(LanFixture, ShareStartsOnlyOnAListedAddressAndPassesEveryStateThrough) {
    // No address, an address that is not listed, a number, and an interface name in place of its
    // address. Each gets the same error, and the share is never started.
    for (const char* json : {R"({"action":"start"})", R"({"action":"start","address":"192.168.1.6"})",
                             R"({"action":"start","address":7})", R"({"action":"start","address":"eth0"})"}) {
        lanShare(json);
        EXPECT_EQ(take(), Events{R"(lanShareState {"state":"error","message":"Choose an active network interface."})"})
            << json;
    }
    EXPECT_TRUE(share.starts.empty());
    // An address that has just gone away is refused too.
    share.list.pop_back();
    lanShare(R"({"action":"start","address":"10.0.0.7"})");
    EXPECT_EQ(take().size(), 1u);
    EXPECT_TRUE(share.starts.empty());

    // advertise is not in the command and still comes out as 1. allowReset is the number 1, not
    // true, and counts as false.
    lanShare(R"({"action":"start","address":"192.168.1.5","allowHeal":true,"allowReset":1})");
    EXPECT_TRUE(take().empty()); // the share reports its own states
    EXPECT_EQ(share.starts, Events{"192.168.1.5 /tmp/kirvo-connect-1000 1010"});
    // Called as the share itself would do it, after handleLanShare has returned.
    share.update(*JsonValue::parse(R"({"state":"starting"})"));
    share.update(*JsonValue::parse(R"({"state":"sharing","host":"192.168.1.5","port":4100,"key":"abc",)"
                                   R"("allowReset":false,"allowHeal":true,"allowBusFormat":false})"));
    EXPECT_EQ(take(), (Events{R"(lanShareState {"state":"starting"})",
                              R"(lanShareState {"state":"sharing","host":"192.168.1.5","port":4100,"key":"abc",)"
                              R"("allowReset":false,"allowHeal":true,"allowBusFormat":false})"}));
}

TEST_F(LanFixture, JoinActionsCallTheReceiverWithoutLoopbackAndDefaults) {
    // Missing fields become an empty text, port 0 or an absent remember. A port given as the text
    // "4100" counts as missing too and gives 0. No row sends a loopback field, and the flag is 0
    // wherever it is recorded.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"action":"restore"})", "restore 0 _kirvo-meter._tcp"},
        {R"({"action":"browse"})", "browse _kirvo-meter._tcp"},
        {R"({"action":"browseStop"})", "stopBrowsing 0"},
        {R"({"action":"joinDiscovered","room":"r1","key":"k","remember":true})", "discovered r1|k|true"},
        {R"({"action":"joinDiscovered","remember":"yes"})", "discovered ||absent"},
        {R"({"action":"join","host":"10.0.0.9","port":4100,"key":"k","remember":false})",
         "host 10.0.0.9|4100|k|false|0"},
        {R"({"action":"join","host":"10.0.0.9"})", "host 10.0.0.9|0||absent|0"},
        {R"({"action":"join","port":"4100"})", "host |0||absent|0"},
        {R"({"action":"reconnect"})", "reconnect"},
        {R"({"action":"leave"})", "leave"},
    };
    // The calls are cleared first, so each action must lead to exactly one call.
    for (const auto& [json, call] : cases) {
        receiver.calls.clear();
        lanJoin(json);
        EXPECT_EQ(receiver.calls, Events{call}) << json;
    }
    lanJoin(R"({"action":"status"})");
    EXPECT_EQ(take(), Events{R"(lanReceiverState {"state":"streaming"})"});
    // The call of the last row is still in the list, because status() records nothing. It has to
    // go before the check for an empty list.
    receiver.calls.clear();
    // An unknown action and an action that is not text are both ignored, with no call and no
    // event.
    lanJoin(R"({"action":"joinRoom"})");
    lanJoin(R"({"action":3})");
    EXPECT_TRUE(receiver.calls.empty());
    EXPECT_TRUE(take().empty());
}

TEST_F(LanFixture, ReportsGoOutUnchangedUnderTheirEventsWhileTheCommandsLive) {
    // Reconnect passes both reporting functions in one call; browse passes only the discovery one
    // and leave only the update one.
    lanJoin(R"({"action":"reconnect"})");
    receiver.discovery(*JsonValue::parse(R"({"state":"ready","rooms":[{"id":"a","name":"Studio"}]})"));
    receiver.update(*JsonValue::parse(R"({"state":"error","sources":[],"message":"m"})"));
    EXPECT_EQ(take(), (Events{R"(lanDiscovery {"state":"ready","rooms":[{"id":"a","name":"Studio"}]})",
                              R"(lanReceiverState {"state":"error","sources":[],"message":"m"})"}));
    // Gives the share an update function too, so that functions held by both fakes can be called
    // once the commands are gone.
    lanShare(R"({"action":"start","address":"10.0.0.7"})");
    // The fakes keep their functions beyond this point. Calling them must not reach the destroyed
    // object or send an event.
    commands.reset();
    receiver.update(*JsonValue::parse(R"({"state":"off","sources":[]})"));
    share.update(*JsonValue::parse(R"({"state":"off"})"));
    EXPECT_TRUE(take().empty());
}

TEST_F(LanFixture, TerminationStopsTheShareBeforeTheReceiver) {
    commands->stopForTermination();
    // Browsing is stopped with force here, while the browseStop action passes 0.
    EXPECT_EQ(receiver.calls, (std::vector<std::string>{"stopBrowsing 1", "stop after 1 share stops"}));
    // Unlike the stop action, termination does not report a state.
    EXPECT_TRUE(take().empty());
}

TEST_F(LanFixture, StandInsAnswerOffAndUnavailable) {
    NoLanShare noShare;
    NoLanReceiver noReceiver;
    // A second instance that writes to the fixture's event list. The fixture's own commands get
    // nothing in this test, so the events all come from this one.
    LanCommands stand({noShare, noReceiver, "/tmp/x", [this](std::string_view event, const JsonValue& payload) {
                           events.push_back(std::string(event) + " " + payload.toJson());
                       }});
    stand.handleLanShare(*JsonValue::parse(R"({"action":"status"})"));
    stand.handleLanShare(*JsonValue::parse(R"({"action":"interfaces"})"));
    // One restore leads to two events, the discovery state and the receiver state, both sent
    // before the call returns.
    stand.handleLanJoin(*JsonValue::parse(R"({"action":"restore"})"));
    EXPECT_EQ(take(), (Events{R"(lanShareState {"state":"off"})", "lanShareInterfaces []",
                              R"(lanDiscovery {"state":"unavailable","rooms":[]})",
                              R"(lanReceiverState {"state":"off","sources":[]})"}));
}

} // namespace
} // namespace kirvo
