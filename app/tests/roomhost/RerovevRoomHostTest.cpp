// The room host over a fake share and a fake window: the interface list and its selection, the
// toggle's start and stop with the permissions a room shared here gets, updates that outlive the
// host or its window, the copy button and the order of the shutdown.

#include "roomhost/RerovevRoomHost.h"

#include <gtest/gtest.h>

#include <memory>

namespace kirvo {
namespace {

// Takes the parse result without a check, so `text` must be valid JSON.
JsonValue parsed(const char* text) {
    return *JsonValue::parse(text);
}

// Stands in for the network share. Tests set `list` and `state` directly or push a state through
// report(), and read back from `starts` what the host asked for.
class FakeShare final : public LanShare {
public:
    struct Start {
        std::string address, root;
        bool advertise, allowReset, allowHeal, allowBusFormat;
    };
    explicit FakeShare(std::vector<std::string>& log) : log_(log) {}
    std::vector<LanInterface> interfaces() override { return list; }
    JsonValue status() override { return state; }
    // Like the real share: "starting" at once, through the update.
    void start(const std::string& address, const std::string& root, bool advertise, bool allowReset, bool allowHeal,
               bool allowBusFormat, Update update) override {
        starts.push_back({address, root, advertise, allowReset, allowHeal, allowBusFormat});
        // Stored before report(), which calls through it. `this->` is needed because the parameter
        // has the same name as the member.
        this->update = std::move(update);
        report(parsed(R"({"state":"starting"})"));
    }
    // Changes the state without calling the update, so after a stop the host has to ask for
    // status() itself to show the right look.
    void stop() override {
        log_.push_back("share.stop");
        state = parsed(R"({"state":"off"})");
    }
    // Sets the state first, so a host that asks for status() during the update sees the same
    // value. A start() must have come before, since it supplies the update that is called here.
    void report(JsonValue next) {
        state = next;
        update(next);
    }

    std::vector<LanInterface> list;
    JsonValue state = parsed(R"({"state":"off"})");
    std::vector<Start> starts;
    Update update;

private:
    // The fixture's log, which the room service callbacks also write to. One shared list is what
    // lets a test check the order between the two.
    std::vector<std::string>& log_;
};

class FakeWindow final : public RoomHostWindow {
public:
    void setInterfaces(const std::vector<std::string>& t, std::size_t s) override {
        titles = t;
        // An empty list clears the selection whatever index was passed, so selectedInterface()
        // then returns nothing.
        selected = t.empty() ? std::nullopt : std::optional<std::size_t>(s);
    }
    std::optional<std::size_t> selectedInterface() const override { return selected; }
    bool busFormatOn() const override { return checkBox; }
    void show(const RoomHostLook& l) override {
        look = l;
        // An empty busFormatOn leaves the check box as the user set it.
        if (l.busFormatOn) checkBox = *l.busFormatOn;
        // Counts the calls, so a test can tell a dropped update from one that showed the same look
        // again.
        ++shown;
    }
    void copyText(const std::string& text) override { copied.push_back(text); }

    std::vector<std::string> titles;
    std::optional<std::size_t> selected;
    bool checkBox = false;
    RoomHostLook look;
    int shown = 0;
    std::vector<std::string> copied;
};

struct RoomHostFixture : testing::Test {
    void SetUp() override {
        // The second entry has no name and the third no address, so just eth0 and veth1 can be
        // listed. The list is set before launched(), which reads it.
        share.list = {{"eth0", "192.168.1.20"}, {"", "10.0.0.9"}, {"wlan0", ""}, {"veth1", "10.99.0.1"}};
        host->launched(window);
    }
    // Declared before the share, which keeps a reference to it, and before the host, whose
    // callbacks write to it. The host comes last and is destroyed first, while the share and the
    // window it uses still exist.
    std::vector<std::string> log;
    FakeShare share{log};
    FakeWindow window;
    std::shared_ptr<RerovevRoomHost> host =
        RerovevRoomHost::make({share, "/tmp/kirvo-connect-1000", [this] { log.push_back("authority.start"); },
                               [this] { log.push_back("authority.stop"); }});
};

TEST_F(RoomHostFixture, LaunchStartsTheRoomServiceAndListsNamedInterfacesFirstSelected) {
    EXPECT_EQ(log, std::vector<std::string>{"authority.start"});
    EXPECT_EQ(window.titles, (std::vector<std::string>{"eth0  \u00b7  192.168.1.20", "veth1  \u00b7  10.99.0.1"}));
    EXPECT_EQ(window.selected, 0u);
    EXPECT_EQ(window.look.status, "Room sharing is off.");
    EXPECT_TRUE(window.look.toggleEnabled);
}

TEST_F(RoomHostFixture, RefreshKeepsTheSelectionByAddressElseTakesTheFirst) {
    // Index 1 stands for 10.99.0.1. The new list brings in wlan0 and moves eth0 to the end, and
    // the selection has to stay on that address.
    window.selected = 1;
    share.list = {{"wlan0", "172.16.0.5"}, {"veth1", "10.99.0.1"}, {"eth0", "192.168.1.20"}};
    host->windowBecameActive();
    EXPECT_EQ(window.selected, 1u);
    EXPECT_EQ(window.titles[1], "veth1  \u00b7  10.99.0.1");

    // Index 0 is now wlan0 at 172.16.0.5. The next list lacks that address, so the selection falls
    // back to the first entry.
    window.selected = 0;
    share.list = {{"eth0", "192.168.1.20"}, {"veth1", "10.99.0.1"}};
    host->windowBecameActive();
    EXPECT_EQ(window.selected, 0u);

    share.list = {};
    host->windowBecameActive();
    EXPECT_TRUE(window.titles.empty());
    EXPECT_FALSE(window.look.interfacesEnabled);
    EXPECT_FALSE(window.look.toggleEnabled);
    EXPECT_EQ(window.look.status, "No private network interface is available.");
}

TEST_F(RoomHostFixture, ActivationLeavesTheListAloneWhileSharingStartsOrRuns) {
    for (const char* state : {R"({"state":"starting"})", R"({"state":"sharing"})"}) {
        // Set directly and not reported, so the host has to read the share's status when the
        // window becomes active. The single new interface must not replace the two titles from the
        // launch.
        share.state = parsed(state);
        share.list = {{"wlan0", "172.16.0.5"}};
        host->windowBecameActive();
        EXPECT_EQ(window.titles.size(), 2u) << state;
    }
}

TEST_F(RoomHostFixture, ToggleStartsOnTheSelectedAddressWithoutResetOrHealAndLocksTheCheckBox) {
    // Both rounds use the same host. Each ends with a stop, so the second one starts from a share
    // that is off.
    for (const bool busFormat : {false, true}) {
        SCOPED_TRACE(busFormat);
        share.starts.clear();
        window.checkBox = busFormat;
        window.selected = 1;
        host->toggleShare();
        ASSERT_EQ(share.starts.size(), 1u);
        const auto& s = share.starts[0];
        EXPECT_EQ(s.address, "10.99.0.1");
        EXPECT_EQ(s.root, "/tmp/kirvo-connect-1000");
        EXPECT_TRUE(s.advertise);
        EXPECT_FALSE(s.allowReset);
        EXPECT_FALSE(s.allowHeal);
        EXPECT_EQ(s.allowBusFormat, busFormat);
        // Locked from "starting" on, since the value has already gone out with start().
        EXPECT_FALSE(window.look.busFormatEnabled);
        EXPECT_EQ(window.look.toggleTitle, "Stop Sharing");

        // allowBusFormat is true in both rounds, whatever the check box said; the box stays locked
        // either way. The status text joins host and port from this object.
        share.report(parsed(R"({"state":"sharing","host":"10.99.0.1","port":4242,"key":"ab","allowBusFormat":true})"));
        EXPECT_EQ(window.look.status, "Sharing on 10.99.0.1:4242");
        EXPECT_FALSE(window.look.busFormatEnabled);
        EXPECT_TRUE(window.look.copyEnabled);

        // The second press stops, and the list comes back enabled.
        host->toggleShare();
        EXPECT_EQ(share.starts.size(), 1u);
        EXPECT_EQ(log.back(), "share.stop");
        EXPECT_TRUE(window.look.busFormatEnabled);
        EXPECT_TRUE(window.look.interfacesEnabled);
        EXPECT_EQ(window.look.toggleTitle, "Share Room");
    }
}

TEST_F(RoomHostFixture, AnAddressGoneBeforeTheToggleOnlyRefreshesTheList) {
    window.selected = 1;
    // The window still shows veth1, but its address is gone by the time of the press. The toggle
    // reads the interfaces afresh, finds no match and must not start on another address in its
    // place.
    share.list = {{"eth0", "192.168.1.20"}};
    host->toggleShare();
    EXPECT_TRUE(share.starts.empty());
    EXPECT_EQ(window.titles, std::vector<std::string>{"eth0  \u00b7  192.168.1.20"});
    EXPECT_EQ(window.selected, 0u);

    // Nothing selected: the press only picks up the list.
    share.list = {};
    // Taking in the empty list clears the selection. eth1 then appears, but it was not selected
    // when the button was pressed, so the press lists it without sharing on it.
    host->windowBecameActive();
    share.list = {{"eth1", "10.1.0.2"}};
    host->toggleShare();
    EXPECT_TRUE(share.starts.empty());
    EXPECT_EQ(window.titles, std::vector<std::string>{"eth1  \u00b7  10.1.0.2"});
}

TEST_F(RoomHostFixture, AnUpdateAfterTheHostIsGoneIsDropped) {
    host->toggleShare();
    // Taken after the toggle, so the look for "starting" is already counted.
    const int shown = window.shown;
    // Gives up the test's reference while the share still holds the update. If the update kept the
    // host alive, the late report below would reach the window and raise the count.
    host.reset();
    share.report(parsed(R"({"state":"error","message":"late"})"));
    EXPECT_EQ(window.shown, shown);
}

TEST_F(RoomHostFixture, AnUpdateAfterTheWindowIsGoneIsDropped) {
    host->toggleShare();
    const int shown = window.shown;
    // Here the host lives on and just the window is gone. A share update, an activation and a copy
    // each have to leave the window alone.
    host->windowClosed();
    share.report(parsed(R"({"state":"sharing","host":"h","port":1})"));
    host->windowBecameActive();
    host->copyPairingKey();
    EXPECT_EQ(window.shown, shown);
}

TEST_F(RoomHostFixture, CopyPutsTheStatusKeyOnTheClipboardOnlyWhenThereIsOne) {
    // The share is off and its status has no key. The next state does have one, but as a number,
    // and only a string may be copied.
    host->copyPairingKey();
    share.state = parsed(R"({"state":"sharing","key":7})");
    host->copyPairingKey();
    EXPECT_TRUE(window.copied.empty());
    // Set without a report, so the key has to be read from the status at the moment of the copy.
    share.state = parsed(R"({"state":"sharing","key":"00ff"})");
    host->copyPairingKey();
    EXPECT_EQ(window.copied, std::vector<std::string>{"00ff"});
}

TEST_F(RoomHostFixture, TerminationStopsTheShareBeforeTheRoomServiceOnce) {
    host->toggleShare();
    host->terminate();
    // The second call must add nothing: the log below holds exactly one stop of each, the share's
    // before the room service's.
    host->terminate();
    EXPECT_EQ(log, (std::vector<std::string>{"authority.start", "share.stop", "authority.stop"}));
}

} // namespace
} // namespace kirvo
