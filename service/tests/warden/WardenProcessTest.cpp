// The service process as its starter sees it: command line, exit statuses, ready line, stale socket,
// signals and the managed lease.

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/un.h>

#include "WardenHarness.h"
#include "warden/platform/ServiceSend.h"

namespace kirvo::test {
namespace {

// A private directory path whose socket path "<dir>/authority.sock" has exactly `bytes` bytes.
std::string dirForSocketPath(const TempDir& base, std::size_t bytes) {
    // The suffix is 15 bytes and the prefix is the base path plus one slash. With a 16-byte base
    // path and 103 bytes wanted, 103 - 15 - 17 leaves 71 letters, and 17 + 71 + 15 gives 103
    // again. The arithmetic is unsigned, so the base path must be short enough to leave at least
    // one letter.
    const std::size_t suffix = std::string("/authority.sock").size();
    const std::size_t prefix = base.path().size() + 1;
    std::string dir = base.path() + "/" + std::string(bytes - suffix - prefix, 'd');
    ::mkdir(dir.c_str(), 0700);
    return dir;
}

// The name does two jobs: the test body compares it to choose the setup, and the suite turns it
// into the test's name. Reword it in the table and in the body together; a name that matches no
// branch would start the service without arguments.
struct StartCase {
    const char* name;
    int expected;
};

class WardenStartFailures : public ::testing::TestWithParam<StartCase> {};

// Each case prepares its own directory; the statuses are those the application's launcher relies on.
TEST_P(WardenStartFailures, ExitsWithItsStatusAndLeavesNothingListening) {
    const StartCase& c = GetParam();
    TempDir base;
    std::vector<std::string> args;
    const std::string name = c.name;
    if (name == "no arguments") {
    } else if (name == "three arguments") {
        args = {base.path(), "--managed", "extra"};
    } else if (name == "second argument not managed") {
        // One letter short of the real flag, so accepting a mere prefix of it would show up here.
        args = {base.path(), "--manage"};
    } else if (name == "missing directory") {
        args = {base.file("absent")};
    } else if (name == "directory 0750") {
        ::chmod(base.path().c_str(), 0750);
        args = {base.path()};
    } else if (name == "symlink to a good directory") {
        // The target is private and would pass by itself, so the refusal has to come from the
        // link.
        const std::string good = base.file("good");
        ::mkdir(good.c_str(), 0700);
        ::symlink(good.c_str(), base.file("link").c_str());
        args = {base.file("link")};
    } else if (name == "symlink with a trailing slash") {
        // A trailing slash makes path lookup follow the link to the directory behind it, so a
        // check that looks only at the last path component sees a good directory. The expected
        // status is the same as without the slash.
        const std::string good = base.file("good");
        ::mkdir(good.c_str(), 0700);
        ::symlink(good.c_str(), base.file("link").c_str());
        args = {base.file("link") + "/"};
    } else if (name == "regular file as directory") {
        platform::UniqueFd f(::open(base.file("plain").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
        args = {base.file("plain")};
    } else if (name == "socket path of 104 bytes") {
        // One byte more than the longest path the service is shown to serve, in the 103-byte test
        // below.
        args = {dirForSocketPath(base, 104)};
    } else if (name == "regular file named authority.sock") {
        platform::UniqueFd f(::open(base.file("authority.sock").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
        args = {base.path()};
    } else if (name == "lock file open to others") {
        // The mode given to open is cut down by the umask, so the wider mode is set afterwards
        // with fchmod, which ignores it.
        platform::UniqueFd f(::open(base.file("authority.lock").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
        ::fchmod(f.get(), 0644);
        args = {base.path()};
    } else if (name == "lease file open to others") {
        // This case needs the managed flag, because an unmanaged service does not open the lease.
        // Group read alone, 0640, is enough for status 6.
        platform::UniqueFd f(::open(base.file("authority.lease").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
        ::fchmod(f.get(), 0640);
        args = {base.path(), "--managed"};
    } else if (name == "directory of another user") {
        // Giving a directory away needs privilege, so an ordinary user skips this case. The skip
        // returns from the test body before a process is started.
        if (::chown(base.path().c_str(), 65534, 65534) != 0) GTEST_SKIP() << "cannot give the directory away here";
        args = {base.path()};
    } else if (name == "lock file is a symbolic link") {
        // Even a link to a private file of ours: a planted link must not choose which file we lock.
        platform::UniqueFd f(::open(base.file("real.lock").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
        ::symlink(base.file("real.lock").c_str(), base.file("authority.lock").c_str());
        args = {base.path()};
    } else if (name == "stale socket open to others" || name == "stale socket of another user") {
        platform::UniqueFd stale;
        ASSERT_EQ(platform::listenUnix(base.file("authority.sock"), ::getuid(), stale), platform::ListenStatus::Ok);
        stale.reset(); // nobody listens any more: only the owner and mode checks keep it from being replaced
        // Each variant spoils one property only: here the mode, with the owner still ours, and in
        // the other branch the owner, with the mode untouched.
        if (name == "stale socket open to others") {
            ::chmod(base.file("authority.sock").c_str(), 0755);
        } else if (::lchown(base.file("authority.sock").c_str(), 65534, 65534) != 0) {
            GTEST_SKIP() << "cannot give the socket away here";
        }
        args = {base.path()};
    }
    WardenProcess p;
    ASSERT_TRUE(p.start(args));
    EXPECT_EQ(p.waitExit(), c.expected) << c.name;
    // The process has already ended, so anything it printed is waiting to be read and a short wait
    // is enough.
    EXPECT_EQ(p.readLine(100), "") << "no ready line on failure";
    const std::string err = p.errorText();
    // Only a wrong command line prints text. For the other failures the exit status is the whole
    // message, so stray output on the error stream fails the case.
    if (c.expected == 2)
        EXPECT_EQ(err, "usage: room-warden PRIVATE_DIR [--managed]\n");
    else
        EXPECT_EQ(err, "");
    if (name.starts_with("stale socket")) {
        struct stat st {};
        EXPECT_EQ(::lstat(base.file("authority.sock").c_str(), &st), 0)
            << "a socket that is not ours is never unlinked";
    }
}

// The statuses group by what is wrong: 2 for the command line, 3 for the directory itself, 4 for a
// socket path that is too long, and 6 for a lock, lease or socket file inside the directory that
// cannot be used.
INSTANTIATE_TEST_SUITE_P(
    Table, WardenStartFailures,
    ::testing::Values(StartCase{"no arguments", 2}, StartCase{"three arguments", 2},
                      StartCase{"second argument not managed", 2}, StartCase{"missing directory", 3},
                      StartCase{"directory 0750", 3}, StartCase{"symlink to a good directory", 3},
                      StartCase{"symlink with a trailing slash", 3}, StartCase{"regular file as directory", 3},
                      StartCase{"socket path of 104 bytes", 4}, StartCase{"regular file named authority.sock", 6},
                      StartCase{"lock file open to others", 6}, StartCase{"lease file open to others", 6},
                      StartCase{"directory of another user", 3}, StartCase{"lock file is a symbolic link", 6},
                      StartCase{"stale socket open to others", 6}, StartCase{"stale socket of another user", 6}),
    [](const auto& info) {
        // Test names cannot hold spaces or dots, so "directory 0750" becomes "directory_0750". Two
        // names that differ only in such characters would collide, and the names must stay unique.
        // The cast matters because isalnum is undefined for negative char values.
        std::string n;
        for (const char c : std::string(info.param.name))
            n.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
        return n;
    });

TEST(WardenProcess, SocketPathOf103BytesServesAndSigtermRemovesTheSocket) {
    TempDir base;
    const std::string dir = dirForSocketPath(base, 103);
    const std::string socket = dir + "/authority.sock";
    ASSERT_EQ(socket.size(), 103u);
    WardenProcess p;
    ASSERT_TRUE(p.start({dir}));
    ASSERT_TRUE(p.waitReady(socket));
    Client c(socket);
    EXPECT_EQ(c.ask("L"), R"({"masterId":"","sources":[],"groups":[]})");
    struct stat st {};
    ASSERT_EQ(::lstat(socket.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The mask 077 picks out the group and other permission bits and leaves the file type bits
    // aside.
    EXPECT_EQ(st.st_mode & 077, 0u) << "the socket is closed to group and others";
    p.signal(SIGTERM);
    EXPECT_EQ(p.waitExit(), 0);
    EXPECT_NE(::lstat(socket.c_str(), &st), 0) << "the socket file is removed at an orderly stop";
    EXPECT_EQ(::lstat((dir + "/authority.lease").c_str(), &st), -1) << "the lease is never opened unmanaged";
}

TEST(WardenProcess, SigintStopsInOrderToo) {
    RunningWarden w;
    ASSERT_TRUE(w.ready);
    Client idle(w.socket); // an idle connection must not hold the stop up beyond its receive time-out
    // The reply proves that a service thread already holds this connection; without it the signal
    // could arrive while the connection still waits in the kernel's queue.
    ASSERT_EQ(idle.ask("C"), "CAP\ttransport,timecode,position,clock-runs");
    const auto t0 = std::chrono::steady_clock::now();
    w.process.signal(SIGINT);
    EXPECT_EQ(w.process.waitExit(), 0);
    // The idle connection ends within its half-second receive time-out; a stop that waited for the
    // client would run into the bound, which a starved but working stop never reaches.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    EXPECT_TRUE(idle.closedByPeer());
}

TEST(WardenProcess, SecondCopyOnTheSameDirectoryExits6AndTheFirstKeepsServing) {
    RunningWarden first;
    ASSERT_TRUE(first.ready);
    WardenProcess second;
    ASSERT_TRUE(second.start({first.dir.path()}));
    EXPECT_EQ(second.waitExit(), 6);
    // This connects by path after the second copy has gone, so it also shows that the socket file
    // still leads to the first copy.
    Client c(first.socket);
    EXPECT_EQ(c.ask("C"), "CAP\ttransport,timecode,position,clock-runs");
}

TEST(WardenProcess, AfterACrashANewCopyReplacesTheStaleSocket) {
    TempDir dir;
    const std::string socket = dir.file("authority.sock");
    {
        WardenProcess crashed;
        ASSERT_TRUE(crashed.start({dir.path()}));
        ASSERT_TRUE(crashed.waitReady(socket));
        // SIGKILL cannot be caught, so no cleanup runs and the socket file stays.
        crashed.kill(SIGKILL);
    }
    struct stat st {};
    ASSERT_EQ(::lstat(socket.c_str(), &st), 0) << "a killed service leaves its socket file behind";
    WardenProcess next;
    ASSERT_TRUE(next.start({dir.path()}));
    ASSERT_TRUE(next.waitReady(socket));
    Client c(socket);
    EXPECT_EQ(c.ask("C"), "CAP\ttransport,timecode,position,clock-runs");
}

TEST(WardenProcess, ALiveForeignListenerOnTheSocketPathIsLeftAlone) {
    TempDir dir;
    const std::string socket = dir.file("authority.sock");
    platform::UniqueFd listener;
    // The test listens here without taking the service's lock, so status 6 comes from the live
    // socket and not from a second copy holding the directory.
    ASSERT_EQ(platform::listenUnix(socket, ::getuid(), listener), platform::ListenStatus::Ok);
    WardenProcess p;
    ASSERT_TRUE(p.start({dir.path()}));
    EXPECT_EQ(p.waitExit(), 6);
    // The kernel completes a connection as soon as a listener is bound to the path, so the test
    // need not accept it.
    platform::UniqueFd probe = platform::connectUnix(socket);
    EXPECT_TRUE(probe.valid()) << "the live socket was not unlinked";
}

TEST(WardenProcess, ManagedServiceLivesWhileTheLeaseIsHeldAndStopsSoonAfter) {
    TempDir dir;
    const std::string socket = dir.file("authority.sock");
    // The application's side of the lease: a shared lock on a close-on-exec descriptor.
    platform::UniqueFd lease(::open(dir.file("authority.lease").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(lease.valid());
    // The lock is taken before the service starts, so the service cannot find the lease free
    // during its first rounds.
    ASSERT_EQ(::flock(lease.get(), LOCK_SH), 0);
    WardenProcess p;
    ASSERT_TRUE(p.start({dir.path(), "--managed"}));
    ASSERT_TRUE(p.waitReady(socket));
    // Some rounds of the accept loop with the lease held; a slow machine only runs fewer of them.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    {
        Client c(socket);
        EXPECT_EQ(c.ask("L"), R"({"masterId":"","sources":[],"groups":[]})");
    }
    // A wait of zero only polls, and -1 means the process has not ended.
    EXPECT_EQ(p.waitExit(0), -1) << "still serving while the lease is held";
    const auto released = std::chrono::steady_clock::now();
    // Closing the descriptor drops the lock only if no other copy of it is open. A flock belongs
    // to the open file description, so without O_CLOEXEC the started service would inherit it and
    // keep its own lease alive.
    lease.reset();
    EXPECT_EQ(p.waitExit(), 0);
    // The accept loop looks at the lease every tenth of a second: only a missed release reaches this.
    EXPECT_LT(std::chrono::steady_clock::now() - released, std::chrono::seconds(10)) << "soon after the release";
    struct stat st {};
    EXPECT_NE(::lstat(socket.c_str(), &st), 0);
}

// A peer of another user id is closed without a word. The child becomes another user but keeps
// the right to reach our private socket, so only the service's own peer check can refuse it.
TEST(WardenProcess, APeerOfAnotherUserIsClosedWithoutAWord) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    RunningWarden w;
    ASSERT_TRUE(w.ready);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves only through _exit, so the destructors and the test framework's reporting
    // run in the parent alone. Status 0 means closed unanswered, 1 means a reply or a time-out,
    // and 3 means the setup was not possible here.
    if (child == 0) {
        // Version 3 of the header takes two 32-bit data blocks, and CAP_DAC_OVERRIDE falls in the
        // first. A process id of 0 means the caller.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct caps[2]{};
        caps[0].effective = caps[0].permitted = 1u << CAP_DAC_OVERRIDE;
        // The order matters. Without keepcaps, leaving user 0 would clear the permitted set; the
        // group has to change while the process may still do so; and setuid clears the effective
        // set even with keepcaps, so capset raises the one capability again.
        if (::prctl(PR_SET_KEEPCAPS, 1) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0 ||
            ::syscall(SYS_capset, &header, caps) != 0)
            ::_exit(3);
        platform::UniqueFd fd = platform::connectUnix(w.socket);
        if (!fd.valid()) ::_exit(3);
        platform::setTimeouts(fd.get(), hangBoundMs, hangBoundMs);
        platform::sendAll(fd.get(), "C\n");
        char c = 0;
        // The reset counts as a close too: the kernel reports it when the service closes with our
        // request still unread. A time-out gives another errno and fails the test.
        const ssize_t n = ::recv(fd.get(), &c, 1, 0);
        ::_exit(n == 0 || (n < 0 && errno == ECONNRESET) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot change user here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the foreign peer got a reply";
    Client own(w.socket);
    EXPECT_EQ(own.ask("C"), "CAP\ttransport,timecode,position,clock-runs");
}

} // namespace
} // namespace kirvo::test
