// The room's advertisement against a scripted daemon, and the real Avahi publisher where no
// daemon answers.

#include <gtest/gtest.h>
#include <glib.h>

#include "lan/host/RoomAdvertiser.h"
#include "lan/host/platform/AvahiPublisher.h"
#include "lan/host/testing/FakeServicePublisher.h"

namespace kirvo::lan {
namespace {

using Fake = testing::FakeServicePublisher;
using Daemon = platform::ServicePublisher::Daemon;
using Group = platform::ServicePublisher::Group;
using Publish = platform::ServicePublisher::Publish;
using State = RoomAdvertiser::State;

constexpr const char* kName = "KIRVO-0123456789abcdef01234567 Studio";

// The advertiser owns the fake publisher, so the test keeps a shared script through which it sends
// daemon and group events and reads the published records. The script must stay declared before
// the advertiser, whose initializer uses it. The 3 is the interface index expected in the records.
struct Advertised {
    std::shared_ptr<Fake::Script> script = std::make_shared<Fake::Script>();
    RoomAdvertiser advertiser{std::make_unique<Fake>(script), 3};
    void daemon(Daemon d) { script->events.daemon(d); }
    void group(Group g) { script->events.group(g); }
};

TEST(LanShareAdvertiser, OneIpv4RecordOnTheInterfaceOnceThePortIsKnown) {
    Advertised a;
    // A running daemon alone publishes nothing; the record needs the name and port from advertise
    // as well.
    a.daemon(Daemon::running);
    EXPECT_TRUE(a.script->published.empty());
    a.advertiser.advertise(kName, 49152);
    EXPECT_EQ(a.script->published, (std::vector<Fake::Record>{{3, kName, "_kirvo-meter._tcp", 49152}}));
    // An accepted publish only reaches registering. The group event from the daemon is what
    // confirms it.
    EXPECT_EQ(a.advertiser.state(), State::registering);
    a.group(Group::established);
    EXPECT_EQ(a.advertiser.state(), State::established);
}

TEST(LanShareAdvertiser, AWaitingDaemonGetsTheRecordWhenItRunsAndAgainAfterARestart) {
    Advertised a;
    a.daemon(Daemon::waiting);
    a.advertiser.advertise(kName, 40000);
    EXPECT_EQ(a.advertiser.state(), State::waiting);
    EXPECT_TRUE(a.script->published.empty());
    a.daemon(Daemon::running);
    ASSERT_EQ(a.script->published.size(), 1u);
    // The daemon goes away and comes back without a second advertise call, so the advertiser has
    // to keep the name and port and publish them again by itself.
    a.daemon(Daemon::waiting);
    EXPECT_EQ(a.advertiser.state(), State::waiting);
    a.daemon(Daemon::running);
    ASSERT_EQ(a.script->published.size(), 2u);
    EXPECT_EQ(a.script->published[1].name, kName);
}

TEST(LanShareAdvertiser, ATakenNameIsReplacedByTheAlternative) {
    Advertised a;
    a.daemon(Daemon::running);
    // The one scripted answer refuses the first name at once, which leads to the name with one
    // plus sign. The later group event refuses that one too, giving three records in all.
    a.script->answers = {Publish::collision};
    a.advertiser.advertise(kName, 40000);
    a.group(Group::collision); // another machine claims the second name later
    ASSERT_EQ(a.script->published.size(), 3u);
    EXPECT_EQ(a.script->published[1].name, std::string(kName) + "+");
    EXPECT_EQ(a.script->published[2].name, std::string(kName) + "++");
    EXPECT_EQ(a.advertiser.name(), std::string(kName) + "++");
    EXPECT_TRUE(a.script->live);
}

TEST(LanShareAdvertiser, EndlessCollisionsAndDaemonFailuresLeaveTheShareUnadvertised) {
    Advertised a;
    a.daemon(Daemon::running);
    // Scripts more collisions than the advertiser will try, so its own limit ends the attempts and
    // not the end of the script.
    a.script->answers.assign(RoomAdvertiser::maxRenames + 5, Publish::collision);
    a.advertiser.advertise(kName, 40000);
    EXPECT_EQ(a.advertiser.state(), State::failed);
    // The first attempt is not a rename, hence one more record than maxRenames.
    EXPECT_EQ(a.script->published.size(), static_cast<std::size_t>(RoomAdvertiser::maxRenames + 1));

    Advertised gone;
    gone.daemon(Daemon::failed);
    gone.advertiser.advertise(kName, 40000);
    EXPECT_EQ(gone.advertiser.state(), State::failed);
    EXPECT_TRUE(gone.script->published.empty());
}

TEST(LanShareAdvertiser, AWithdrawnRoomIsNotPublishedAgain) {
    Advertised a;
    a.daemon(Daemon::running);
    a.advertiser.advertise(kName, 40000);
    a.advertiser.withdraw();
    EXPECT_FALSE(a.script->live);
    EXPECT_EQ(a.advertiser.state(), State::idle);
    // A daemon restart and a late collision both cause a new record while a room is advertised.
    // After the withdrawal the count must stay at the one record from before.
    a.daemon(Daemon::waiting);
    a.daemon(Daemon::running);
    a.group(Group::collision);
    EXPECT_EQ(a.script->published.size(), 1u);
}

TEST(LanShareAdvertiser, TheAvahiPublisherWithoutADaemonPublishesNothingAndFailsNothing) {
    // A context of its own keeps the publisher's events apart from the default main loop; they are
    // dispatched by the iterations below. The inner block destroys the advertiser before the
    // context is released.
    GMainContext* context = g_main_context_new();
    {
        RoomAdvertiser advertiser(platform::avahiPublisher(context), platform::ServicePublisher::anyInterface);
        advertiser.advertise(kName, 40000);
        // Dispatches what is ready without blocking and ends when nothing is, so the test does not
        // wait for a daemon.
        while (g_main_context_iteration(context, FALSE)) {}
        // Whether a daemon answers here or not, the advertisement is under way or given up quietly.
        EXPECT_NE(advertiser.state(), State::idle);
        advertiser.withdraw();
    }
    g_main_context_unref(context);
}

} // namespace
} // namespace kirvo::lan
