/*
 * Checks how a program is found through desktop entries and started as a separate process. The
 * tests climb in steps: the text of one entry gives a program path, the folders give an ordered
 * list of candidates, and the list gives one running child. Entries and programs are written below
 * a temporary root, with home and system folders standing for the user's and the machine's. The
 * started program is a shell script that writes down what it sees of its own process, and the test
 * waits for that file and compares it.
 */
#include "platform/RoomHostLaunch.h"

#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace kirvo::rerovev;

// A file that cannot be read gives an empty string. childProcesses depends on this when a process
// ends between the listing and the read.
std::string readText(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Children of this process, zombies included.
int childProcesses() {
    const std::string self = std::to_string(::getpid());
    int n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::end(it); it.increment(ec)) {
        const std::string stat = readText(it->path() / "stat");
        // The second field of stat is the command name in parentheses, which may itself hold
        // spaces or parentheses, so parsing starts after the last one. From "42 (a) b) S 7" the
        // state is S and the parent 7.
        const auto close = stat.rfind(')');
        // Many entries of /proc are not processes and have no readable stat; their empty text ends
        // up here.
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state, ppid;
        rest >> state >> ppid;
        n += ppid == self;
    }
    return n;
}

class RoomHostLauncher : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kirvo-room-host-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    fs::path entry(const std::string& dir, const std::string& name, const std::string& text) const {
        const fs::path folder = root / dir / "applications";
        fs::create_directories(folder);
        std::ofstream(folder / name) << text;
        return folder / name;
    }
    // The mode is set explicitly to 0700 or 0600, so the result does not depend on the umask.
    fs::path program(const std::string& name, const std::string& script, bool executable = true) const {
        const fs::path path = root / name;
        std::ofstream(path) << script;
        fs::permissions(path, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
        return path;
    }
    // Without an install path the first place is a file that no test creates, and the search has
    // to go on to the entries. The home folder precedes the system folder, and that order is the
    // precedence.
    RoomHostPlaces places(const std::string& installPath = "") const {
        return {installPath.empty() ? (root / "not-installed").string() : installPath,
                {(root / "home/applications").string(), (root / "system/applications").string()}};
    }
    // The quotes keep a path with a space in one piece, and %U is a field code that must not reach
    // the program as an argument.
    static std::string roomHostEntry(const fs::path& exec) {
        return "[Desktop Entry]\nType=Application\nExec=\"" + exec.string() + "\" %U\nX-KIRVO-RerovevRoomHost=true\n";
    }

    fs::path root;
};

TEST_F(RoomHostLauncher, DesktopEntriesNameTheirProgramOnlyWithTheKeyTrue) {
    struct Case {
        const char* what;
        std::string text;
        std::string program;
    };
    // An empty program means the entry is not accepted. In the quoted row the backslashes go and
    // the inner quotes stay, while the key is still recognised with spaces around its equals sign.
    const Case cases[] = {
        {"plain", "[Desktop Entry]\nExec=/opt/k/kirvo-meter --x\nX-KIRVO-RerovevRoomHost=true\n", "/opt/k/kirvo-meter"},
        {"quoted with a space",
         "[Desktop Entry]\nExec=\"/opt/K M/kirvo \\\"m\\\"\" %f\nX-KIRVO-RerovevRoomHost = true\n",
         "/opt/K M/kirvo \"m\""},
        {"key false", "[Desktop Entry]\nExec=/opt/k/m\nX-KIRVO-RerovevRoomHost=false\n", ""},
        {"key missing", "[Desktop Entry]\nExec=/opt/k/m\n", ""},
        {"key in an action group", "[Desktop Entry]\nExec=/opt/k/m\n[Desktop Action x]\nX-KIRVO-RerovevRoomHost=true\n",
         ""},
        {"a bare name", "[Desktop Entry]\nExec=kirvo-meter\nX-KIRVO-RerovevRoomHost=true\n", ""},
        {"unterminated quote", "[Desktop Entry]\nExec=\"/opt/k/m\nX-KIRVO-RerovevRoomHost=true\n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(roomHostProgram(c.text), c.program) << c.what;
}

TEST_F(RoomHostLauncher, CandidatesInstallPathThenUserThenSystemEntries) {
    entry("system", "a.desktop", roomHostEntry("/sys/first"));
    entry("home", "b.desktop", roomHostEntry("/home/second"));
    entry("home", "a.desktop", roomHostEntry("/home/first"));
    entry("home", "c.txt", roomHostEntry("/home/not-an-entry"));
    entry("system", "d.desktop", roomHostEntry("/home/first"));
    // Within a folder the file name decides, so a.desktop precedes b.desktop although it was
    // written later. The system's a.desktop is listed despite the same file name at home, whereas
    // the program /home/first, named twice, appears once at its earlier place. These programs are
    // not created here, so listing them does not depend on their being executable.
    EXPECT_EQ(roomHostCandidates(places("/usr/bin/kirvo-meter")),
              (std::vector<std::string>{"/usr/bin/kirvo-meter", "/home/first", "/home/second", "/sys/first"}));

    ::setenv("XDG_DATA_HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", ((root / "x").string() + ":" + (root / "system").string()).c_str(), 1);
    // Each folder gets applications appended and keeps its place in the variable; x is listed
    // although it does not exist.
    const auto fromEnvironment = RoomHostPlaces::fromEnvironment("/i");
    EXPECT_EQ(fromEnvironment.applicationDirs,
              (std::vector<std::string>{(root / "home/applications").string(), (root / "x/applications").string(),
                                        (root / "system/applications").string()}));
}

TEST_F(RoomHostLauncher, StartsTheFirstExecutableAloneInItsSessionAndReapsIt) {
    const fs::path out = root / "argv.txt";
    // Records its arguments, whether it leads its own session, where its input comes from and
    // whether it can see a descriptor the test left open without close-on-exec.
    const int leaked = ::open("/dev/null", O_RDONLY);
    // Below 3 it would be a standard stream, and those are open in the child for other reasons.
    ASSERT_GE(leaked, 3);
    // The sixth field of stat is the session id, which equals the process id in a session leader.
    // The output is written under a .part name and then renamed, so the test never sees a
    // half-written file.
    const std::string script = "#!/bin/sh\n"
                               "read -r pid _ _ _ _ sid _ < /proc/$$/stat\n"
                               "{ for a in \"$@\"; do echo \"arg $a\"; done\n"
                               "  [ \"$sid\" = \"$$\" ] && echo leader\n"
                               "  echo \"stdin $(readlink /proc/$$/fd/0)\"\n"
                               "  [ -e /proc/$$/fd/" +
                               std::to_string(leaked) + " ] && echo leaked\n} > '" + out.string() + ".part'\n" +
                               "mv '" + out.string() + ".part' '" + out.string() + "'\n";
    // This entry comes first by name but its program lacks the execute bit, so the start has to
    // move on to b.desktop.
    entry("home", "a.desktop", roomHostEntry(program("not executable", script, false)));
    entry("home", "b.desktop", roomHostEntry(program("room-host-stub", script)));

    EXPECT_EQ(startRoomHost(places()), RoomHostStart::started);
    ::close(leaked);
    ASSERT_TRUE(kirvo::test::waitUntil([&] { return fs::exists(out); }));
    // Comparing the whole text also proves what is absent: no leaked descriptor, and no argument
    // left over from %U.
    EXPECT_EQ(readText(out), "arg --connect-room-host\nleader\nstdin /dev/null\n");
    // A child that has ended but was not waited for keeps its /proc entry with this process as
    // parent, so the count would stay above zero.
    EXPECT_TRUE(kirvo::test::waitUntil([] { return childProcesses() == 0; })) << "the stub was reaped";
}

TEST_F(RoomHostLauncher, NothingExecutableIsNotFound) {
    // At this point the applications folders do not exist either, which has to count as no
    // candidates and not as an error.
    EXPECT_EQ(startRoomHost(places()), RoomHostStart::notFound);
    entry("home", "a.desktop", roomHostEntry(root / "missing"));
    entry("system", "a.desktop", roomHostEntry(program("plain file", "#!/bin/sh\n", false)));
    EXPECT_EQ(startRoomHost(places()), RoomHostStart::notFound);
}

} // namespace
