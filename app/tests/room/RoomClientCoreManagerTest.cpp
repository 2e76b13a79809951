// The service launcher with a fake spawner on a manual main executor: directory and lease rules,
// when it starts room-warden, and its one watchdog.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "unix/testing/RoomTestSupport.h"
#include "input/MainExecutor.h"
#include "room/RerovevAuthorityManager.h"
#include "unix/UniqueFd.h"

namespace kirvo::test {
namespace {

using namespace std::chrono_literals;

// Runs the launcher without real processes or real time: ManualMainExecutor holds scheduled ticks
// until advance(), and FakeSpawner hands out children whose alive flag the tests flip.
// startIfNeeded() checks at once and leaves one tick pending, which then repeats every two
// seconds. A check needs a private directory and the lease, and launches the service only if none
// answers and no child is running. The tests see the lease from outside by opening the file again,
// because flock locks belong to the open file description.
class FakeChild final : public room::platform::ChildProcess {
public:
    bool running() const override { return alive; }
    bool alive = true;
};

class FakeSpawner final : public room::platform::ServiceSpawner {
public:
    bool executable(const std::string&) const override { return true; }
    // children[i] belongs to launches[i]. The pointer is shared with the launcher, so a test can
    // end the child that the launcher is watching.
    std::shared_ptr<room::platform::ChildProcess> spawn(const std::vector<std::string>& argv) override {
        launches.push_back(argv);
        children.push_back(std::make_shared<FakeChild>());
        return children.back();
    }
    std::vector<std::vector<std::string>> launches;
    std::vector<std::shared_ptr<FakeChild>> children;
};

mode_t modeOf(const std::string& path) {
    struct stat st {};
    // A failed lstat gives 0, which none of the tests expects as a mode. The mask strips the file
    // type bits.
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

/// True when another open file description can take the lease exclusively (nobody shares it).
bool leaseFree(const std::string& path) {
    // A fresh open gets its own description, so flock conflicts with the manager's lock even
    // inside one process. LOCK_NB makes a held lease fail at once instead of blocking the test.
    platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    return fd.valid() && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
}

class RoomClientCoreManager : public ::testing::Test {
protected:
    TempDirectory base;
    // Only the path is made here, so that the first test can watch the manager create the
    // directory.
    const std::string dir = base.path() + "/room";
    const std::string lease = dir + "/authority.lease";
    ManualMainExecutor main;
    FakeSpawner spawner;
    std::optional<std::string> service = std::string("/opt/kirvo/room-warden");
    // Declared last, so it is destroyed before the executor, spawner and service it refers to. The
    // lambda reads service at each call, so a test can change it after construction.
    std::unique_ptr<RerovevAuthorityManager> manager =
        std::make_unique<RerovevAuthorityManager>(main, spawner, dir, [this] { return service; });
};

TEST_F(RoomClientCoreManager, CreatesTheDirectoryTakesTheLeaseAndStartsTheService) {
    manager->startIfNeeded();
    EXPECT_EQ(modeOf(dir), 0700u);
    EXPECT_EQ(modeOf(lease), 0600u);
    EXPECT_GE(manager->ownerLease(), 0);
    // Without close-on-exec, a spawned service would inherit the descriptor and keep the lock
    // alive after the manager let go.
    EXPECT_EQ(::fcntl(manager->ownerLease(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_FALSE(leaseFree(lease));
    ASSERT_EQ(spawner.launches.size(), 1u);
    EXPECT_EQ(spawner.launches[0], (std::vector<std::string>{"/opt/kirvo/room-warden", dir, "--managed"}));

    // While the child runs, ticks start nothing; once it exits, the next tick starts another.
    main.advance(4s);
    EXPECT_EQ(spawner.launches.size(), 1u);
    spawner.children[0]->alive = false;
    main.advance(2s);
    EXPECT_EQ(spawner.launches.size(), 2u);
}

TEST_F(RoomClientCoreManager, ALooseDirectoryIsNeverUsedOnAnyTick) {
    // mkdir is subject to the umask, so the chmod after it makes sure the mode is exactly 0755.
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    ::chmod(dir.c_str(), 0755);
    manager->startIfNeeded();
    main.advance(6s);
    // The manager does not tighten a directory that is too open; it leaves it alone and creates
    // nothing inside.
    EXPECT_EQ(modeOf(dir), 0755u);
    EXPECT_FALSE(std::filesystem::exists(lease));
    EXPECT_TRUE(spawner.launches.empty());
    EXPECT_EQ(manager->ownerLease(), -1);
    EXPECT_EQ(main.pending(), 1u); // still watching
}

TEST_F(RoomClientCoreManager, AnAnsweringServiceGetsTheLeaseButNoSecondService) {
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    // The fake serves from dir, so the directory has to exist first.
    FakeAuthority authority(dir);
    authority.setReply("{\"masterId\":\"\",\"sources\":[],\"groups\":[]}\n");
    manager->startIfNeeded();
    main.advance(4s);
    EXPECT_TRUE(spawner.launches.empty());
    EXPECT_FALSE(leaseFree(lease));
    // One L from the start and one from each tick, at 2 and 4 seconds.
    EXPECT_EQ(authority.lines(), (std::vector<std::string>{"L", "L", "L"}));
}

TEST_F(RoomClientCoreManager, ASecondStartChecksAgainWithoutASecondTimer) {
    service.reset(); // no executable: every check ends before a launch
    manager->startIfNeeded();
    manager->startIfNeeded();
    EXPECT_EQ(main.pending(), 1u);
    main.advance(2s);
    EXPECT_EQ(main.pending(), 1u);
    EXPECT_TRUE(spawner.launches.empty());
}

TEST_F(RoomClientCoreManager, StopReleasesTheLeaseAndEndsTheTicksWithoutTouchingTheChild) {
    manager->startIfNeeded();
    const auto child = spawner.children.at(0);
    manager->stop();
    EXPECT_TRUE(leaseFree(lease));
    EXPECT_EQ(manager->ownerLease(), -1);
    child->alive = false;
    // Five tick periods pass with the child gone; a watchdog still running would have launched
    // another.
    main.advance(10s);
    EXPECT_EQ(spawner.launches.size(), 1u);

    // A destroyed manager's scheduled tick does nothing either.
    manager->startIfNeeded();
    manager.reset();
    main.advance(10s);
    // The second launch comes from calling startIfNeeded() again, which shows that a stopped
    // manager can be restarted. Destroying it adds none.
    EXPECT_EQ(spawner.launches.size(), 2u);
}

} // namespace
} // namespace kirvo::test
