// The sharing host's pieces that stand apart from the listener: which interfaces a share may
// use, the lease that keeps it to one window, and the computer's label.

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "lan/host/HostLabel.h"
#include "lan/host/ShareInterfaces.h"
#include "lan/host/ShareLeases.h"

namespace kirvo::lan {
namespace {

namespace fs = std::filesystem;
using Address = std::array<std::uint8_t, 4>;

// Stands in for the transport's private-address test.
bool privateForTest(Address a) {
    return a[0] == 10 || (a[0] == 172 && a[1] >= 16 && a[1] <= 31) || (a[0] == 192 && a[1] == 168) ||
           (a[0] == 169 && a[1] == 254);
}

// The defaults describe an active interface that is not loopback. Here running comes before up,
// but the struct takes up first, so keep the swap in the return line when changing either.
InterfaceAddress entry(std::string name, std::optional<Address> ipv4, bool running = true, bool up = true,
                       bool loopback = false) {
    return {std::move(name), up, running, loopback, ipv4};
}

TEST(LanShareInterfaces, OnlyActivePrivateIpv4AddressesAreListedInNameThenAddressOrder) {
    // The entries are out of order on purpose for the sort. Those marked down, not running or
    // loopback alias carry private addresses, so the flag alone has to exclude them.
    const std::vector<InterfaceAddress> system = {
        entry("wlan0", Address{192, 168, 1, 9}),
        entry("eth0", Address{10, 0, 0, 9}),
        entry("eth0", Address{10, 0, 0, 10}),
        entry("eth0", std::nullopt),                               // an IPv6 or link-layer entry
        entry("eth1", Address{192, 168, 2, 1}, /*running=*/false), // up but not running
        entry("eth2", Address{172, 20, 0, 1}, true, /*up=*/false), // down
        entry("lo", Address{127, 0, 0, 1}, true, true, /*loopback=*/true),
        entry("lo2", Address{10, 1, 1, 1}, true, true, /*loopback=*/true), // a private loopback alias
        entry("eth3", Address{8, 8, 4, 4}),                                // public
        entry("usb0", Address{169, 254, 7, 7}),                            // link-local
    };
    const std::vector<LanInterface> expected = {
        {"eth0", "10.0.0.10"},
        {"eth0", "10.0.0.9"},
        {"usb0", "169.254.7.7"},
        {"wlan0", "192.168.1.9"},
    };
    EXPECT_EQ(shareInterfaces(system, privateForTest), expected);
}

TEST(LanShareInterfaces, TheSystemListReadsWithoutFailing) {
    // Whatever this machine has: every listed entry names an interface the system knows.
    for (const LanInterface& i : shareInterfaces(systemInterfaceAddresses(), privateForTest)) {
        // The list depends on the machine and may be empty, in which case the loop checks nothing;
        // the fixed names below still test the lookup both ways.
        EXPECT_TRUE(interfaceIndex(i.name)) << i.name;
    }
    EXPECT_TRUE(interfaceIndex("lo"));
    EXPECT_FALSE(interfaceIndex("no-such-interface"));
}

// A fresh temporary directory for one test, removed with its contents at the end. lease() gives
// the path the leases use, so a test can inspect the file or put something in its place first.
class RoomDirectory {
public:
    RoomDirectory() {
        std::string pattern = (fs::temp_directory_path() / "kirvo-share-XXXXXX").string();
        // mkdtemp replaces the X characters within the string itself, so it needs a writable
        // buffer.
        path_ = ::mkdtemp(pattern.data());
    }
    ~RoomDirectory() { fs::remove_all(path_); }
    const std::string& path() const { return path_; }
    fs::path lease() const { return fs::path(path_) / std::string(ShareLeases::fileName); }

private:
    std::string path_;
};

TEST(LanShareLease, OneHolderAtATimeAndTheFileStaysAsItIs) {
    RoomDirectory room;
    const auto leases = fileShareLeases();
    auto first = leases->take(room.path());
    ASSERT_TRUE(first);
    // The refusal also holds within one process: the first lease is still alive here.
    EXPECT_FALSE(leases->take(room.path()));
    struct stat st {};
    ASSERT_EQ(::stat(room.lease().c_str(), &st), 0);
    // The mask drops the file type and keeps the permission and special bits, so the mode must be
    // exactly 0600.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    // Letting go of the lease frees the lock but leaves the file in place, and the next take works
    // on that existing file.
    first.reset();
    EXPECT_TRUE(fs::exists(room.lease()));
    EXPECT_TRUE(leases->take(room.path()));
}

TEST(LanShareLease, AnotherProcessHoldingTheLockRefusesIt) {
    RoomDirectory room;
    // Two pipes order the steps: the child reports through ready that it holds the lock, and keeps
    // it until the parent writes to release.
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child takes a plain flock on the lease file, so the test also requires that the
        // leases respect that kind of lock.
        const int fd = ::open(room.lease().c_str(), O_RDWR | O_CREAT, 0600);
        const bool locked = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
        char byte = locked ? 'y' : 'n';
        // The child leaves through _exit on each path. A normal return would run the destructor of
        // its copy of the room directory and delete the files the parent is still using.
        if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
        (void)!::read(release[0], &byte, 1);
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    const auto leases = fileShareLeases();
    EXPECT_FALSE(leases->take(room.path()));
    ASSERT_EQ(::write(release[1], &byte, 1), 1);
    int status = 0;
    // Waiting for the child's exit matters: its descriptor is closed by then and the lock is gone,
    // so the take below cannot race with it.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(leases->take(room.path()));
    for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

TEST(LanShareLease, ALinkOrAnOpenFileRefusesIt) {
    struct Case {
        const char* name;
        std::function<void(const RoomDirectory&)> spoil;
    };
    // Each case puts something at the lease path before the first take.
    const Case cases[] = {
        {"a symbolic link",
         [](const RoomDirectory& r) { fs::create_symlink(fs::path(r.path()) / "elsewhere", r.lease()); }},
        {"mode 0644",
         [](const RoomDirectory& r) {
             std::ofstream(r.lease()).flush();
             // Sets the mode explicitly, since the one given at creation depends on the umask.
             fs::permissions(r.lease(), fs::perms(0644));
         }},
        {"a directory", [](const RoomDirectory& r) { fs::create_directory(r.lease()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoomDirectory room;
        c.spoil(room);
        EXPECT_FALSE(fileShareLeases()->take(room.path()));
        // Matters for the link: opening the lease with creation through it would have made the
        // target file.
        EXPECT_FALSE(fs::exists(fs::path(room.path()) / "elsewhere"));
    }
}

TEST(LanShareHostLabel, ThePrettyNameThenTheHostNameThenMac) {
    struct Case {
        const char* machineInfo;
        const char* hostName;
        const char* expected;
    };
    // The cases cover double and single quotes, a backslash escape and leading spaces; the last
    // assignment wins. An empty, unclosed or commented value falls back to the host name, and with
    // that empty too the label is Mac.
    const Case cases[] = {
        {"PRETTY_HOSTNAME=\"Studio Mac\"\nICON_NAME=computer\n", "studio", "Studio Mac"},
        {"ICON_NAME=computer\nPRETTY_HOSTNAME='Rack \"B\"'\n", "studio", "Rack \"B\""},
        {"PRETTY_HOSTNAME=Edit\\ Suite\n", "studio", "Edit Suite"},
        {"  PRETTY_HOSTNAME=\"First\"\nPRETTY_HOSTNAME=\"Second\"\n", "studio", "Second"},
        {"PRETTY_HOSTNAME=\"\"\n", "studio", "studio"},
        {"PRETTY_HOSTNAME=\"unclosed\n", "studio", "studio"},
        {"#PRETTY_HOSTNAME=\"Commented\"\n", "studio", "studio"},
        {"", "", "Mac"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hostLabel(c.machineInfo, c.hostName), c.expected) << c.machineInfo;
    }
    EXPECT_FALSE(systemHostLabel().empty());
}

} // namespace
} // namespace kirvo::lan
